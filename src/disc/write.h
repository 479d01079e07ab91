// Writing a new file into a disc image in the place of one of its files.
// The game reads its files at fixed sectors, so nothing moves: the new file
// takes the sectors the old one has (fewer or as many, never more), and its
// directory record gets the new size in both byte orders. Every sector
// written is sealed again (EDC and ECC, src/disc/sector_codes.h) and, on a
// Mode 2 disc, keeps the subheaders the file has: each sector's own before
// the new last one (the old last one, if it moves to the middle, takes the
// first sector's, without end of record and file), and the old last one's,
// with end of record and end of file, on the new last one. No other byte of the image changes; the sectors of the old
// file past the new one's end stay as they are.
//
// The change is built whole in memory first (disc_rewrite), checked, and
// only then written: into the image in place, into a copy of the data file,
// or as a PPF patch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "common/limits.h"
#include "common/refusal.h"
#include "common/sink.h"
#include "disc/image.h"
#include "disc/iso9660.h"

// The most sectors a new file can take: the largest file timpack builds.
constexpr std::int64_t rewrite_sector_capacity = file_buffer_size / user_data_size;

// Sectors the disc gives a file, and how many the new one needs.
struct disc_room {
    std::int64_t holds;  // the sectors the file has now
    std::int64_t needs;  // the sectors of the new file
};

disc_room room_for(const disc_file& entry, std::size_t new_size);

// Why a new file of `new_size` bytes does not fit the room the disc gives
// `entry`, or an empty refusal.
refusal room_refusal(const disc_room& room);

// The change, as sectors stored in the data file (2,352 bytes each in a raw
// image, 2,048 in a cooked one): the new file's run of sectors and the
// directory sector that holds its record, each before and after.
struct disc_rewrite {
    std::int64_t first_sector;  // the file's extent
    std::int64_t sectors;       // sectors of the new file (0 for an empty one)
    std::int64_t record_sector;
    std::int32_t record_offset; // the record's byte offset in that sector's user bytes
    std::int32_t stored_size;   // bytes a sector takes in the data file
    std::uint8_t before[rewrite_sector_capacity * raw_sector_size];
    std::uint8_t after[rewrite_sector_capacity * raw_sector_size];
    std::uint8_t record_before[raw_sector_size];
    std::uint8_t record_after[raw_sector_size];
};

// Builds the change that puts `data` (`size` bytes) in the place of
// `entry`, from the image's sectors as they are now. Refused: a file that
// is refused itself (Form 2, past the end, ...), a folder, a new file the
// room does not hold, a sector that cannot be read, a raw sector of the
// file or its record that is not Form 1 (or Mode 1), a record that does not
// lie inside its sector, lies in the file's own sectors, or does not hold
// the file's extent and size.
refusal build_rewrite(std::FILE* file, const disc_image& image, const disc_file& entry, const std::uint8_t* data,
                      std::size_t size, disc_rewrite& rewrite);

// Checks the change as the disc reader would see it: every raw sector
// written valid by its EDC and ECC, with its sync, address and mode as
// before; the user bytes of the file's sectors the new file (zeros past its
// end); the record sector as before but for the size, which reads back as
// `size` in both byte orders. An empty refusal when all holds.
refusal check_rewrite(const disc_image& image, const disc_rewrite& rewrite, const std::uint8_t* data,
                      std::size_t size);

// The change's new sectors as an overlay of the image: the file's run and
// its record's sector, as they will be written.
sector_overlay rewrite_overlay(const disc_rewrite& rewrite);

// Reads the file `path` (its path inside the disc) through the disc reader
// from `image` (with its overlay, where it has one) and compares it with
// `data` (`size` bytes): its record found by the walk, its size as the
// record gives it, its bytes as its sectors hold them. `buffer` (`capacity`
// bytes) takes the file as read. An empty refusal when it reads back as
// `data` byte for byte.
refusal read_back_file(std::FILE* file, const disc_image& image, const char* path, const std::uint8_t* data,
                       std::size_t size, std::uint8_t* buffer, std::size_t capacity);

// The same from the image as the change would leave it (`file` and
// `image` as they are, the change laid over them; nothing is written).
refusal read_back_rewrite(std::FILE* file, const disc_image& image, const char* path, const disc_rewrite& rewrite,
                          const std::uint8_t* data, std::size_t size, std::uint8_t* buffer, std::size_t capacity);

// Writes the change into `file`, the image's data file open for update:
// the file's sectors in one write, then its record's sector, then both
// flushed and synced to the disk. False on a failure.
bool write_rewrite(std::FILE* file, const disc_image& image, const disc_rewrite& rewrite);

// Copies the data file `from` (open for reading) to `to`, with the change
// in its place: every other byte as it is. `buffer` (`capacity` bytes, at
// least one sector) carries the bytes. False on a read or write failure.
bool copy_with_rewrite(std::FILE* from, std::FILE* to, const disc_image& image, const disc_rewrite& rewrite,
                       std::uint8_t* buffer, std::size_t capacity);

// Writes a PPF 3.0 patch of the change (offsets in the data file), with
// undo data, and the block check where the data file has the 1,024 bytes
// at 0x9320 and the change leaves them alone. `description` as the header's.
// False when the check block cannot be read.
bool put_rewrite_patch(byte_sink& sink, std::FILE* from, const disc_image& image, const disc_rewrite& rewrite,
                       const char* description);
