// The way back: a TIM image changed to show a BMP file that someone edited,
// with nothing else of it changed. Colours go back to 5 bits a channel.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/refusal.h"
#include "image/bmp_read.h"

// A BMP channel (0 to 255) as a 5-bit value: the nearest step of the BMP
// writer's scale, where 5-bit value c is shown as 8c.
constexpr std::uint32_t five_bit_channel(std::uint32_t value) {
    std::uint32_t step = (value + 4) / 8;
    return step < 31 ? step : 31;
}

// A BMP colour (blue in the low byte) as the BMP writer shows it once it is
// put back.
constexpr std::uint32_t at_five_bits(std::uint32_t bgr) {
    std::uint32_t out = 0;
    for (int c = 0; c < 3; ++c) out |= five_bit_channel(bgr >> (8 * c) & 0xFF) * 8 << (8 * c);
    return out;
}

// A BMP colour (blue in the low byte) at 5 bits a channel, as the 15 bits
// of a colour word (red in bits 0-4, green 5-9, blue 10-14).
constexpr std::uint32_t five_bit_colour(std::uint32_t bgr) {
    return five_bit_channel(bgr >> 16 & 0xFF) | five_bit_channel(bgr >> 8 & 0xFF) << 5 |
           five_bit_channel(bgr & 0xFF) << 10;
}

// The colour word that takes the place of `old_word` for the 5-bit colour
// `colour` (red in bits 0-4, green 5-9, blue 10-14): the old word itself
// when its colour is unchanged, transparency bit included; else the colour
// with bit 15 clear, except black, which becomes 0x8000 (opaque black, not
// the transparent 0x0000).
constexpr std::uint32_t put_back_colour(std::uint32_t old_word, std::uint32_t colour) {
    if ((old_word & 0x7FFF) == colour) return old_word;
    return colour == 0 ? 0x8000 : colour;
}

// What a BMP file shows at each pixel, at 5 bits a channel, as a blue,
// green, red number (blue lowest): the colour of its palette entry for a
// palettised BMP, else its own.
std::uint32_t shown_colour(const bmp_picture& bmp, const std::uint8_t* pixels, std::size_t k);

// The alpha of pixel k of a picture read with alpha (has_alpha: a PNG, or
// a BMP with an alpha mask): its palette entry's, or its own.
std::uint32_t pixel_alpha(const bmp_picture& picture, const std::uint8_t* pixels, std::size_t k);

// The colour word that pixel k of a picture read with alpha stands for:
// alpha_word (src/image/png.h) of its colour at 5 bits a channel and its
// alpha. The one rule for a PNG's and a BMP's alpha.
std::uint32_t pixel_word(const bmp_picture& picture, const std::uint8_t* pixels, std::size_t k);

// How a BMP goes into an indexed picture.
struct put_back_options {
    // false: colours decide. Each pixel takes an index of the picture's
    // first colour row that holds its colour: its own old index where that
    // still does, else the lowest entry of that colour that is not
    // transparent (0x0000); a colour the row lacks is refused. A palettised BMP whose palette is the row, in order, has
    // its indices taken as they are. The colour table stays as it is.
    // true: the BMP's indices as they are and its colours into the first
    // row (a palette changed on purpose).
    bool take_palette;
    // true: the colour table is not the picture's to change (a composite
    // group's layer, drawn with colours kept elsewhere): a colour the row
    // lacks is refused without pointing to --take-palette.
    bool fixed_palette = false;
};

struct tim_change {
    refusal why;      // set: the BMP does not fit the picture, nothing changed that counts
    refusal warning;  // with take_palette: the colour entries and other rows that change
};

// Changes the TIM image of `size` bytes at `tim` to show the BMP `bmp` (its
// pixels at `pixels`, as read_bmp gives them). `row` holds the 16 or 256
// colours (blue, green, red) that timconv's BMP of the picture shows, for
// an indexed picture. A 16-bit picture takes each pixel's colour
// (put_back_colour); everything else stays. Refusals name the picture
// `name`.
//
// A picture with alpha (has_alpha: a PNG, or a 32-bit BMP with an alpha
// mask) goes in by colour words: each pixel's colour and alpha stand for
// the word pixel_word gives
// (src/image/png.h), which a 16-bit picture takes; an indexed one maps
// each pixel to an entry of the row holding that word as colours decide
// above (transparent entries included: alpha 0 takes one), `row_words`
// being the row's 16 or 256 words as timconv's PNG shows them (null: the
// colour table's own). An unchanged colour and alpha give back its word.
tim_change change_tim(std::uint8_t* tim, std::size_t size, const bmp_picture& bmp, const std::uint8_t* pixels,
                      const std::uint32_t* row, const put_back_options& options, const char* name,
                      const std::uint32_t* row_words = nullptr);
