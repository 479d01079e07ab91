// The sizes that bound what the programs read and write, each named once.
#pragma once

#include <cstddef>
#include <cstdint>

// Sizes of the process-wide buffers.
constexpr std::int32_t file_buffer_size = 0x70000;   // 458,752: the whole input file
constexpr std::int32_t image_buffer_size = 307200;   // decoded block, then pixel rows
constexpr std::int32_t layer_buffer_size = 307200;   // second block of a composite group
constexpr std::int32_t work_buffer_size = 921600;    // composite canvas
constexpr std::int32_t palette_store_size = 1024;    // two palettes of 256 colour words

// Longest path the program handles (pattern, found path, executable
// directory, output path), terminating zero included.
constexpr std::size_t path_capacity = 4096;
