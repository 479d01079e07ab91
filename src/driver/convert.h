// Block classification and archive dispatch: one input file to BMP files.
#pragma once

#include <cstdint>

#include "archive/archive.h"
#include "common/shared.h"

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
