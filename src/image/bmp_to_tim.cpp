#include "image/bmp_to_tim.h"

#include <cstring>
#include <initializer_list>

#include "image/tim.h"

namespace {

std::uint32_t bgr_at(const std::uint8_t* pixels, std::size_t k) {
    return pixels[3 * k] | pixels[3 * k + 1] << 8 | std::uint32_t{pixels[3 * k + 2]} << 16;
}

// The colour word for the BMP colour `bgr` (blue lowest) in place of the
// word at `at`.
void put_colour(std::uint8_t* at, std::uint32_t bgr) {
    std::uint32_t colour = five_bit_channel(bgr >> 16 & 0xFF) | five_bit_channel(bgr >> 8 & 0xFF) << 5 |
                           five_bit_channel(bgr & 0xFF) << 10;
    std::uint32_t word = put_back_colour(at[0] | at[1] << 8, colour);
    at[0] = static_cast<std::uint8_t>(word & 0xFF);
    at[1] = static_cast<std::uint8_t>(word >> 8 & 0xFF);
}

}  // namespace

refusal change_tim(std::uint8_t* tim, std::size_t size, const bmp_picture& bmp, const std::uint8_t* pixels,
                   const char* name) {
    refusal why;
    clear_refusal(why);
    const byte_span image{tim, size};
    const tim_layout layout = describe_tim(image);
    const tim_header& header = layout.header;
    const bool rgb = layout.bits == 24;
    const bool four = layout.bits == 4;
    if (is_refused(size_refusal(layout)) || layout.pixel_bytes == 0) {
        set_refusal(why, "timconv writes no BMP for %s (%lld x %u pixels)", name, static_cast<long long>(layout.width),
                    header.height);
        return why;
    }
    if (rgb == bmp.indexed) {
        set_refusal(why,
                    rgb ? "%d-bit palettised BMP for the 16-bit picture %s: it must be 24-bit or 32-bit"
                        : "%d-bit BMP for the palettised picture %s: it must be 4-bit or 8-bit palettised",
                    static_cast<int>(bmp.bits), name);
        return why;
    }
    if (bmp.width != layout.width || bmp.height != layout.height) {
        set_refusal(why, "BMP of %d x %d pixels for %s of %lld x %u", static_cast<int>(bmp.width),
                    static_cast<int>(bmp.height), name, static_cast<long long>(layout.width), header.height);
        return why;
    }
    if (layout.present < static_cast<std::size_t>(layout.pixel_bytes)) {
        set_refusal(why, "the pixels of %s run past the end of the game file: %lld bytes needed, %zu there", name,
                    static_cast<long long>(layout.pixel_bytes), span_from(image, header.pixels).size);
        return why;
    }
    std::uint8_t* words = tim + header.pixels;
    const std::size_t count = static_cast<std::size_t>(layout.width) * header.height;
    if (rgb) {
        for (std::size_t k = 0; k < count; ++k) put_colour(words + 2 * k, bgr_at(pixels, k));
        return why;
    }
    if (four) {
        for (std::size_t k = 0; k < count; ++k) {
            if (pixels[k] < 16) continue;
            set_refusal(why, "pixel (%d, %d) has colour index %u, past the 16 colours of the 4-bit picture %s",
                        static_cast<int>(k % static_cast<std::size_t>(layout.width)),
                        static_cast<int>(k / static_cast<std::size_t>(layout.width)), pixels[k], name);
            return why;
        }
        for (std::size_t k = 0; k < count / 2; ++k)
            words[k] = static_cast<std::uint8_t>(pixels[2 * k] | pixels[2 * k + 1] << 4);
    } else {
        std::memcpy(words, pixels, count);
    }
    // The first row of the colour table takes the BMP's first colours.
    std::size_t row = get_u16le(image, tim_first_block + block_width_field);
    std::size_t clut_words = header.clut_bytes / 2;
    std::size_t colours = static_cast<std::size_t>(layout.colours);
    std::size_t present = size > clut_words_offset ? (size - clut_words_offset) / 2 : 0;
    for (std::size_t limit : {clut_words, colours, static_cast<std::size_t>(bmp.colours), present})
        if (limit < row) row = limit;
    for (std::size_t i = 0; i < row; ++i) put_colour(tim + clut_words_offset + 2 * i, bmp.palette[i]);
    return why;
}
