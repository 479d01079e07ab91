// The encoder's symbols: what a parse hands to the segment writer (a
// literal, or a match with its distance), the alphabets they come from,
// and their frequency tally, which both the codes of a segment and the
// cost-driven parse's prices are made from. Internal to src/pack/.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "unpack/format.h"

constexpr std::uint32_t max_window = window_size;      // 32,768
constexpr std::uint32_t max_segment_symbols = 65535;  // the 16-bit segment size
constexpr std::uint32_t min_match = 3;
// Distance values below 16,384 (1 to 16,384 bytes back) have distance
// symbols 0 to 14, which the 4-bit count of the distance code can give
// lengths to.
constexpr std::uint32_t near_window = 16384;
constexpr std::uint32_t far_symbol = 15;

constexpr std::size_t symbol_count = literal_symbols;          // 510
constexpr std::size_t code_length_count = code_length_symbols;  // 19
constexpr std::size_t distance_count = distance_symbols;        // 16

// A literal (symbol below 256) or a match (length symbol with its distance
// value: the match copies from distance + 1 bytes back).
struct token {
    std::uint16_t symbol;
    std::uint16_t distance;
};

inline std::uint32_t distance_symbol(std::uint32_t distance) {
    return static_cast<std::uint32_t>(std::bit_width(distance));  // 0, 1, 2-3, 4-7, ...
}

// How often each literal/length symbol and each distance symbol occurs.
struct symbol_counts {
    std::uint32_t symbols[symbol_count];
    std::uint32_t distances[distance_count];
};

inline void count_token(symbol_counts& counts, const token& t) {
    ++counts.symbols[t.symbol];
    if (t.symbol >= first_match_symbol) ++counts.distances[distance_symbol(t.distance)];
}
