// TIM images to Windows BMP files: the TIM reader, the 4/8-bit palettised
// and 24-bit writers, and the naming of output files.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/shared.h"
#include "image/output.h"
#include "image/tim.h"

// Reads the TIM image in `tim` (a TIM entry of file_buffer, or a block just
// decoded into image_buffer) and writes its BMP file: 24-bit for flags 2,
// 4-bit for flags 8, 8-bit for flags 9; any other flags write nothing.
// `index` is the picture number (-1: no suffix). A picture too large for
// image_buffer is refused with a warning and nothing changes.
void write_tim_image(byte_span tim, const char* base_name, std::int32_t index);

// Writes image_height rows of pixel indices from image_buffer (left pixel in
// the low four bits for 16 colours) with colours 16 or 256 of palette_store.
// True when the file was written; false when the picture was refused (too
// large, empty, its name already written) or its file failed. image_buffer
// is only read.
bool write_indexed_bmp(const char* base_name, std::int32_t index, std::int32_t colours);

// Writes image_width x image_height colour words from image_buffer as a
// 24-bit BMP, each row expanded to blue, green, red on its way out
// (image_buffer is only read). True when the file was written, as
// write_indexed_bmp.
bool write_rgb_bmp(const char* base_name, std::int32_t index);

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
