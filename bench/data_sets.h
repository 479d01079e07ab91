// Generated data for the benchmarks: pictures in the shapes a game keeps
// (indexed art with runs, gradients and repeated tiles; photo-like 16-bit
// pictures), text-like and random bytes. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/fixtures.h"

// 8-bit indexed art of width x height pixels (width even): a sky gradient
// in bands, filled shapes, a floor of repeated 16 x 16 tiles, a few
// dithered areas and sparse noise. Pixel bytes only, top row first.
bytes art8_pixels(std::uint16_t width, std::uint16_t height, std::uint32_t seed);

// The same kind of picture with 16 colours, two pixels a byte (left pixel
// in the low four bits, as a TIM image keeps them); width a multiple of 4.
bytes art4_pixels(std::uint16_t width, std::uint16_t height, std::uint32_t seed);

// Photo-like colour words: smooth light and colour fields with fine noise.
std::vector<std::uint16_t> photo16_words(std::uint16_t width, std::uint16_t height, std::uint32_t seed);

// A palette of `count` colour words: ramps of a few hues.
std::vector<std::uint16_t> ramp_palette(std::uint32_t count, std::uint32_t seed);

// Whole TIM images of the three kinds.
bytes art8_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);
bytes art4_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);
bytes photo16_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);

// Smooth art with few exact repeats, from generators of their own:
// - a 16-bit gradient between four corner colours with one-step noise;
// - 8-bit art of a smooth field error-diffused onto a ramp palette;
// - 8-bit indices that drift by small steps from their neighbours', into a
//   palette whose colours each lie one step from the last.
bytes gradient16_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);
bytes dither8_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);
bytes steps8_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);

// Text-like bytes: words of a small vocabulary, punctuation, line breaks.
bytes text_bytes(std::size_t size, std::uint32_t seed);

// Uniformly random bytes.
bytes random_bytes(std::size_t size, std::uint32_t seed);

// Flat art with long runs, as menus and item screens are drawn:
// - an 8-bit sheet of 32 x 32 icons on an empty background (flat fills
//   with an outline, a highlight and a shade; some icons repeated, some in
//   another colour; the last rows of the sheet unused);
// - a 4-bit text screen: windows with a frame on a black background,
//   lines of text in an 8 x 12 font with a drop shadow;
// - a 16-bit menu screen: a backdrop in bands of one colour, flat panels
//   with bevelled edges, text and a few icons.
bytes icons8_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);
bytes screen4_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);
bytes menu16_tim(std::uint16_t width, std::uint16_t height, std::uint32_t seed);

// What a data set of the decoder benchmark stands for.
enum class data_kind {
    picture,  // game-like pictures: art with gradients and tiles, photo-like
    flat,     // flat art with long runs: icons, text and menu screens
    text,
    random,
};

// One data set of the decoder benchmark.
struct data_set {
    std::string name;
    bytes data;
    data_kind kind;
};

// The decoder benchmark's data sets, each 64 to 300 KiB: game-like
// pictures first (the ones the targets speak of), then flat art, text and
// random bytes.
std::vector<data_set> benchmark_data_sets();
