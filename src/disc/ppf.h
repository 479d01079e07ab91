// PPF 3.0 patches, the form PlayStation disc patches are handed out in: the
// bytes that change in an image, each run with its offset, so that a
// patcher turns the original image into the new one.
//
//   header, 60 bytes:
//     0     5  "PPF30"
//     5     1  encoding: 2 (PPF 3.0)
//     6    50  description, padded with spaces
//     56    1  image type: 0 (a BIN image of any kind)
//     57    1  block check: 1 when the 1,024-byte block follows
//     58    1  undo data: 1 when each record carries the bytes it replaces
//     59    1  unused, 0
//   then, with block check, 1,024 bytes of the original image from 0x9320
//   (a patcher compares them to tell the image is the one meant);
//   then the records to the end of the file:
//     0     8  offset in the image, little-endian, 64 bits
//     8     1  count of bytes, 1..255
//     9     N  the new bytes
//     9+N   N  with undo data: the bytes they replace
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/sink.h"

constexpr std::int32_t ppf_description_size = 50;
constexpr std::int32_t ppf_header_size = 60;
constexpr std::int32_t ppf_check_block_size = 1024;
constexpr std::uint64_t ppf_check_block_offset = 0x9320;
constexpr std::int32_t ppf_record_head_size = 9;  // offset and count
constexpr std::int32_t ppf_record_most = 255;     // bytes in one record

// Writes the header. `description` is cut to 50 bytes (control bytes shown
// as '?'); `check_block`, when not null, is the original image's 1,024
// bytes from 0x9320 (an image shorter than that has no block check).
void put_ppf_header(byte_sink& sink, const char* description, const std::uint8_t* check_block, bool undo);

// Writes the records that turn the `count` bytes `before`, at `offset` in
// the image, into `after`: only the bytes that differ, at most 255 bytes a
// record; a few equal bytes between two changed ones go into one record
// with them where that costs less than a second record's head. Returns the
// number of bytes that differ.
std::size_t put_ppf_changes(byte_sink& sink, std::uint64_t offset, const std::uint8_t* before,
                            const std::uint8_t* after, std::size_t count, bool undo);
