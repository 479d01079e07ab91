#include <gtest/gtest.h>

#include <cstring>

#include "unpack/huffman.h"
#include "unpack/plain_decoder.h"
#include "unpack/stream_writer.h"
#include "tools/buffers.h"

namespace {

// Resets the bit reader and loads the first two stream bytes, as every
// packed block starts; returns the position.
std::int32_t prime(byte_span block) {
    pending_bits = 0;
    pending_byte = 0;
    bit_buffer = 0;
    std::int32_t position = 4;
    fetch_bits(16, block, position);
    return position;
}

// Bits consumed since priming, from what the reader has loaded.
std::int64_t consumed(std::int32_t position) { return (position - 6) * 8 - pending_bits; }

// Stream bit `index` of `stream` (from byte 4 of the block), 0 past `size`.
unsigned stream_bit(const bytes& block, std::size_t size, std::uint64_t index) {
    std::uint64_t at = 4 + index / 8;
    if (at >= size) return 0;
    return block[at] >> (7 - index % 8) & 1;
}

// The reason of the latest refusal of read_length_table or
// build_decode_table.
refusal why;

void clear_refusal() {
    reset_refusals();
    ::clear_refusal(why);
}

// ---- fetch_bits

struct fetch_case {
    const char* what;
    std::vector<int> counts;  // successive fetch_bits counts after priming
    std::size_t block_size;   // the span handed in; bytes past it read as zero
};

void PrintTo(const fetch_case& c, std::ostream* os) { *os << c.what; }

const fetch_case fetch_cases[] = {
    {"single bits", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 64},
    {"zero counts change nothing", {0, 3, 0, 0, 5, 0}, 64},
    {"byte-sized and odd counts", {8, 9, 7, 16, 3, 13, 8, 1}, 64},
    {"17 bits, the largest field", {17, 17, 5, 17, 17}, 64},
    {"counts past 16 wrap nothing", {200, 3, 45, 16}, 64},
    {"past the end of a short block", {8, 8, 8, 8, 9, 16, 16}, 7},
    {"a block that ends before the priming bytes", {4, 16, 17}, 5},
};

class FetchBits : public testing::TestWithParam<fetch_case> {};

TEST_P(FetchBits, KeepsTheNextSixteenBitsAndLoadsOnlyWhatItNeeds) {
    const fetch_case& c = GetParam();
    // Known bytes, and more of them past the span that must never be read.
    bytes block(96);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 151 + 77);
    byte_span span{block.data(), c.block_size};

    std::int32_t position = prime(span);
    std::uint64_t bits = 0;
    for (std::size_t step = 0; step <= c.counts.size(); ++step) {
        if (step > 0) {
            fetch_bits(static_cast<std::uint8_t>(c.counts[step - 1]), span, position);
            bits += static_cast<std::uint64_t>(c.counts[step - 1]);
        }
        std::uint32_t expected = 0;
        for (int k = 0; k < 16; ++k) expected = expected << 1 | stream_bit(block, c.block_size, bits + k);
        EXPECT_EQ(bit_buffer, expected) << "after step " << step;
        // One byte per 8 bits consumed, loaded only when one of its bits
        // enters bit_buffer.
        EXPECT_EQ(position, 6 + static_cast<std::int64_t>((bits + 7) / 8)) << "after step " << step;
        EXPECT_EQ(pending_bits, (8 - bits % 8) % 8) << "after step " << step;
        // pending_byte holds the bits that have not entered bit_buffer at its top.
        std::uint32_t rest = 0;
        for (unsigned k = 0; k < pending_bits; ++k) rest |= stream_bit(block, c.block_size, bits + 16 + k) << (7 - k);
        EXPECT_EQ(pending_byte, rest) << "after step " << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FetchBits, testing::ValuesIn(fetch_cases));

TEST(FetchBitsPriming, LoadsBytesFourAndFive) {
    bytes block{9, 0, 0, 0, 0xC3, 0x5A, 0x81, 0xFF};
    byte_span span{block.data(), block.size()};
    std::int32_t position = prime(span);
    EXPECT_EQ(bit_buffer, 0xC35A);
    EXPECT_EQ(position, 6);
    EXPECT_EQ(pending_bits, 0);
    // One bit more loads byte 6 and keeps 7 of its bits pending.
    fetch_bits(1, span, position);
    EXPECT_EQ(position, 7);
    EXPECT_EQ(pending_bits, 7);
    EXPECT_EQ(bit_buffer, 0x86B5);  // bits 2 to 17: 1000 0110 1011 0101
}

// ---- read_length_table

// A whole entry of the code-length code, as the header's loop reads it:
// bits 0-5 the bits of its code and run count, 6-10 the symbol, 11-14 the
// bits of its code, bit 15 set.
constexpr std::uint16_t whole_code_length(int symbol, int code_bits, int all_bits) {
    return static_cast<std::uint16_t>(0x8000 | code_bits << 11 | symbol << 6 | all_bits);
}

struct length_table_case {
    const char* what;
    std::int16_t symbol_count, count_bits, run_index;
    bit_writer bits;
    std::vector<int> lengths;  // expected aux_lengths from index 0 (the rest of the alphabet is 0)
    std::int64_t bits_used;
};

void PrintTo(const length_table_case& c, std::ostream* os) { *os << c.what; }

bit_writer bits_of(std::initializer_list<std::pair<std::uint32_t, int>> fields) {
    bit_writer w;
    for (const auto& field : fields) put_bits(w, field.first, field.second);
    return w;
}

const length_table_case length_table_cases[] = {
    {"110 is length 6 in 3 bits", 19, 5, 3, bits_of({{1, 5}, {0b110, 3}}), {6}, 8},
    {"1110 is length 7 in 4 bits", 19, 5, 3, bits_of({{1, 5}, {0b1110, 4}}), {7}, 9},
    {"111110 is length 9 in 6 bits", 19, 5, 3, bits_of({{1, 5}, {0b111110, 6}}), {9}, 11},
    {"111, nine 1 bits and a 0 is length 16 in 13 bits", 19, 5, 3,
     bits_of({{1, 5}, {0b111, 3}, {0x1FF, 9}, {0, 1}}), {16}, 18},
    {"two lengths read no zero-run field", 19, 5, 3,
     bits_of({{2, 5}, {1, 3}, {1, 3}, {0b11, 2}}), {1, 1}, 11},
    {"a zero run of 3 puts the fourth length at index 6", 19, 5, 3,
     bits_of({{7, 5}, {1, 3}, {2, 3}, {3, 3}, {3, 2}, {3, 3}}), {1, 2, 3, 0, 0, 0, 3}, 19},
    {"a zero run may carry the lengths past the count", 19, 5, 3,
     bits_of({{4, 5}, {1, 3}, {2, 3}, {2, 3}, {3, 2}, {0b111, 3}}), {1, 2, 2}, 16},
    {"a zero run of 0", 19, 5, 3,
     bits_of({{4, 5}, {1, 3}, {2, 3}, {3, 3}, {0, 2}, {3, 3}}), {1, 2, 3, 3}, 19},
    {"a zero run after a count of exactly 3", 19, 5, 3,
     bits_of({{3, 5}, {1, 3}, {2, 3}, {2, 3}, {2, 2}}), {1, 2, 2, 0, 0}, 16},
    {"the distance code has no zero-run field", 16, 4, -1,
     bits_of({{4, 4}, {2, 3}, {2, 3}, {2, 3}, {2, 3}}), {2, 2, 2, 2}, 16},
    {"a length of 20 past the alphabet takes 17 bits, the last one whatever it is", 19, 5, 3,
     bits_of({{20, 5}, {0, 9}, {0, 2}, {0, 48}, {0xFFFF, 16}, {1, 1}}), {}, 81},
    {"15 distance lengths, the most a 4-bit count gives", 16, 4, -1,
     bits_of({{15, 4}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3},
              {4, 3}, {4, 3}, {4, 3}, {4, 3}, {4, 3}}),
     {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 0}, 49},
};

class ReadLengthTable : public testing::TestWithParam<length_table_case> {};

TEST_P(ReadLengthTable, ReadsTheLengthsAndTheirBits) {
    const length_table_case& c = GetParam();
    // Stale lengths everywhere, so that every length the call must set shows.
    std::memset(aux_lengths, 9, sizeof aux_lengths);
    bytes block = packed_block(c.bits);
    block.resize(block.size() + 8, 0);
    byte_span span{block.data(), block.size()};
    std::int32_t position = prime(span);
    clear_refusal();
    ASSERT_TRUE(read_length_table(why, c.symbol_count, c.count_bits, c.run_index, span, position)) << why.text;
    EXPECT_EQ(consumed(position), c.bits_used);
    for (int i = 0; i < c.symbol_count; ++i) {
        int expected = i < static_cast<int>(c.lengths.size()) ? c.lengths[i] : 0;
        EXPECT_EQ(aux_lengths[i], expected) << "length " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLengthTable, testing::ValuesIn(length_table_cases));

TEST(ReadLengthTableCounts, LengthsPastTheAlphabetTakeTheirBitsAndNoPartInTheCode) {
    // 31 lengths for the 19-symbol code: all of 5 bits but index 25, which
    // is 17, more than any code may have; it lies past the alphabet and is
    // stored without harm.
    bit_writer w;
    put_bits(w, 31, 5);
    for (int i = 0; i < 31; ++i) {
        put_small_length(w, i == 25 ? 17 : 5);
        if (i == 2) put_bits(w, 0, 2);  // zero run of 0 after the third length
    }
    bytes block = packed_block(w);
    byte_span span{block.data(), block.size()};
    std::int32_t position = prime(span);
    clear_refusal();
    ASSERT_TRUE(read_length_table(why, 19, 5, 3, span, position)) << why.text;
    EXPECT_EQ(consumed(position), static_cast<std::int64_t>(w.bit_count));
    for (int i = 0; i < 31; ++i) EXPECT_EQ(aux_lengths[i], i == 25 ? 17 : 5) << i;
    // The code is the 19 lengths of 5 only: symbol k owns entries 8k to 8k + 7,
    // each a whole entry of its code's 5 bits and its run count's bits.
    for (int e = 0; e < 256; ++e) {
        const int k = e / 8;
        const int count_bits = k == 1 ? 4 : k == 2 ? 9 : 0;
        EXPECT_EQ(aux_table[e], k < 19 ? whole_code_length(k, 5, 5 + count_bits) : 0) << "entry " << e;
    }
}

// The entries of code-length codes: whole where a symbol's code of at most
// 8 bits and its run count take 1 to 16 bits, else build_decode_table's
// plain values (symbols, tree nodes, 0 where no code reaches).
struct code_length_entry_case {
    const char* what;
    bit_writer bits;  // the code-length code
    std::vector<std::pair<std::uint16_t, std::size_t>> runs;  // the 256 entries, as (value, count)
};

void PrintTo(const code_length_entry_case& c, std::ostream* os) { *os << c.what; }

// Small lengths of the 19 code-length symbols (no zero run after the third).
bit_writer code_length_lengths(const std::vector<int>& lengths) {
    bit_writer w;
    put_bits(w, lengths.size(), 5);
    for (std::size_t k = 0; k < lengths.size(); ++k) {
        put_small_length(w, lengths[k]);
        if (k == 2) put_bits(w, 0, 2);
    }
    return w;
}

const code_length_entry_case code_length_entry_cases[] = {
    {"a single short run takes its 4 count bits alone", bits_of({{0, 5}, {1, 5}}),
     {{whole_code_length(1, 0, 4), 256}}},
    {"a single long run takes its 9 count bits alone", bits_of({{0, 5}, {2, 5}}),
     {{whole_code_length(2, 0, 9), 256}}},
    {"a single length or lone zero takes no bits: plain", bits_of({{0, 5}, {0, 5}}), {{0, 256}}},
    // Symbols 0 to 2 of 2 bits, symbol 3 (length 1) of 2 bits.
    {"2-bit codes: runs with their counts", code_length_lengths({2, 2, 2, 2}),
     {{whole_code_length(0, 2, 2), 64},
      {whole_code_length(1, 2, 6), 64},
      {whole_code_length(2, 2, 11), 64},
      {whole_code_length(3, 2, 2), 64}}},
    // Symbol 2 of 8 bits: its code and count take 17 bits, more than one
    // look at 16 holds; symbol 1 of 8 bits still fits (12).
    {"an 8-bit long run is plain, an 8-bit short run whole", code_length_lengths({1, 8, 8, 2}),
     {{whole_code_length(0, 1, 1), 128},
      {whole_code_length(3, 2, 2), 64},
      {whole_code_length(1, 8, 12), 1},
      {2, 1},
      {0, 62}}},
    // Symbols 0 and 1 of 1 and 2 bits, symbols 3 and 4 of 9 bits: their
    // entry is one tree node, numbered from 19.
    {"codes longer than 8 bits share a tree node", code_length_lengths({1, 2, 0, 9, 9}),
     {{whole_code_length(0, 1, 1), 128}, {whole_code_length(1, 2, 6), 64}, {19, 1}, {0, 63}}},
};

class CodeLengthEntries : public testing::TestWithParam<code_length_entry_case> {};

TEST_P(CodeLengthEntries, AreWholeWhereOneLookAtSixteenBitsTakesTheSymbol) {
    const code_length_entry_case& c = GetParam();
    for (auto& e : aux_table) e = 0x1234;
    bytes block = packed_block(c.bits);
    block.resize(block.size() + 8, 0);
    byte_span span{block.data(), block.size()};
    std::int32_t position = prime(span);
    clear_refusal();
    ASSERT_TRUE(read_length_table(why, 19, 5, 3, span, position)) << why.text;
    std::size_t e = 0;
    for (const auto& run : c.runs) {
        for (std::size_t k = 0; k < run.second; ++k, ++e) {
            ASSERT_LT(e, std::size_t{256});
            ASSERT_EQ(aux_table[e], run.first) << "entry " << e;
        }
    }
    EXPECT_EQ(e, std::size_t{256});
}

INSTANTIATE_TEST_SUITE_P(Cases, CodeLengthEntries, testing::ValuesIn(code_length_entry_cases));

TEST(ReadLengthTableSingle, FillsTheTableWithOneValueAndLeavesTheTree) {
    struct single_case {
        std::int16_t symbol_count, count_bits;
        std::uint32_t value;
    };
    for (single_case c : {single_case{19, 5, 18}, single_case{16, 4, 15}, single_case{16, 4, 0}}) {
        SCOPED_TRACE(c.value);
        std::memset(aux_lengths, 7, sizeof aux_lengths);
        for (auto& e : aux_table) e = 0x1234;
        for (auto& node : left_child) node = 0x0777;
        bit_writer w;
        put_bits(w, 0, c.count_bits);        // count 0 ...
        put_bits(w, c.value, c.count_bits);  // ... single value
        put_bits(w, 0xAAAA, 16);             // what follows
        bytes block = packed_block(w);
        byte_span span{block.data(), block.size()};
        std::int32_t position = prime(span);
        clear_refusal();
        ASSERT_TRUE(read_length_table(why, c.symbol_count, c.count_bits, c.count_bits == 5 ? 3 : -1, span, position));
        EXPECT_EQ(consumed(position), 2 * c.count_bits);
        EXPECT_EQ(bit_buffer, 0xAAAA);
        for (int e = 0; e < 256; ++e) ASSERT_EQ(aux_table[e], c.value) << "entry " << e;
        for (int i = 0; i < c.symbol_count; ++i) EXPECT_EQ(aux_lengths[i], 0) << i;
        EXPECT_EQ(aux_lengths[c.symbol_count], 7);
        for (auto node : left_child) ASSERT_EQ(node, 0x0777);
    }
}

struct length_refusal_case {
    const char* what;
    std::int16_t symbol_count, count_bits, run_index;
    bit_writer bits;
    const char* reason;
};

void PrintTo(const length_refusal_case& c, std::ostream* os) { *os << c.what; }

const length_refusal_case length_refusal_cases[] = {
    {"single value 19 of the 19-symbol code", 19, 5, 3, bits_of({{0, 5}, {19, 5}}),
     "packed block: single value 19 is not below 19"},
    {"single value 31 of the 19-symbol code", 19, 5, 3, bits_of({{0, 5}, {31, 5}}),
     "packed block: single value 31 is not below 19"},
    {"a length of 17", 19, 5, 3, bits_of({{1, 5}, {0b111, 3}, {0x3FF, 10}, {0, 1}}),
     "packed block: code length 17 is over 16"},
    {"a length of 20, the most the field can say", 16, 4, -1, bits_of({{1, 4}, {0b111, 3}, {0x1FFF, 13}, {0, 1}}),
     "packed block: code length 20 is over 16"},
    {"three lengths of 1", 19, 5, 3, bits_of({{3, 5}, {1, 3}, {1, 3}, {1, 3}, {0, 2}}),
     "packed block: code lengths over-subscribe the 19-symbol code"},
    {"lengths 1, 2, 2, 3 of the distance code", 16, 4, -1, bits_of({{4, 4}, {1, 3}, {2, 3}, {2, 3}, {3, 3}}),
     "packed block: code lengths over-subscribe the 16-symbol code"},
};

class ReadLengthTableRefuses : public testing::TestWithParam<length_refusal_case> {};

TEST_P(ReadLengthTableRefuses, WithTheReasonAndLeavesTheTable) {
    const length_refusal_case& c = GetParam();
    for (auto& e : aux_table) e = 0x1234;
    bytes block = packed_block(c.bits);
    byte_span span{block.data(), block.size()};
    std::int32_t position = prime(span);
    clear_refusal();
    EXPECT_FALSE(read_length_table(why, c.symbol_count, c.count_bits, c.run_index, span, position));
    EXPECT_TRUE(is_refused(why));
    EXPECT_STREQ(why.text, c.reason);
    for (int e = 0; e < 256; ++e) ASSERT_EQ(aux_table[e], 0x1234) << "entry " << e;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReadLengthTableRefuses, testing::ValuesIn(length_refusal_cases));

// ---- build_decode_table

// Builds from `lengths` (padded with zeros to `symbol_count`) into a table
// that starts full of 0x1234, so that every entry the build leaves shows.
std::vector<std::uint16_t> build(std::int16_t symbol_count, std::vector<std::uint8_t> lengths,
                                 std::int16_t table_bits, bool expect_ok = true) {
    lengths.resize(static_cast<std::size_t>(symbol_count), 0);
    std::vector<std::uint16_t> table(std::size_t{1} << table_bits, 0x1234);
    clear_refusal();
    EXPECT_EQ(build_decode_table(why, symbol_count, lengths.data(), table_bits, table.data()), expect_ok)
        << why.text;
    return table;
}

// Entry counts: `table` must be `runs` of (value, count) in order.
void expect_runs(const std::vector<std::uint16_t>& table,
                 std::initializer_list<std::pair<std::uint16_t, std::size_t>> runs) {
    std::size_t e = 0;
    for (const auto& run : runs) {
        for (std::size_t k = 0; k < run.second; ++k, ++e) {
            ASSERT_LT(e, table.size());
            ASSERT_EQ(table[e], run.first) << "entry " << e;
        }
    }
    EXPECT_EQ(e, table.size());
}

TEST(BuildDecodeTable, TwoCodesOfOneBitFillHalvesAndClearNothing) {
    expect_runs(build(2, {1, 1}, 8), {{0, 128}, {1, 128}});
}

TEST(BuildDecodeTable, LengthsOneTwoTwo) {
    expect_runs(build(3, {1, 2, 2}, 8), {{0, 128}, {1, 64}, {2, 64}});
}

TEST(BuildDecodeTable, CodesAreHandedOutByLengthThenSymbol) {
    // Symbol order is not length order: symbol 0 has the longest code.
    expect_runs(build(19, {3, 0, 2, 1, 3}, 8), {{3, 128}, {2, 64}, {0, 32}, {4, 32}});
}

TEST(BuildDecodeTable, TwelveBitTableWithTwoThirteenBitCodes) {
    // Lengths 1 to 12 for symbols 0 to 11, and 13 for symbols 12 and 13.
    std::vector<std::uint8_t> lengths;
    for (std::uint8_t length = 1; length <= 12; ++length) lengths.push_back(length);
    lengths.push_back(13);
    lengths.push_back(13);
    std::vector<std::uint16_t> table = build(510, lengths, 12);
    expect_runs(table, {{0, 2048}, {1, 1024}, {2, 512}, {3, 256}, {4, 128}, {5, 64}, {6, 32}, {7, 16},
                        {8, 8}, {9, 4}, {10, 2}, {11, 1}, {510, 1}});
    EXPECT_EQ(left_child[510], 12);
    EXPECT_EQ(right_child[510], 13);
}

TEST(BuildDecodeTable, LongCodesChainThroughTheTree) {
    // Lengths 1 to 15 for the 16 distance symbols, the last two both 15: a
    // complete code. Symbol 7 (8 bits) takes entry 254; entry 255 leads to
    // node 16, and from there each 0 bit ends a code, each 1 bit goes on.
    std::vector<std::uint8_t> lengths;
    for (std::uint8_t length = 1; length <= 15; ++length) lengths.push_back(length);
    lengths.push_back(15);
    std::vector<std::uint16_t> table = build(16, lengths, 8);
    expect_runs(table, {{0, 128}, {1, 64}, {2, 32}, {3, 16}, {4, 8}, {5, 4}, {6, 2}, {7, 1}, {16, 1}});
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(left_child[16 + k], 8 + k) << "node " << 16 + k;
        EXPECT_EQ(right_child[16 + k], 17 + k) << "node " << 16 + k;
    }
    EXPECT_EQ(left_child[22], 14);
    EXPECT_EQ(right_child[22], 15);
}

TEST(BuildDecodeTable, SixteenBitCodesShareTheirNodes) {
    // One code of 1 bit and four of 16 bits: 1000 0000 0000 00xx. Entry
    // 2048 (top 12 bits 1000 0000 0000) leads to node 510; the left path
    // 0, 0 reaches the last node, whose children split on the last bit.
    std::vector<std::uint16_t> table = build(510, {1, 16, 16, 16, 16}, 12);
    expect_runs(table, {{0, 2048}, {510, 1}, {0, 2047}});
    EXPECT_EQ(left_child[510], 511);
    EXPECT_EQ(right_child[510], 0);
    EXPECT_EQ(left_child[511], 512);
    EXPECT_EQ(right_child[511], 0);
    EXPECT_EQ(left_child[512], 513);
    EXPECT_EQ(right_child[512], 514);
    EXPECT_EQ(left_child[513], 1);
    EXPECT_EQ(right_child[513], 2);
    EXPECT_EQ(left_child[514], 3);
    EXPECT_EQ(right_child[514], 4);
}

TEST(BuildDecodeTable, IncompleteCodeLeavesZeroEntries) {
    // Two codes of 2 bits: the other half of the patterns decodes as symbol 0.
    expect_runs(build(19, {0, 0, 0, 0, 0, 2, 2}, 8), {{5, 64}, {6, 64}, {0, 128}});
}

TEST(BuildDecodeTable, NoShortCodeClearsTheWholeTable) {
    // A single code of 10 bits, and no code at all: nothing of the table
    // that was there before is left.
    std::vector<std::uint16_t> table = build(16, {0, 0, 0, 10}, 8);
    expect_runs(table, {{16, 1}, {0, 255}});
    EXPECT_EQ(left_child[16], 17);
    EXPECT_EQ(right_child[16], 0);
    EXPECT_EQ(left_child[17], 3);
    EXPECT_EQ(right_child[17], 0);
    expect_runs(build(510, {}, 12), {{0, 4096}});
}

TEST(BuildDecodeTable, RefusesBeforeWritingAnEntry) {
    struct refusal_case {
        std::int16_t symbol_count, table_bits;
        std::vector<std::uint8_t> lengths;
        const char* reason;
    };
    const refusal_case cases[] = {
        {19, 8, {1, 1, 1}, "packed block: code lengths over-subscribe the 19-symbol code"},
        {510, 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 16, 16},
         "packed block: code lengths over-subscribe the 510-symbol code"},
        {16, 8, {2, 2, 2, 2, 16}, "packed block: code lengths over-subscribe the 16-symbol code"},
        {16, 8, {1, 17}, "packed block: code length 17 is over 16"},
        {510, 12, {1, 2, 3, 200}, "packed block: code length 200 is over 16"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::vector<std::uint16_t> table = build(c.symbol_count, c.lengths, c.table_bits, false);
        EXPECT_TRUE(is_refused(why));
        EXPECT_STREQ(why.text, c.reason);
        expect_runs(table, {{0x1234, table.size()}});
    }
}

// Decodes the left-aligned 16-bit `pattern` through `table` and the tree:
// the entry of its top table_bits bits, then one tree step per further bit.
std::uint16_t decode_pattern(const std::vector<std::uint16_t>& table, int table_bits, int symbol_count,
                             std::uint32_t pattern) {
    std::uint16_t symbol = table[pattern >> (16 - table_bits)];
    for (std::uint32_t mask = 1u << (15 - table_bits); symbol >= symbol_count && mask != 0; mask >>= 1)
        symbol = (pattern & mask) != 0 ? right_child[symbol] : left_child[symbol];
    return symbol;
}

struct code_case {
    const char* what;
    std::int16_t symbol_count, table_bits;
    std::vector<int> lengths;
};

void PrintTo(const code_case& c, std::ostream* os) { *os << c.what; }

std::vector<int> lengths_by_ranges(std::initializer_list<std::pair<int, int>> ranges) {
    // (count, length) pairs in symbol order.
    std::vector<int> lengths;
    for (const auto& range : ranges) lengths.insert(lengths.end(), static_cast<std::size_t>(range.first), range.second);
    return lengths;
}

const code_case code_cases[] = {
    {"a code that fills all 65,536 patterns exactly", 510, 12, lengths_by_ranges({{1, 1}, {255, 9}, {128, 16}})},
    {"lengths 5, 9, 13 and 16 with gaps", 510, 12,
     lengths_by_ranges({{32, 0}, {65, 13}, {16, 5}, {14, 13}, {1, 0}, {128, 13}, {5, 0}, {40, 9}, {209, 16}})},
    {"every length from 1 to 16", 510, 12,
     lengths_by_ranges({{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {1, 6}, {1, 7}, {1, 8}, {1, 9}, {1, 10},
                        {1, 11}, {1, 12}, {1, 13}, {1, 14}, {1, 15}, {2, 16}})},
    {"code-length code with codes of 9 and 10 bits", 19, 8,
     {9, 10, 5, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 2}},
    {"code-length code of one 1-bit and 18 16-bit codes", 19, 8, lengths_by_ranges({{1, 1}, {18, 16}})},
    {"distance code of lengths 2 to 14", 16, 8,
     {2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14}},
};

class BuildDecodeTableCodes : public testing::TestWithParam<code_case> {};

TEST_P(BuildDecodeTableCodes, EveryCodeDecodesToItsSymbol) {
    const code_case& c = GetParam();
    std::vector<std::uint8_t> lengths(c.lengths.begin(), c.lengths.end());
    std::vector<std::uint16_t> table = build(c.symbol_count, lengths, c.table_bits);
    std::vector<int> padded = c.lengths;
    padded.resize(static_cast<std::size_t>(c.symbol_count), 0);
    std::vector<std::uint32_t> codes = canonical_codes(padded);
    for (int symbol = 0; symbol < c.symbol_count; ++symbol) {
        const int length = padded[static_cast<std::size_t>(symbol)];
        if (length == 0) continue;
        // The code followed by any bits: all zeros, and all ones.
        const std::uint32_t pattern = codes[static_cast<std::size_t>(symbol)] << (16 - length);
        const std::uint32_t tail = (1u << (16 - length)) - 1;
        ASSERT_EQ(decode_pattern(table, c.table_bits, c.symbol_count, pattern), symbol) << "length " << length;
        ASSERT_EQ(decode_pattern(table, c.table_bits, c.symbol_count, pattern | tail), symbol) << "length " << length;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, BuildDecodeTableCodes, testing::ValuesIn(code_cases));

}  // namespace
