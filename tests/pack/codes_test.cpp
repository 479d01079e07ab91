// The encoder's codes (src/pack/codes.h): lengths within the limit that
// make a complete code of the fewest bits, and canonical codes as the
// decoder rebuilds them from the lengths alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

#include "pack/codes.h"

namespace {

struct code_case {
    const char* what;
    std::vector<std::uint32_t> frequencies;
    unsigned limit;
};

void PrintTo(const code_case& c, std::ostream* os) { *os << c.what << ", limit " << c.limit; }

std::vector<std::uint32_t> fibonacci(std::size_t count, std::size_t size) {
    std::vector<std::uint32_t> out(size, 0);
    std::uint32_t a = 1, b = 1;
    for (std::size_t s = 0; s < count; ++s) {
        out[s] = a;
        std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    return out;
}

std::vector<std::uint32_t> rising(std::size_t size) {
    std::vector<std::uint32_t> out(size);
    for (std::size_t s = 0; s < size; ++s) out[s] = static_cast<std::uint32_t>(s + 1);
    return out;
}

std::vector<code_case> code_cases() {
    return {
        {"two symbols", {5, 3}, 16},
        {"powers of two", {1, 2, 4, 8}, 16},
        {"powers of two, two bits", {1, 2, 4, 8}, 2},
        {"unused symbols between the used ones", {0, 7, 0, 0, 1, 1, 0, 3}, 2},
        {"equal frequencies", {4, 4, 4, 4, 4}, 16},
        {"Fibonacci, 7 symbols", fibonacci(7, 7), 16},
        {"Fibonacci, 7 symbols", fibonacci(7, 7), 4},
        {"Fibonacci, 7 symbols", fibonacci(7, 7), 3},
        {"Fibonacci, 19 code-length symbols", fibonacci(19, 19), 8},
        {"Fibonacci, 15 of 16 distance symbols", fibonacci(15, 16), 8},
        {"Fibonacci, 30 of 510 symbols", fibonacci(30, 510), 12},
        {"Fibonacci, 30 of 510 symbols", fibonacci(30, 510), 16},
        {"all 510 symbols, rising", rising(510), 12},
        {"all 510 symbols, rising", rising(510), 16},
    };
}

std::uint64_t coded_bits(const std::vector<std::uint32_t>& frequencies, const std::uint8_t* lengths) {
    std::uint64_t bits = 0;
    for (std::size_t s = 0; s < frequencies.size(); ++s) bits += std::uint64_t{frequencies[s]} * lengths[s];
    return bits;
}

// The fewest bits any prefix code of at most `limit` bits gives, by trying
// every assignment of lengths to the used symbols (a few symbols only).
std::uint64_t fewest_bits(const std::vector<std::uint32_t>& frequencies, unsigned limit) {
    std::vector<std::uint32_t> used;
    for (std::uint32_t f : frequencies)
        if (f != 0) used.push_back(f);
    const unsigned deepest = std::min<unsigned>(limit, static_cast<unsigned>(used.size()) - 1);
    std::vector<unsigned> lengths(used.size(), 1);
    std::uint64_t best = UINT64_MAX;
    for (;;) {
        std::uint64_t kraft = 0, bits = 0;  // Kraft sum in units of 2^-16
        for (std::size_t k = 0; k < used.size(); ++k) {
            kraft += std::uint64_t{1} << (16 - lengths[k]);
            bits += std::uint64_t{used[k]} * lengths[k];
        }
        if (kraft <= (std::uint64_t{1} << 16) && bits < best) best = bits;
        std::size_t k = 0;
        while (k < lengths.size() && lengths[k] == deepest) lengths[k++] = 1;
        if (k == lengths.size()) return best;
        ++lengths[k];
    }
}

class Codes : public testing::TestWithParam<code_case> {};

TEST_P(Codes, CompleteWithinTheLimitAndCanonical) {
    const code_case& c = GetParam();
    const std::size_t size = c.frequencies.size();
    huffman_code code;
    make_code(code, c.frequencies.data(), size, c.limit);
    EXPECT_FALSE(code.is_single);

    std::uint64_t kraft = 0;  // in units of 2^-16
    for (std::size_t s = 0; s < size; ++s) {
        EXPECT_LE(code.lengths[s], c.limit) << "symbol " << s;
        EXPECT_EQ(code.lengths[s] == 0, c.frequencies[s] == 0) << "symbol " << s;
        if (code.lengths[s] != 0) kraft += std::uint64_t{1} << (16 - code.lengths[s]);
        // A more frequent symbol never has the longer code.
        for (std::size_t t = 0; t < size; ++t) {
            if (c.frequencies[t] != 0 && c.frequencies[s] > c.frequencies[t]) {
                EXPECT_LE(code.lengths[s], code.lengths[t]) << "symbols " << s << " and " << t;
            }
        }
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << 16) << "not a complete code";

    std::size_t used = 0;
    for (std::uint32_t f : c.frequencies) used += f != 0;
    if (used <= 7) {
        EXPECT_EQ(coded_bits(c.frequencies, code.lengths), fewest_bits(c.frequencies, c.limit));
    }

    // Canonical: taken by length, then by symbol, the codes (aligned to 16
    // bits) follow each other without a gap from 0, so that the decoder
    // gets the same codes from the lengths.
    std::uint32_t next = 0;
    for (unsigned length = 1; length <= 16; ++length) {
        for (std::size_t s = 0; s < size; ++s) {
            if (code.lengths[s] != length) continue;
            EXPECT_EQ(std::uint32_t{code.codes[s]} << (16 - length), next) << "symbol " << s;
            next += std::uint32_t{1} << (16 - length);
        }
    }
    EXPECT_EQ(code.size, size);
    std::size_t sent = size;
    while (c.frequencies[sent - 1] == 0) --sent;
    EXPECT_EQ(sent_length_count(code), sent);
}

INSTANTIATE_TEST_SUITE_P(Cases, Codes, testing::ValuesIn(code_cases()));

// The parse's prices: every symbol counted, the unseen ones with weight 1
// beside 16 f + 1 for the seen ones, as the cost-driven parse weighs them.
std::vector<std::uint32_t> price_weights(std::size_t seen, std::uint32_t seed) {
    std::vector<std::uint32_t> out(510, 1);
    std::uint32_t x = seed;
    for (std::size_t k = 0; k < seen; ++k) {
        x = x * 1103515245u + 12345u;
        out[(x >> 8) % 510] = 16 * (1 + (x >> 16) % 3000) + 1;
    }
    return out;
}

class QuickCodes : public testing::TestWithParam<code_case> {};

// The quick lengths make a complete code within the limit, where every
// symbol has a length and a more frequent one never the longer code; they
// are Huffman's (package-merge's bits) where Huffman's code keeps within
// the limit, and within 5 % of package-merge's bits where it does not (4 %
// with 40 of 510 symbols seen, at the parse's weights).
TEST_P(QuickCodes, CompleteWithinTheLimitAndNearTheFewestBits) {
    const code_case& c = GetParam();
    const std::size_t size = c.frequencies.size();
    std::vector<std::uint8_t> quick(size), exact(size), unlimited(size);
    quick_limited_lengths(c.frequencies.data(), size, c.limit, quick.data());
    limited_lengths(c.frequencies.data(), size, c.limit, exact.data());
    limited_lengths(c.frequencies.data(), size, 16, unlimited.data());
    std::uint64_t kraft = 0;  // in units of 2^-16
    for (std::size_t s = 0; s < size; ++s) {
        EXPECT_LE(quick[s], c.limit) << "symbol " << s;
        EXPECT_EQ(quick[s] == 0, c.frequencies[s] == 0) << "symbol " << s;
        if (quick[s] != 0) kraft += std::uint64_t{1} << (16 - quick[s]);
        for (std::size_t t = 0; t < size; ++t) {
            if (c.frequencies[t] != 0 && c.frequencies[s] > c.frequencies[t]) {
                EXPECT_LE(quick[s], quick[t]) << "symbols " << s << " and " << t;
            }
        }
    }
    EXPECT_EQ(kraft, std::uint64_t{1} << 16) << "not a complete code";
    const std::uint64_t quick_bits = coded_bits(c.frequencies, quick.data());
    const std::uint64_t fewest = coded_bits(c.frequencies, exact.data());
    // Huffman's code, if it is shorter than 16 bits, is the one within 16.
    const unsigned huffman_longest = *std::max_element(unlimited.begin(), unlimited.end());
    const bool huffman_fits = huffman_longest < 16 && huffman_longest <= c.limit;
    if (huffman_fits) {
        EXPECT_EQ(quick_bits, fewest);
    } else {
        EXPECT_GE(quick_bits, fewest);
        EXPECT_LE(static_cast<double>(quick_bits), 1.05 * static_cast<double>(fewest));
    }
}

std::vector<code_case> quick_code_cases() {
    std::vector<code_case> out = code_cases();
    out.push_back({"prices, 40 seen of 510", price_weights(40, 1), 12});
    out.push_back({"prices, 200 seen of 510", price_weights(200, 2), 12});
    out.push_back({"prices, 8 seen of 16 distance symbols",
                   {1, 16 * 900 + 1, 1, 16 * 3 + 1, 1, 1, 16 * 40 + 1, 1, 1, 16 * 7 + 1, 1, 1, 16 * 2 + 1, 1, 17, 1},
                   8});
    return out;
}

INSTANTIATE_TEST_SUITE_P(Cases, QuickCodes, testing::ValuesIn(quick_code_cases()));

// Huffman's lengths node by node, as the two-queue method makes them: the
// used symbols sorted by frequency (ties by symbol), the leaves and the
// joins as two queues, the two lightest fronts joined (a leaf first among
// equals), each node's depth its parent's plus one.
std::vector<std::uint8_t> plain_huffman(const std::vector<std::uint32_t>& frequencies) {
    std::vector<std::uint32_t> used;
    for (std::uint32_t s = 0; s < frequencies.size(); ++s)
        if (frequencies[s] != 0) used.push_back(s);
    std::stable_sort(used.begin(), used.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return frequencies[a] < frequencies[b]; });
    std::vector<std::uint8_t> lengths(frequencies.size(), 0);
    const std::size_t n = used.size();
    if (n < 2) return lengths;
    std::vector<std::uint64_t> weight(2 * n - 1);
    std::vector<std::size_t> parent(2 * n - 1);
    for (std::size_t k = 0; k < n; ++k) weight[k] = frequencies[used[k]];
    std::size_t leaf = 0, join = n;
    for (std::size_t made = n; made < 2 * n - 1; ++made) {
        std::size_t pick[2];
        for (std::size_t& p : pick)
            p = leaf < n && (join == made || weight[leaf] <= weight[join]) ? leaf++ : join++;
        weight[made] = weight[pick[0]] + weight[pick[1]];
        parent[pick[0]] = parent[pick[1]] = made;
    }
    std::vector<unsigned> depth(2 * n - 1, 0);
    for (std::size_t k = 2 * n - 2; k-- > 0;) depth[k] = depth[parent[k]] + 1;
    for (std::size_t k = 0; k < n; ++k) lengths[used[k]] = static_cast<std::uint8_t>(depth[k]);
    return lengths;
}

// Frequencies from a few values (many ties), `zeros` in 8 of them unused.
std::vector<std::uint32_t> few_values(std::size_t size, std::uint32_t values, std::uint32_t zeros, std::uint32_t seed) {
    std::vector<std::uint32_t> out(size);
    std::uint32_t x = seed;
    for (std::uint32_t& f : out) {
        x = x * 1103515245u + 12345u;
        f = (x >> 12) % 8 < zeros ? 0 : 1 + (x >> 16) % values;
    }
    return out;
}

// Frequencies of three bytes (above 65,536) for the first `count` of
// `size` symbols, many of them equal and others equal in their lower bytes
// only, so that an order by one byte at a time must keep each earlier
// order within equal bytes.
std::vector<std::uint32_t> three_byte_frequencies(std::size_t count, std::size_t size) {
    std::vector<std::uint32_t> out(size, 0);
    for (std::size_t s = 0; s < count; ++s)
        out[s] = static_cast<std::uint32_t>(0x10000 * (1 + s % 3) + 0x100 * (s % 5) + s % 7 + 2);
    return out;
}

// The lengths are built a run of equal weights at a time and by levels
// (codes.cpp): they must be the node-by-node lengths, tie for tie, since
// each symbol's own length goes into the stream.
TEST(Codes, HuffmanLengthsAreThoseOfTheNodeByNodeBuild) {
    struct huffman_case {
        const char* what;
        std::vector<std::uint32_t> frequencies;
    };
    std::vector<std::uint32_t> one_seen(510, 1);
    one_seen[300] = 16 * 40 + 1;
    std::vector<std::uint32_t> odd_run(510, 0);
    for (std::size_t s = 0; s < 333; ++s) odd_run[s * 3 / 2] = 1;
    odd_run[7] = 3;
    odd_run[8] = 2;
    odd_run[9] = 2;
    const huffman_case cases[] = {
        {"no symbol", {0, 0, 0}},
        {"one symbol", {0, 9, 0}},
        {"two symbols", {0, 5, 0, 0, 2}},
        {"two equal symbols", {3, 3}},
        {"three equal symbols", {1, 1, 1}},
        {"a leaf equal to the first joins", {1, 1, 2, 2, 2, 4, 4, 8}},
        {"joins equal to the next leaves", {1, 1, 1, 1, 2, 2, 4, 4, 4, 3}},
        {"all 510 symbols equal", std::vector<std::uint32_t>(510, 1)},
        {"all 510 symbols equal, not once", std::vector<std::uint32_t>(510, 7)},
        {"509 unseen and one seen, priced", one_seen},
        {"an odd run used once and a few others", odd_run},
        {"powers of two", {1, 2, 4, 8, 16, 32, 64, 128}},
        {"Fibonacci, 30 of 510 symbols (deeper than the limits)", fibonacci(30, 510)},
        {"all 510 symbols, rising", rising(510)},
        {"prices, 40 seen of 510", price_weights(40, 1)},
        {"prices, 200 seen of 510", price_weights(200, 2)},
        {"prices, 8 seen of 16 distance symbols",
         {1, 16 * 900 + 1, 1, 16 * 3 + 1, 1, 1, 16 * 40 + 1, 1, 1, 16 * 7 + 1, 1, 1, 16 * 2 + 1, 1, 17, 1}},
        {"510 symbols of 2 values, a quarter unused", few_values(510, 2, 2, 3)},
        {"510 symbols of 3 values", few_values(510, 3, 0, 4)},
        {"510 symbols of 5 values, half unused", few_values(510, 5, 4, 5)},
        {"19 symbols of 2 values", few_values(19, 2, 1, 6)},
        {"16 symbols of 4 values", few_values(16, 4, 3, 7)},
        // Beyond a few used symbols (not once) they are ordered byte by
        // byte: one pass, two, three.
        {"510 symbols of 3 values, one byte", few_values(510, 3, 1, 8)},
        {"300 seen of 510, two bytes, equal low bytes", price_weights(300, 9)},
        {"300 of 510, three bytes", three_byte_frequencies(300, 510)},
        {"64 of 510, three bytes (the most sorted as keys)", three_byte_frequencies(64, 510)},
        {"65 of 510, three bytes (the fewest sorted by bytes)", three_byte_frequencies(65, 510)},
    };
    for (const huffman_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<std::uint8_t> expected = plain_huffman(c.frequencies);
        std::vector<std::uint8_t> lengths(c.frequencies.size(), 0xEE);
        const unsigned longest_length = huffman_lengths(c.frequencies.data(), c.frequencies.size(), lengths.data());
        EXPECT_EQ(lengths, expected);
        EXPECT_EQ(longest_length, *std::max_element(expected.begin(), expected.end()));
    }
}

// A code of at most one used symbol is sent as a single value: no lengths.
TEST(Codes, OneUsedSymbolOrNoneIsASingleValue) {
    struct single_case {
        std::vector<std::uint32_t> frequencies;
        std::uint32_t single;
    };
    const single_case cases[] = {
        {{0, 0, 0, 9, 0}, 3},
        {{1, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 15},
        {{0, 0, 0}, 0},
    };
    for (const single_case& c : cases) {
        huffman_code code;
        make_code(code, c.frequencies.data(), c.frequencies.size(), 16);
        EXPECT_TRUE(code.is_single);
        EXPECT_EQ(code.single, c.single);
        EXPECT_EQ(sent_length_count(code), 0u);
        EXPECT_EQ(longest(code), 0u);
    }
}

}  // namespace
