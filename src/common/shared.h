// The process-wide buffers that every part of the programs shares, fixed in
// size and allocated once at start-up (allocate_buffers), then reused for
// every file and picture, and the helpers for printing paths and moving
// outside bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "common/limits.h"
#include "common/refusal.h"

extern std::uint8_t* file_buffer;   // file_buffer_size: the whole input file
extern std::uint8_t* image_buffer;  // image_buffer_size: a decoded block, then pixel rows
extern std::uint8_t* layer_buffer;  // layer_buffer_size: the second block of a composite group
extern std::uint8_t* work_buffer;   // work_buffer_size: the composite canvas
extern std::uint8_t* memo_buffer;   // image_buffer_size: the latest decoded block that later entries share and that found no memo slot

// Allocates the buffers that are not set yet; false when memory is short.
bool allocate_buffers();
void free_buffers();

// `text` as it may be printed on one line: a copy in `display` (`capacity`
// bytes, cut short if need be) with every control character shown as '?',
// so that a name holding a line break cannot forge a line of its own.
const char* printable(char* display, std::size_t capacity, const char* text);
