// What naming a symbol costs in a segment header (header_naming_bits,
// src/pack/block_writer.h), which the cost-driven parse adds to the prices
// of a segment's own passes: for each case of symbol counts, the bits of
// symbols in use and not, worked out by hand from the header's layout
// (format.h) and the code-length code those counts give.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <utility>
#include <vector>

#include "pack/block_writer.h"

namespace {

struct naming_case {
    const char* what;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> symbols;    // symbol, count
    std::vector<std::pair<std::uint32_t, std::uint32_t>> distances;  // distance symbol, count
    std::vector<std::pair<std::uint32_t, std::uint32_t>> symbol_bits;    // symbol, bits expected
    std::vector<std::pair<std::uint32_t, std::uint32_t>> distance_bits;  // distance symbol, bits expected
};

std::vector<std::pair<std::uint32_t, std::uint32_t>> every_literal(std::uint32_t count) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
    for (std::uint32_t s = 0; s < 256; ++s) out.push_back({s, count});
    return out;
}

// Two used symbols, 10 and 100, each a 1-bit code: the lengths sent are a
// run of 10 zeros (short run), a 1, a run of 89 (long run) and a 1. Their
// code-length code: length 1 in 1 bit, the two runs in 2 bits each, one
// zero alone (not held) in 3. So a run of r zeros takes 3r bits below 3, 6
// bits (2 and 4 extra) from 3 to 18, 9 at 19 and 11 (2 and 9 extra) from
// 20; a new length takes 1 bit.
//
// Every literal used as often: all lengths 8, a code-length code of one
// value whose 256 items take no bits. A new symbol makes it a code of
// lengths: 256 items of a bit, 19 lengths of 3 bits in place of its 5-bit
// value, and its own item (2 bits, as the longest of a code of no lengths
// plus one): 310 bits, and the run before it.
const naming_case naming_cases[] = {
    {"two symbols far apart",
     {{10, 5}, {100, 5}},
     {},
     {
         {10, 7},    // its run (6) and length (1) and the 89 after (11), against one run of 100 (11)
         {100, 12},  // the last: its run of 89 (11) and length go
         {0, 1},     // splits the run of 10 into 0 and 9: 1 + 6 against 6
         {9, 1},     // 9 and 0
         {5, 7},     // 5 and 4: two short runs
         {11, 12},   // before the last used one: at least what that one costs
         {99, 12},
         {101, 1},   // after the last: no run, its length
         {103, 7},   // a run of 2 (two zeros alone) and its length
         {509, 12},  // a long run of 408 and its length
     },
     {{0, 0}, {5, 0}, {15, 0}}},
    {"a single distance symbol",
     {{65, 3}, {66, 4}, {300, 1}},
     {{3, 4}},
     {},
     {
         {3, 0},   // a single value: no length of its own
         {0, 8},   // a count and 4 lengths (16 bits) in place of the single value's 8
         {10, 29}, // a count and 11 lengths: 37 bits against 8
     }},
    {"two distance symbols",
     {{65, 3}, {66, 4}, {300, 2}, {301, 1}},
     {{1, 2}, {3, 4}},
     {},
     {
         {1, 3},  // its own 3-bit length
         {3, 3},
         {0, 0},  // its length is sent already (as 0)
         {2, 0},
         {6, 9},  // lengths for symbols 4 to 6
     }},
    {"every literal as often",
     every_literal(100),
     {},
     {
         {0, 0},      // a used one among used ones: nothing changes without it
         {128, 0},
         {255, 2},    // the last used one: its item (2 bits, in a code of no lengths)
         {256, 310},  // the first new one, right after the last used
         {300, 321},  // after a long run of 44 (2 and 9 extra bits)
     },
     {}},
};

void PrintTo(const naming_case& c, std::ostream* os) { *os << c.what; }

class HeaderNaming : public testing::TestWithParam<naming_case> {};

TEST_P(HeaderNaming, BitsOfEachSymbolAsTheHeaderSendsThem) {
    const naming_case& c = GetParam();
    symbol_counts counts{};
    for (const auto& [s, f] : c.symbols) counts.symbols[s] = f;
    for (const auto& [p, f] : c.distances) counts.distances[p] = f;
    std::uint32_t symbol_bits[symbol_count];
    std::uint32_t distance_bits[distance_count];
    header_naming_bits(counts, {12, 8}, symbol_bits, distance_bits);
    for (const auto& [s, bits] : c.symbol_bits) EXPECT_EQ(symbol_bits[s], bits) << "symbol " << s;
    for (const auto& [p, bits] : c.distance_bits) EXPECT_EQ(distance_bits[p], bits) << "distance symbol " << p;
}

INSTANTIATE_TEST_SUITE_P(Cases, HeaderNaming, testing::ValuesIn(naming_cases));

}  // namespace
