// Block classification and archive dispatch: one input file to BMP files.
#pragma once

#include <cstdint>

#include "common/shared.h"

// The kind of the block whose bytes start at `block` (bytes past its end
// read as zero), given its block size: BLOCK_PLAIN to BLOCK_OTHER. Reads
// bytes 0 to 7 and nothing else.
int classify_block(byte_span block, std::int32_t size);

// Reads input_file whole into `buffer` (file_buffer) and writes every
// picture it holds, naming the outputs after `base_name`.
void convert_file(std::uint8_t* buffer, const char* base_name);

// Converts the `size` bytes of a whole file at `buffer` (what convert_file
// does after reading the file into file_buffer).
void convert_bytes(const std::uint8_t* buffer, std::int32_t size, const char* base_name);

// How many packed blocks were decoded since the program started (an archive
// whose entries share one block decodes it once).
std::int32_t packed_blocks_decoded();
