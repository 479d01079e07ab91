// timpack's BMP reader on a file that is the input: every header, size,
// offset, run, index and bit field is someone else's. A picture it accepts
// must fit what it says it is; one with alpha (a 32-bit BMP with an alpha
// mask) gives a colour word for every pixel by the alpha rules.
#include "fuzz_setup.h"
#include "image/bmp_read.h"
#include "image/bmp_to_tim.h"

namespace {

std::uint8_t pixels[2 * 307200];
std::uint8_t alpha[2 * 307200];
bmp_picture picture;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size > bmp_file_capacity) return 0;
    if (is_refused(read_bmp(byte_span{data, size}, picture, pixels, sizeof pixels, alpha, sizeof alpha))) return 0;
    if (picture.width <= 0 || picture.height <= 0) __builtin_trap();
    const std::size_t per_pixel = picture.indexed ? 1 : 3;
    if (std::size_t(picture.width) * std::size_t(picture.height) * per_pixel > sizeof pixels) __builtin_trap();
    if (picture.indexed) {
        const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
        for (std::size_t k = 0; k < count; ++k)
            if (pixels[k] >= picture.colours) __builtin_trap();
    }
    if (picture.has_alpha) {
        if (picture.indexed || picture.bits != 32 || picture.alpha != alpha) __builtin_trap();
        const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
        for (std::size_t k = 0; k < count; ++k) {
            const std::uint32_t word = pixel_word(picture, pixels, k);
            if (word > 0xFFFF || (word == 0) != (alpha[k] == 0)) __builtin_trap();
        }
    }
    return 0;
}
