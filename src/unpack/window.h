// The plain decoder (plain_decoder.cpp) stages its output in the 32 KiB
// window, which reaches the destination a whole window at a time, and once
// more for the rest at the end. The fast decoder writes straight to its
// destination and refuses a block too long for it where this does.
#pragma once

#include <cstdint>

#include "common/refusal.h"

// Copies the first `count` bytes of `window` (at most window_size) to the
// destination after the `produced` bytes already there and returns the new
// number of bytes produced, or words the refusal into `why` and returns -1
// when they do not fit before `destination_size`.
std::int32_t flush_window(const std::uint8_t* window, std::int32_t count, std::uint8_t* destination,
                          std::int32_t destination_size, std::int32_t produced, refusal& why);
