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

std::uint8_t fast_destination[image_buffer_size];
std::uint8_t plain_destination[image_buffer_size];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    const byte_span block{data, size};
    const std::int32_t destination_size = size > 0 && data[0] % 8 == 7 ? 40000 : image_buffer_size;

    std::memset(plain_destination, 0xA5, sizeof plain_destination);

    // Neither decoder touches the run's refusal state: each gives its reason.
    reset_refusals();
    const run_report& lines = test_run().report;
    const unpack_result plain_result = unpack_block_reference(block, plain_destination, destination_size);
    const std::int32_t plain = plain_result.produced;
    const bool plain_refused = is_refused(plain_result.why);
    if ((plain < 0) != plain_refused || lines.refused_any) __builtin_trap();

    // The fast decoder in each of its builds (both portable where the
    // processor has no BMI2).
    for (const bool bmi2 : {true, false}) {
        std::memset(fast_destination, 0xA5, sizeof fast_destination);
        unpack_use_bmi2(bmi2);
        const unpack_result fast_result = unpack_block(block, fast_destination, destination_size);
        unpack_use_bmi2(true);
        const std::int32_t fast = fast_result.produced;
        const bool fast_refused = is_refused(fast_result.why);
        if (fast != plain || fast_refused != plain_refused || (fast < 0) != fast_refused || lines.refused_any)
            __builtin_trap();
        if (fast_refused && std::strcmp(plain_result.why.text, fast_result.why.text) != 0) __builtin_trap();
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
