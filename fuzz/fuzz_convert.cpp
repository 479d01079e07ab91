// The whole conversion of one file's bytes, as timconv does it after
// reading the file: classification, archive walk, decoding, composite
// groups and the BMP writers.
#include "driver/convert.h"
#include "fuzz_setup.h"
#include "tools/buffers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size > static_cast<std::size_t>(file_buffer_size)) return 0;  // refused before reading
    // The input is converted where it lies, at its exact size, so that the
    // address sanitizer sees any read past the end of the file. Each input
    // is a run of its own: its output names are not taken yet.
    timconv_run& run = test_run();
    start_outputs(run.outputs, run.outputs.unnamed_wanted);
    run.blocks_decoded = 0;  // counted per input: a long campaign never reaches its bound
    convert_bytes(run, data, static_cast<std::int32_t>(size), "F");
    return 0;
}
