// The packed block decoder alone, on a block that is the whole input. Most
// mutated blocks never reach their end rule and run until the destination
// is full, so most inputs get a destination of 40,000 bytes (a refusal is
// reached 7.7 times sooner); one in eight, picked by the block's first
// byte, gets the whole of image_buffer.
#include <cstring>

#include "fuzz_setup.h"
#include "common/shared.h"
#include "unpack/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    const std::int32_t destination_size = size > 0 && data[0] % 8 == 3 ? image_buffer_size : 40000;
    // Past a smaller destination, bytes of image_buffer that must stay as
    // they are (the address sanitizer cannot see a write there).
    constexpr std::size_t guard = 64;
    const bool guarded = destination_size + static_cast<std::int32_t>(guard) <= image_buffer_size;
    if (guarded) std::memset(image_buffer + destination_size, 0xC3, guard);
    const unpack_result result = unpack_block(byte_span{data, size}, image_buffer, destination_size);
    const std::int32_t produced = result.produced;
    if (produced > destination_size) __builtin_trap();
    // A reason exactly when refused.
    if ((produced < 0) != is_refused(result.why)) __builtin_trap();
    if (guarded)
        for (std::size_t k = 0; k < guard; ++k)
            if (image_buffer[static_cast<std::size_t>(destination_size) + k] != 0xC3) __builtin_trap();
    return 0;
}
