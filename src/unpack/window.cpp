/*
 * Appends staged bytes to the output, all or none.
 */
#include "unpack/window.h"

#include <cstring>

#include "unpack/format.h"

std::int32_t flush_window(const std::uint8_t* window, std::int32_t count, std::uint8_t* destination,
                          std::int32_t destination_size, std::int32_t produced, refusal& why) {
    // Subtracting keeps the test free of the overflow that produced + count could reach.
    if (count > destination_size - produced) {
        refuse_too_long(why, destination_size);
        return -1;
    }
    std::memcpy(destination + produced, window, static_cast<std::size_t>(count));
    return produced + count;
}
