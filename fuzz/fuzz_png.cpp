// timpack's PNG reader on a file that is the input: every chunk, size,
// CRC and index is someone else's. A picture it accepts must fit what it
// says it is, and every pixel's word must be one the rules give.
#include "fuzz_setup.h"
#include "image/png.h"

namespace {

std::uint8_t pixels[4 * 2 * 307200];
std::uint8_t alpha[2 * 307200];
bmp_picture picture;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size > bmp_file_capacity) return 0;
    if (is_refused(read_png(byte_span{data, size}, picture, pixels, sizeof pixels, alpha, sizeof alpha))) return 0;
    if (picture.width <= 0 || picture.height <= 0 || !picture.has_alpha) __builtin_trap();
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
    if (count * (picture.indexed ? 1 : 4) > sizeof pixels) __builtin_trap();
    for (std::size_t k = 0; k < count; ++k) {
        if (picture.indexed && pixels[k] >= picture.colours) __builtin_trap();
        const std::uint32_t word = png_pixel_word(picture, pixels, k);
        if (word > 0xFFFF || (word == 0 && (picture.indexed ? picture.palette_alpha[pixels[k]] : alpha[k]) != 0))
            __builtin_trap();
    }
    return 0;
}
