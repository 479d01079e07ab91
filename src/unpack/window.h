// The output of both decoders is staged in the 32 KiB window and reaches
// the destination a window at a time, and once more for the rest at the
// end, so that the destination sees the same writes from either decoder.
#pragma once

#include <cstdint>

// Copies the first `count` bytes of `window` (at most window_size) to the
// destination after the `produced` bytes already there and returns the new
// number of bytes produced, or refuses and returns -1 when they do not fit
// before `destination_size`.
std::int32_t flush_window(const std::uint8_t* window, std::int32_t count, std::uint8_t* destination,
                          std::int32_t destination_size, std::int32_t produced);
