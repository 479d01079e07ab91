// The whole conversion of one file's bytes, as convert_file does it after
// reading the file: classification, archive walk, decoding, composite
// groups and the BMP writers.
#include "driver/convert.h"
#include "fuzz_setup.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size > static_cast<std::size_t>(file_buffer_size)) return 0;  // refused before reading
    // The input stands in for file_buffer at its exact size, so that the
    // address sanitizer sees any read past the end of the file. The
    // conversion only reads file_buffer.
    std::uint8_t* whole_buffer = file_buffer;
    file_buffer = const_cast<std::uint8_t*>(data);
    convert_bytes(static_cast<std::int32_t>(size), "F");
    file_buffer = whole_buffer;
    return 0;
}
