// Windows BMP files of the game's pictures: a TIM image as a 4-bit or
// 8-bit palettised BMP or a 24-bit one, and a picture of colour words (a
// composite group's) as a 24-bit one, each into a sink, a file or memory.
// The files are as every reader takes them: a 14-byte file header, a
// 40-byte information header, the palette for 4 and 8 bits (blue, green,
// red, 0 per colour), rows bottom-up, each padded to a multiple of 4 bytes.
// Colours keep their 5-bit precision: each field times 8.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/sink.h"
#include "image/tim.h"

// Takes the colour table of the TIM image `tim` into the start of
// `palettes` (layout.clut_bytes bytes; past the image's end, zeros).
void take_palette(palette_state& palettes, byte_span tim, const tim_layout& layout);

// Writes the BMP file of the TIM image `tim` described by `layout`, a
// picture that size_refusal and empty_refusal let through, to `sink`: 24-bit
// for flags 2, 4-bit for flags 8, 8-bit for flags 9, the palette's 16 or
// 256 colours from `palettes`. Pixel bytes past the image's end are written
// as zero; to make them, the pixels are first copied to `scratch`
// (indexed_byte_limit bytes), which may overlap the image itself.
void write_tim_bmp(byte_span tim, const tim_layout& layout, const palette_state& palettes, std::uint8_t* scratch,
                   byte_sink& sink);

// Writes `height` rows of pixel indices at `pixels` (left pixel in the low
// four bits for 16 colours) with colours 16 or 256 of `palettes`.
void write_indexed_bmp(const std::uint8_t* pixels, std::int64_t width, std::int64_t height, std::int32_t colours,
                       const palette_state& palettes, byte_sink& sink);

// Writes `width` x `height` colour words at `words` as a 24-bit BMP, each
// row expanded to blue, green, red on its way out.
void write_rgb_bmp(const std::uint8_t* words, std::int64_t width, std::int64_t height, byte_sink& sink);

// Blue, green, red of one colour word as the BMP writers give them, blue in
// the low byte: each 5-bit field times 8, bit 15 dropped.
std::uint32_t colour_word_bgr(std::uint32_t word);

// `count` colour words at `words` (two bytes each, low byte first) as
// three bytes a pixel at `to`, blue, green, red as colour_word_bgr gives
// them; nothing past the 3 x count bytes is written. The 24-bit rows are
// made by it.
void expand_colour_words(std::uint8_t* to, const std::uint8_t* words, std::size_t count);

// expand_colour_words is built four times: portable, with SSSE3's byte
// shuffle, with AVX2 (sixteen pixels a step) and with AVX-512BW and VBMI
// (32 pixels a step); the best one the processor has is used. Chooses build `wanted` (one of these constants),
// or the best one the processor has if that is less, and returns the build
// now in use. All give the same bytes; the tests run each.
constexpr int bmp_portable = 0;
constexpr int bmp_ssse3 = 1;
constexpr int bmp_avx2 = 2;
constexpr int bmp_avx512 = 3;
int bmp_use_build(int wanted);
