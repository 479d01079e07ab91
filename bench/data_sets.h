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

// Text-like bytes: words of a small vocabulary, punctuation, line breaks.
bytes text_bytes(std::size_t size, std::uint32_t seed);

// Uniformly random bytes.
bytes random_bytes(std::size_t size, std::uint32_t seed);

// One data set of the decoder benchmark.
struct data_set {
    std::string name;
    bytes data;
};

// The decoder benchmark's data sets, each 64 to 300 KiB: game-like
// pictures first (the ones the targets speak of), then text and random.
std::vector<data_set> benchmark_data_sets();

// True for the game-like pictures among benchmark_data_sets().
bool is_game_like(const std::string& name);
