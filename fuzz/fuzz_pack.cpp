// The program's encoder, on any bytes with any of its options, decoded
// again by unpack_block: anything but the same bytes back traps, as does a
// refusal of a block the encoder made. The input's first three bytes pick
// the options and the bytes to encode: the rest of the input, or, where
// the third byte's top bit is set, the rest, (third byte & 127) x 256
// bytes of filler and the rest again, so that inputs of a few KiB also
// reach matches farther back than 16 KiB next to near ones (the distance
// symbol that only a segment of its own may use).
#include <cstring>

#include "fuzz_setup.h"
#include "pack/pack.h"
#include "unpack/unpack.h"

namespace {

constexpr std::uint32_t windows[8] = {32768, 16384, 8192, 4096, 1024, 300, 64, 1};
constexpr std::uint32_t segment_sizes[8] = {16384, 65535, 1, 3, 16, 100, 1000, 4096};

std::uint8_t input[image_buffer_size];
// Up to about 7 bytes a segment, for segments of one symbol.
std::uint8_t packed[std::size_t{1} << 22];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size < 3) return 0;
    const std::size_t rest = size - 3;
    const bool stretched = (data[2] & 0x80) != 0;
    const std::size_t filler = stretched ? std::size_t{data[2] & 0x7Fu} * 256 : 0;
    const std::size_t total = stretched ? 2 * rest + filler : rest;
    // Segments of a few symbols each cost a header's work per symbol.
    if (total > sizeof input || (segment_sizes[data[1] & 7] < 1000 && total > 4096)) return 0;
    std::memcpy(input, data + 3, rest);
    std::uint32_t x = 0x9E3779B9u ^ data[2];
    for (std::size_t k = 0; k < filler; ++k) {
        x = x * 1664525u + 1013904223u;
        input[rest + k] = static_cast<std::uint8_t>(x >> 24);
    }
    if (stretched) std::memcpy(input + rest + filler, data + 3, rest);

    pack_options options;
    options.cost_parse = (data[0] & 1) != 0;
    options.find_matches = (data[0] & 2) != 0;
    options.window = windows[data[0] >> 2 & 7];
    options.segment_symbols = segment_sizes[data[1] & 7];
    const std::int64_t length = encode_block(byte_span{input, total}, packed, sizeof packed, options);
    if (length < 0) __builtin_trap();  // every input here fits

    const std::int32_t produced =
        unpack_block(byte_span{packed, static_cast<std::size_t>(length)}, image_buffer, image_buffer_size).produced;
    if (produced != static_cast<std::int32_t>(total)) __builtin_trap();
    if (std::memcmp(image_buffer, input, total) != 0) __builtin_trap();
    return 0;
}
