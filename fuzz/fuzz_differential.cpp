// The fast packed block decoder, in both builds of its fast loop, against
// the plain one on the same block: any difference in the result, the
// refusal or the output bytes is a fault, and so is a byte written past the
// destination or, beyond the fast decoder's scratch bytes, past the
// output. The block is the whole input; its first
// byte also picks a smaller destination now and then, so that the
// destination bound is reached often.
#include <algorithm>
#include <cstring>

#include "fuzz_setup.h"
#include "common/shared.h"
#include "unpack/plain_decoder.h"
#include "unpack/unpack.h"
#include "tools/buffers.h"

namespace {

constexpr std::size_t window_bytes = 32768;

std::uint8_t fast_destination[image_buffer_size];
std::uint8_t plain_destination[image_buffer_size];
std::uint8_t fast_window[window_bytes];
std::uint8_t plain_window[window_bytes];
char plain_refusal[sizeof refusal_text];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    const byte_span block{data, size};
    const std::int32_t destination_size = size > 0 && data[0] % 8 == 7 ? 40000 : image_buffer_size;

    std::memset(plain_destination, 0xA5, sizeof plain_destination);
    std::memset(plain_window, 0x5A, sizeof plain_window);

    reset_refusals();
    const std::int32_t plain = unpack_block_reference(block, plain_destination, destination_size, plain_window);
    const bool plain_refused = refused_any;
    std::memcpy(plain_refusal, refusal_text, sizeof plain_refusal);

    // The fast decoder in each of its builds (both portable where the
    // processor has no BMI2).
    for (const bool bmi2 : {true, false}) {
        std::memset(fast_destination, 0xA5, sizeof fast_destination);
        std::memset(fast_window, 0x5A, sizeof fast_window);
        unpack_use_bmi2(bmi2);
        reset_refusals();
        const std::int32_t fast = unpack_block(block, fast_destination, destination_size, fast_window);
        unpack_use_bmi2(true);
        if (fast != plain || refused_any != plain_refused || (fast < 0) != refused_any) __builtin_trap();
        if (refused_any && std::strcmp(plain_refusal, refusal_text) != 0) __builtin_trap();
        // The output; past it the fast decoder may have used its scratch
        // bytes, and nothing at all past the destination. A refused block's
        // bytes are not used.
        const std::size_t output = plain > 0 ? static_cast<std::size_t>(plain) : 0;
        if (plain >= 0 && std::memcmp(fast_destination, plain_destination, output) != 0) __builtin_trap();
        const std::size_t clean_from =
            plain >= 0 ? std::min<std::size_t>(output + unpack_scratch_bytes, static_cast<std::size_t>(destination_size))
                       : static_cast<std::size_t>(destination_size);
        for (std::size_t k = clean_from; k < sizeof fast_destination; ++k)
            if (fast_destination[k] != 0xA5) __builtin_trap();
    }
    return 0;
}
