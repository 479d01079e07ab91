// The TIM reader and BMP writers alone, on a TIM image that is the input.
#include "fuzz_setup.h"
#include "image/bmp.h"
#include "image/output.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    forget_output_names();  // each input is a run of its own
    write_tim_image(byte_span{data, size}, "T", -1);
    return 0;
}
