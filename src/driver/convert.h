// Block classification and archive dispatch: one input file to BMP files.
#pragma once

#include <cstdint>

#include "common/shared.h"

// The kind of the block whose bytes start at `block` (bytes past its end
// read as zero), given its block size: BLOCK_PLAIN to BLOCK_OTHER. Reads
// bytes 0 to 7 and nothing else.
int classify_block(byte_span block, std::int32_t size);

// An archive's offset table, read and classified: entry i's block runs from
// starts[i] to ends[i] (the next entry's start, or the end of the file);
// kinds[i] is what classify_block makes of it, BLOCK_OTHER for an entry
// that was refused.
constexpr std::int32_t max_archive_entries = 256;
struct archive_table {
    std::int32_t entries;
    std::uint32_t starts[max_archive_entries];
    std::uint32_t ends[max_archive_entries];
    std::uint8_t kinds[max_archive_entries];
};

// Reads the offset table of the archive `file`. False, with the refusal
// printed, when the file cannot be an archive; an entry whose start or size
// is wrong is refused on its own line and kept as BLOCK_OTHER.
bool read_archive_table(byte_span file, archive_table& table);

// The pictures of an archive, numbered from 0 in table order: each TIM
// image, each packed block that is not part of a composite group, and each
// composite group (five entries from `entry` on).
constexpr int PICTURE_TIM = 0;
constexpr int PICTURE_PACKED = 1;
constexpr int PICTURE_GROUP = 2;
struct archive_picture {
    std::int32_t entry;   // its (first) entry in the table
    std::int32_t number;  // the number in its output name
    int kind;             // PICTURE_TIM to PICTURE_GROUP
};

// Fills `pictures` (room for max_archive_entries) and returns their count.
std::int32_t list_pictures(const archive_table& table, archive_picture* pictures);

// Flattens the composite group whose first entry is `entry`: afterwards
// image_buffer holds image_width x image_height colour words, as
// write_rgb_bmp takes them. False when the group is refused (a line has
// been printed through refuse()).
bool compose_group(byte_span file, const std::uint32_t* starts, std::int32_t entry);

// Reads input_file whole into `buffer` (file_buffer) and writes every
// picture it holds, naming the outputs after `base_name`.
void convert_file(std::uint8_t* buffer, const char* base_name);

// Converts the `size` bytes of a whole file at `buffer` (what convert_file
// does after reading the file into file_buffer).
void convert_bytes(const std::uint8_t* buffer, std::int32_t size, const char* base_name);

// How many packed blocks were decoded since the program started (an archive
// whose entries share one block decodes it once).
std::int32_t packed_blocks_decoded();
