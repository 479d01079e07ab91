// Small ISO 9660 images built byte by byte for the disc reader's tests and
// fuzz seeds: a primary volume descriptor, folders of records (with XA
// records where asked) and files, in 2,048-byte sectors; and the same
// sectors wrapped raw (sync, address, mode, subheader; no EDC or ECC, which
// the reader does not check). Test code: it allocates freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fixtures.h"

// One record of a folder, as it is written.
struct iso_record {
    std::string name;   // "BG.PAK;1"; a folder without version
    bool directory;
    std::uint32_t extent;
    std::uint32_t size;
    bool xa;                  // an XA system use record
    std::uint16_t attributes; // its attributes
    std::uint8_t flags = 0;   // more record flags (0x80: not the last extent)
    std::uint8_t unit_size = 0;
};

// Where a folder's records were put: each one's byte offset in its sector.
struct iso_folder {
    std::uint32_t sector;
    std::vector<std::int32_t> offsets;  // of the records given, after "." and ".."
};

constexpr std::uint32_t fixture_root_sector = 18;

// `sectors` zero sectors with a primary volume descriptor at 16 whose root
// folder is at sector 18, of one sector.
bytes make_cooked_iso(std::uint32_t sectors);

// One directory record's bytes.
bytes make_iso_record(const iso_record& record);

// Writes a folder of one sector at `sector` ("." and ".." pointing at
// `sector` and `parent`, then `records`), a record that would cross the
// sector going into the next sector as ISO 9660 has it.
iso_folder put_folder(bytes& image, std::uint32_t sector, std::uint32_t parent, const std::vector<iso_record>& records);

// Writes `content` from the start of sector `sector`.
void put_sectors(bytes& image, std::uint32_t sector, const bytes& content);

// The image's sectors raw: Mode 2 Form 1 (submode 0x08) or Mode 1. The
// sectors listed in `form2_sectors` get a Form 2 subheader.
bytes wrap_raw(const bytes& cooked, bool mode1, const std::vector<std::uint32_t>& form2_sectors = {});

// A small disc: DATA/BG.PAK (Form 1, XA), DATA/SUB/A.TIM, TOP.BIN at the
// root, with the contents given. Sectors: root 18, DATA 19, SUB 20, files
// from 21 on.
struct sample_disc {
    bytes image;
    bytes bg, a, top;
    std::uint32_t bg_extent, a_extent, top_extent;
    iso_folder root, data, sub;
};
sample_disc make_sample_disc();
