// timpack's PNG reader on a file that is the input: every chunk, size and
// index is someone else's. Most inputs have their chunks' CRCs mended
// first, so that they reach the codec (libpng) rather than stop at the
// CRC test; one in four is read as it is. A picture it accepts must fit
// what it says it is, with every index inside its palette and a colour
// word for every pixel by the alpha rules.
#include <cstring>
#include <memory>

#include "fuzz_setup.h"
#include "image/bmp_to_tim.h"
#include "image/png.h"

namespace {

std::uint8_t pixels[4 * 2 * 307200];
std::uint8_t alpha[2 * 307200];
bmp_picture picture;

std::uint32_t crc_of(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t k = 0; k < count; ++k) {
        crc ^= bytes[k];
        for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

// Sets the CRC of every whole chunk of the `size` bytes at `file`.
void mend_crcs(std::uint8_t* bytes, std::size_t size) {
    for (std::size_t at = 8; at + 12 <= size;) {
        const std::size_t length = std::size_t{bytes[at]} << 24 | std::size_t{bytes[at + 1]} << 16 |
                                   std::size_t{bytes[at + 2]} << 8 | bytes[at + 3];
        if (length > size - at - 12) return;
        const std::uint32_t crc = crc_of(bytes + at + 4, length + 4);
        for (int k = 0; k < 4; ++k) bytes[at + 8 + length + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
        at += 12 + length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool ready = fuzz_setup();
    (void)ready;
    if (size > bmp_file_capacity) return 0;
    // A copy of its exact size, so that the sanitizers see any read past it.
    const std::unique_ptr<std::uint8_t[]> file(new std::uint8_t[size == 0 ? 1 : size]);
    if (size > 0) std::memcpy(file.get(), data, size);
    if (size % 4 != 3) mend_crcs(file.get(), size);
    if (is_refused(read_png(byte_span{file.get(), size}, picture, pixels, sizeof pixels, alpha, sizeof alpha))) return 0;
    if (picture.width <= 0 || picture.height <= 0 || !picture.has_alpha) __builtin_trap();
    const std::size_t count = std::size_t(picture.width) * std::size_t(picture.height);
    if (count * (picture.indexed ? 1 : 4) > sizeof pixels) __builtin_trap();
    for (std::size_t k = 0; k < count; ++k) {
        if (picture.indexed && pixels[k] >= picture.colours) __builtin_trap();
        const std::uint32_t word = pixel_word(picture, pixels, k);
        if (word > 0xFFFF || (word == 0 && (picture.indexed ? picture.palette_alpha[pixels[k]] : alpha[k]) != 0))
            __builtin_trap();
    }
    return 0;
}
