// The ISO 9660 file system of a disc image, with the PlayStation's CD-ROM
// XA extension: the primary volume descriptor, the directories walked from
// the root, each file as a value (its path, its sectors, its XA attributes
// and where its directory record lies, for a writer that changes its
// size), and a file's bytes read whole.
//
// The disc is outside data: every directory sector is read at most once per
// walk (a folder reached twice is a loop, and the sectors read are bounded
// by the image's), every record is read inside its sector, and a name on
// the disc is taken as a file name only (see disc_name_refusal).
//
//   primary volume descriptor, sector 16:
//     0     1  type: 1
//     1     5  "CD001"
//     6     1  version: 1
//     80    8  volume space size in sectors, little- then big-endian
//     128   4  logical block size, little- then big-endian: 2,048
//     156  34  the root directory's record
//   directory record (a directory's sectors hold them one after the other;
//   none crosses a sector, a length byte of 0 ends the sector's records):
//     0     1  record length
//     1     1  extended attribute record length, in sectors
//     2     8  extent (first sector), little- then big-endian
//     10    8  size in bytes, little- then big-endian
//     18    7  date and time
//     25    1  flags: 0x02 directory, 0x80 not the file's last extent
//     26    1  file unit size \ both zero but in an interleaved file
//     27    1  gap size       /
//     28    4  volume sequence number, both byte orders
//     32    1  name length
//     33    N  name ("NAME.EXT;1"; a single byte 0 or 1: the folder itself,
//              its parent), then a byte 0 when N is even
//   then the system use area; the XA record, where there is one, first:
//     0     2  owner group, big-endian
//     2     2  owner user, big-endian
//     4     2  attributes, big-endian (xa_* below)
//     6     2  "XA"
//     8     1  file number
//     9     5  zero
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/limits.h"
#include "common/refusal.h"
#include "disc/image.h"
#include "platform/platform.h"

constexpr std::int64_t volume_descriptor_sector = 16;
constexpr std::int32_t volume_space_offset = 80;
constexpr std::int32_t block_size_offset = 128;
constexpr std::int32_t root_record_offset = 156;

constexpr std::int32_t record_length_offset = 0;
constexpr std::int32_t record_attribute_length_offset = 1;
constexpr std::int32_t record_extent_offset = 2;      // little-endian; big-endian at 6
constexpr std::int32_t record_extent_be_offset = 6;
constexpr std::int32_t record_size_offset = 10;       // little-endian, bytes 10..13
constexpr std::int32_t record_size_be_offset = 14;    // big-endian, bytes 14..17
constexpr std::int32_t record_flags_offset = 25;
constexpr std::int32_t record_unit_size_offset = 26;
constexpr std::int32_t record_gap_size_offset = 27;
constexpr std::int32_t record_name_length_offset = 32;
constexpr std::int32_t record_name_offset = 33;
constexpr std::int32_t record_minimum_length = 34;  // with a name of one byte

constexpr std::uint8_t record_flag_directory = 0x02;
constexpr std::uint8_t record_flag_multi_extent = 0x80;

constexpr std::int32_t xa_record_size = 14;
constexpr std::int32_t xa_attributes_offset = 4;
constexpr std::int32_t xa_signature_offset = 6;

// XA attribute bits.
constexpr std::uint16_t xa_form1 = 0x0800;
constexpr std::uint16_t xa_form2 = 0x1000;
constexpr std::uint16_t xa_interleaved = 0x2000;
constexpr std::uint16_t xa_cdda = 0x4000;
constexpr std::uint16_t xa_directory = 0x8000;

// Folders deeper than this are refused (ISO 9660 allows 8 levels; this
// leaves room for discs that go beyond).
constexpr std::int32_t max_directory_depth = 32;

// One file or folder of the disc.
struct disc_file {
    // Its path inside the disc: folder names and its own joined by '/',
    // without a leading '/', without the ";1" version or a point ending the
    // name, as the record spells it ("DATA/BG.PAK"); control characters
    // (and a name's separators) shown as '?'.
    char path[path_capacity];
    std::int32_t name_offset;  // where its own name starts in `path`
    bool is_directory;
    std::uint32_t extent;      // first sector
    std::uint32_t size;        // bytes
    bool has_xa;               // the record has an XA system use record
    std::uint16_t attributes;  // its XA attributes (0 without one)
    // Where its directory record lies: the directory's sector that holds it
    // and the record's byte offset in that sector's 2,048 user bytes (the
    // size is at record_offset + 10, little-endian, and + 14, big-endian).
    std::int64_t record_sector;
    std::int32_t record_offset;
    std::int32_t record_length;
    // The big-endian extent or size differs from the little-endian one; the
    // little-endian one is taken (as the console's reader does).
    bool orders_disagree;
    // Set: the entry is listed but not read (a Form 2, interleaved or audio
    // file, one past the image's end, a name that is no file name, a
    // folder that loops); the text says why.
    refusal why;
    // With `why` set: the entry is passed over by design (a Form 2,
    // interleaved or audio file), a note rather than a fault of the disc.
    bool passed_over;
};

// The primary volume descriptor's facts.
struct disc_volume {
    std::uint32_t volume_sectors;
    std::uint32_t root_extent;
    std::uint32_t root_size;
    refusal why;  // set: no ISO 9660 volume
};

// Reads and checks the primary volume descriptor of the open image.
disc_volume read_volume(std::FILE* file, const disc_image& image);

// Why `name` (a record's name, versions and the final point already cut)
// cannot be a file name of its own, or an empty refusal: empty, "." or
// "..", a separator or drive colon ('/', '\\', ':'), characters Windows
// keeps out of names (< > " | ? *), control characters, a name ending in a
// point or a space, or a device name (CON, PRN, AUX, NUL, COM1 to COM9,
// LPT1 to LPT9, with or without an extension). One rule on every system,
// so that a disc converts to the same files everywhere.
refusal disc_name_refusal(const char* name);

// Calls each(context, file) for every entry of the disc, folders included,
// depth first in the order of their records (a folder's entry before its
// own entries). An entry that is refused (`why` set) is still handed on;
// a refused folder is not entered. The walk itself is refused (and ends)
// when there is no volume, the root cannot be read, or the directories
// would take more sectors than the image holds.
using disc_visit = void (*)(void* context, const disc_file& file);
refusal walk_disc(std::FILE* file, const disc_image& image, disc_visit each, void* context);

// The entry whose path is `path` ('/' or '\\' between folders, letters
// without regard to case, a ";1" version and a leading separator allowed).
struct disc_lookup {
    bool found;
    disc_file file;
    refusal why;  // the walk's refusal, when it failed
};
disc_lookup find_disc_file(std::FILE* file, const disc_image& image, const char* path);

// Reads the bytes of the file `entry` whole into `buffer` (`capacity`
// bytes): refused as a loose file of its size would be when it does not
// fit, and when it is refused itself or one of its sectors cannot be read.
file_read read_disc_file(std::FILE* file, const disc_image& image, const disc_file& entry, std::uint8_t* buffer,
                         std::size_t capacity);

// Sectors that `size` bytes take.
constexpr std::int64_t sectors_for(std::uint64_t size) {
    return static_cast<std::int64_t>((size + user_data_size - 1) / user_data_size);
}
