// PNG files of the game's pictures, both ways. What a BMP cannot show, a
// PNG keeps: an indexed picture is a palettised PNG of its own bit depth
// (4 or 8) with its row's colours, and a 16-bit picture or a composite
// one is 8-bit RGBA. Channels are on the BMP writer's scale (5-bit value c
// as 8c); alpha comes from the colour word:
//   0x0000                 alpha 0 (colour 0, 0, 0): transparent
//   bit 15 (STP) set       alpha 254
//   any other word         alpha 255
// and goes back as alpha_word says.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/refusal.h"
#include "common/sink.h"
#include "image/bmp_read.h"
#include "image/tim.h"

// The alpha that a PNG of timconv shows for the colour word `word`.
constexpr std::uint32_t word_alpha(std::uint32_t word) {
    return word == 0 ? 0 : (word & 0x8000) != 0 ? 254 : 255;
}

// The colour word for the 5-bit colour `colour` (red in bits 0-4) shown
// with `alpha`: 0x0000 for alpha 0; for alpha 255 the colour with bit 15
// clear, except black, which is 0x8000 (0x0000 would be transparent); for
// any alpha between, the colour with bit 15 set. Every word comes back
// from what timconv's PNG shows for it: alpha_word of its colour and
// word_alpha is the word itself.
constexpr std::uint32_t alpha_word(std::uint32_t colour, std::uint32_t alpha) {
    if (alpha == 0) return 0;
    if (alpha == 255 && colour != 0) return colour;
    return colour | 0x8000;
}

// Writes the PNG file of the TIM image `tim`, as write_tim_bmp writes its
// BMP (the same picture, colours and scratch).
refusal write_tim_png(byte_span tim, const tim_layout& layout, const palette_state& palettes, std::uint8_t* scratch,
                      byte_sink& sink);

// Writes `width` x `height` colour words at `words` as an RGBA PNG.
refusal write_rgb_png(const std::uint8_t* words, std::int64_t width, std::int64_t height, byte_sink& sink);

// Reads the PNG file in `file` as read_bmp reads a BMP: `picture` and its
// `pixels` (`capacity` bytes, at least four a pixel for a PNG that is not
// palettised: the file is decoded there first), and with has_alpha set
// the alpha of each palette entry, or of each pixel at `alpha`
// (`alpha_capacity` bytes); pixel_word (src/image/bmp_to_tim.h) gives the
// colour word of each pixel. Any colour type, bit depth and interlacing.
refusal read_png(byte_span file, bmp_picture& picture, std::uint8_t* pixels, std::size_t capacity,
                 std::uint8_t* alpha, std::size_t alpha_capacity);
