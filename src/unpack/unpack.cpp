#include "unpack/unpack.h"

// Placeholder until the decoder lands: every packed block is refused.
std::int32_t unpack_block(byte_span, std::uint8_t*, std::int32_t, std::uint8_t*) {
    refuse("packed blocks are not decoded yet");
    return -1;
}
