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

// The colour word that takes the place of `old_word` for the 5-bit colour
// `colour` (red in bits 0-4, green 5-9, blue 10-14): the old word itself
// when its colour is unchanged, transparency bit included; else the colour
// with bit 15 clear, except black, which becomes 0x8000 (opaque black, not
// the transparent 0x0000).
constexpr std::uint32_t put_back_colour(std::uint32_t old_word, std::uint32_t colour) {
    if ((old_word & 0x7FFF) == colour) return old_word;
    return colour == 0 ? 0x8000 : colour;
}

// Changes the TIM image of `size` bytes at `tim` to the BMP `bmp` (its
// pixels at `pixels`, as read_bmp gives them): an indexed picture takes
// the BMP's indices as they are and its colours into the first row of its
// colour table, a 16-bit one its colours; everything else stays. Returns
// why it is refused (the BMP does not fit the picture), naming the picture
// `name`, or an empty refusal.
refusal change_tim(std::uint8_t* tim, std::size_t size, const bmp_picture& bmp, const std::uint8_t* pixels,
                   const char* name);
