// Round trips through the test encoder and the packed block decoder: every
// block the encoder makes must decode to exactly the bytes it was made from.
// Where a case exists to exercise one feature of the stream (a distance
// symbol, a long code, a zero run), the encoder's report confirms that the
// stream really contains it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "common/shared.h"
#include "pack/round_trip.h"
#include "tools/fixtures.h"
#include "tools/packer.h"
#include "unpack/unpack.h"

namespace {

// --- Inputs --------------------------------------------------------------------

// Random bytes in which output offset 32,768 (where the decoder's window is
// flushed) falls inside a 400-byte repeat: the matches covering it cross
// the flush.
bytes flush_crossing_bytes() {
    std::mt19937 rng(17);
    bytes out;
    append_random(out, 32700, rng);
    append_copy(out, 5000, 400);
    append_random(out, 100, rng);
    return out;
}

// --- Round trips of plain inputs -------------------------------------------------

struct roundtrip_case {
    const char* what;
    bytes data;
    std::uint32_t segment_symbols = 16384;
    bool find_matches = true;
    std::uint32_t segments_at_least = 1;  // the stream really has that many segments
};

void PrintTo(const roundtrip_case& c, std::ostream* os) { *os << c.what; }

std::vector<roundtrip_case> roundtrip_cases() {
    return {
        {"empty input", {}, 16384, true, 0},
        {"one byte", {0x41}},
        {"two bytes", {0x00, 0xFF}},
        {"three different bytes", {0x01, 0x80, 0xFE}},
        {"three equal bytes", {0x07, 0x07, 0x07}},
        {"five equal bytes: a literal and the shortest match", {0x61, 0x61, 0x61, 0x61, 0x61}},
        {"random 1,000 bytes", random_bytes(1000, 1)},
        {"random bytes filling the destination", random_bytes(307200, 2)},
        {"text", text_bytes(100000, 3)},
        {"one value filling the destination", bytes(307200, 0xC3)},
        {"zeros filling the destination", bytes(307200, 0x00)},
        {"random, exactly one window", random_bytes(32768, 4)},
        {"text, exactly one window", text_bytes(32768, 5)},
        {"random, one window and one byte", random_bytes(32769, 6)},
        {"one value, one window and one byte", bytes(32769, 0x11)},
        {"matches across the window flush", flush_crossing_bytes()},
        {"long runs", run_bytes(250000, 7)},
        {"several segments", text_bytes(60000, 8), 100, true, 50},
        {"one symbol per segment", text_bytes(700, 9), 1, true, 200},
        {"literals only", text_bytes(50000, 10), 16384, false},
        {"random literals only, short segments", random_bytes(20000, 11), 1000, false, 20},
    };
}

class PackedRoundTrip : public testing::TestWithParam<roundtrip_case> {};

TEST_P(PackedRoundTrip, DecodesToTheInput) {
    const roundtrip_case& c = GetParam();
    for (int how = 0; how < 4; ++how) {
        const bool cost_parse = (how & 1) == 0;
        const bool table_codes = (how & 2) == 0;
        SCOPED_TRACE(std::string(cost_parse ? "cost-driven parse" : "lazy parse") +
                     (table_codes ? ", table-wide codes" : ", codes of up to 16 bits"));
        pack_report report;
        pack_options options;
        options.segment_symbols = c.segment_symbols;
        options.find_matches = c.find_matches;
        options.cost_parse = cost_parse;
        options.table_codes = table_codes;
        options.report = &report;
        expect_round_trip(c.data, options);
        EXPECT_GE(report.segments, c.segments_at_least);
    }
}

// "random 1,000 bytes" runs as Cases/PackedRoundTrip.DecodesToTheInput/random_1000_bytes.
std::string case_name(const testing::TestParamInfo<roundtrip_case>& info) {
    std::string name;
    for (const char* c = info.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        else if (*c == ' ' && !name.empty() && name.back() != '_') name += '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, PackedRoundTrip, testing::ValuesIn(roundtrip_cases()), case_name);

// --- Streams that must contain particular codes ----------------------------------

// Every distance symbol 0 to 15, and matches of 3 and 256 bytes. Symbol 15
// (16,385 to 32,768 bytes back) has a code only as the single value of a
// segment's distance code, so the far copy gets segments of its own. The
// lazy parse takes the 3-byte match between random bytes, which costs more
// than its three literals, so the cost-driven parse would not.
TEST(PackedRoundTripCodes, EveryDistanceSymbolAndTheShortestAndLongestMatch) {
    std::mt19937 rng(21);
    bytes data;
    append_random(data, 20000, rng);
    append_copy(data, 20000, 8192);  // 20,000 back: distance symbol 15, 256-byte matches
    append_random(data, 16, rng);
    append_copy(data, 1, 10);  // 1 back: distance symbol 0
    for (std::size_t p = 1; p <= 14; ++p) {
        append_random(data, 16, rng);
        append_copy(data, std::size_t{1} << p, 12);  // 2^p back: distance symbol p
    }
    append_random(data, 16, rng);
    append_copy(data, 100, 3);  // a 3-byte match between random bytes
    append_random(data, 16, rng);

    pack_report report;
    pack_options options;
    options.segment_symbols = 16;
    options.cost_parse = false;
    options.report = &report;
    expect_round_trip(data, options);
    for (std::size_t p = 0; p < 16; ++p) EXPECT_GT(report.distance_symbols[p], 0u) << "distance symbol " << p;
    EXPECT_GT(report.match_lengths[3], 0u);
    EXPECT_GT(report.match_lengths[256], 0u);
}

// Symbol frequencies in Fibonacci proportions would give a Huffman code 20
// and more bits deep; the lengths are limited to 16, so the decoder walks
// its tree for codes of 13 to 16 bits.
TEST(PackedRoundTripCodes, LiteralCodesOfSixteenBits) {
    std::mt19937 rng(24);
    bytes data;
    std::uint32_t a = 1, b = 1;
    for (std::uint8_t value = 0; value < 25; ++value) {
        data.insert(data.end(), a, static_cast<std::uint8_t>(value * 7));
        std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(data.begin(), data.end(), rng);

    pack_report report;
    pack_options options;
    options.find_matches = false;
    options.segment_symbols = 65535;
    options.table_codes = false;
    options.report = &report;
    expect_round_trip(data, options);
    EXPECT_EQ(report.longest_symbol_code, 16u);
}

// Distance symbols in Fibonacci proportions (the most matches 8,193 to
// 16,384 bytes back, the fewest 1 back) give a distance code longer than
// the 8-bit table, so the decoder walks its tree for distances.
TEST(PackedRoundTripCodes, DistanceCodesLongerThanTheTable) {
    std::mt19937 rng(25);
    std::vector<std::size_t> plan;  // one distance symbol per match
    std::size_t a = 1, b = 1;
    for (std::size_t p = 0; p < 15; ++p) {
        plan.insert(plan.end(), a, p);
        std::size_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(plan.begin(), plan.end(), rng);
    bytes data;
    append_random(data, 16384, rng);
    for (std::size_t p : plan) {
        std::size_t back = p == 0 ? 1 : (std::size_t{1} << (p - 1)) + 1 + draw(rng) % (std::size_t{1} << (p - 1));
        append_copy(data, back, 4);
        append_random(data, 2, rng);
    }

    pack_report report;
    pack_options options;
    options.table_codes = false;
    options.report = &report;
    expect_round_trip(data, options);
    EXPECT_GT(report.longest_distance_code, 8u);
}

// The literal/length lengths hold zero runs of each kind: one zero
// (code-length symbol 0), 3 to 18 (symbol 1), 20 and more (symbol 2), and
// 19 (a single zero, then a run of 18).
TEST(PackedRoundTripCodes, ZeroRunsOfEachKind) {
    const std::uint8_t values[] = {0, 2, 5, 10, 30, 200};  // gaps of 1, 2, 4, 19, 169 zeros
    std::mt19937 rng(26);
    bytes data(5000);
    for (std::uint8_t& v : data) v = values[draw(rng) % 6];

    pack_report report;
    pack_options options;
    options.find_matches = false;
    options.report = &report;
    expect_round_trip(data, options);
    EXPECT_GT(report.code_length_symbols[0], 0u);
    EXPECT_GT(report.code_length_symbols[1], 0u);
    EXPECT_GT(report.code_length_symbols[2], 0u);
}

}  // namespace
