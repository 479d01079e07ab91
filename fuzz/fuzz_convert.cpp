// The whole conversion of one file's bytes, as convert_file does it after
// reading the file: classification, archive walk, decoding, composite
// groups and the BMP writers.
#include "driver/convert.h"
#include "image/output.h"
#include "fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size > static_cast<std::size_t>(file_buffer_size)) return 0;  // refused before reading
    // The input is converted where it lies, at its exact size, so that the
    // address sanitizer sees any read past the end of the file. Each input
    // is a run of its own: its output names are not taken yet.
    forget_output_names();
    convert_bytes(data, static_cast<std::int32_t>(size), "F");
    return 0;
}
