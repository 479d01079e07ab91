// The packed block decoder alone, on a block that is the whole input.
#include "fuzz_setup.h"
#include "unpack/unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    std::int32_t produced = unpack_block(byte_span{data, size}, image_buffer, image_buffer_size, work_buffer);
    if (produced > image_buffer_size) __builtin_trap();
    return 0;
}
