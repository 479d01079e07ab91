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
#include "tools/fixtures.h"
#include "tools/packer.h"
#include "unpack/unpack.h"

namespace {

constexpr std::int32_t destination_size = image_buffer_size;  // 307,200
constexpr std::size_t guard_size = 4096;  // past the destination: must stay untouched
constexpr std::uint8_t destination_fill = 0x5A;

// --- Inputs --------------------------------------------------------------------

std::uint32_t draw(std::mt19937& rng) { return static_cast<std::uint32_t>(rng()); }

std::uint8_t random_byte(std::mt19937& rng) { return static_cast<std::uint8_t>(draw(rng) >> 24); }

bytes random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(count);
    for (std::uint8_t& b : out) b = random_byte(rng);
    return out;
}

void append_random(bytes& out, std::size_t count, std::mt19937& rng) {
    for (std::size_t k = 0; k < count; ++k) out.push_back(random_byte(rng));
}

// Appends `count` bytes copied from `back` bytes back, byte by byte (so a
// copy from nearer than its length repeats a pattern, as a match does).
void append_copy(bytes& out, std::size_t back, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) out.push_back(out[out.size() - back]);
}

// Words of a small random vocabulary between spaces and line breaks: many
// matches of many lengths and distances, and literals of one byte range.
bytes text_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> words;
    for (int w = 0; w < 60; ++w) {
        std::string word;
        for (std::uint32_t k = 0, n = 2 + draw(rng) % 9; k < n; ++k) word += static_cast<char>('a' + draw(rng) % 26);
        words.push_back(word);
    }
    bytes out;
    while (out.size() < count) {
        for (char c : words[draw(rng) % words.size()]) out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(draw(rng) % 12 == 0 ? '\n' : ' ');
    }
    out.resize(count);
    return out;
}

// Runs of 1 to 2,000 equal bytes.
bytes run_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < count) out.insert(out.end(), 1 + draw(rng) % 2000, random_byte(rng));
    out.resize(count);
    return out;
}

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

// --- Decoding ------------------------------------------------------------------

// Decodes `block` as the converter does (a destination of 307,200 bytes).
// Fails the test when the block is refused or anything past the decoded
// bytes and the decoder's scratch bytes was written.
bytes unpack(const bytes& block) {
    static std::vector<std::uint8_t> destination(destination_size + guard_size);
    std::fill(destination.begin(), destination.end(), destination_fill);
    const unpack_result result = unpack_block(byte_span{block.data(), block.size()}, destination.data(), destination_size);
    const std::int32_t produced = result.produced;
    EXPECT_GE(produced, 0) << "refused: " << result.why.text;
    if (produced < 0) return {};
    auto rest = destination.begin() + produced;
    auto clean = destination.begin() + std::min(produced + unpack_scratch_bytes, destination_size);
    EXPECT_TRUE(std::all_of(clean, destination.end(), [](std::uint8_t b) { return b == destination_fill; }))
        << "written past the " << produced << " decoded bytes";
    return bytes(destination.begin(), rest);
}

// The block that pack_block(data, options) makes, decoded, equals `data`.
void expect_round_trip(const bytes& data, const pack_options& options) {
    bytes block = pack_block(data, options);
    bytes decoded = unpack(block);
    ASSERT_EQ(decoded.size(), data.size());
    auto difference = std::mismatch(decoded.begin(), decoded.end(), data.begin());
    EXPECT_TRUE(difference.first == decoded.end())
        << "first difference at offset " << (difference.first - decoded.begin());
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

// --- Block layout ------------------------------------------------------------------

TEST(PackedBlockLayout, EmptyInputIsAStreamOfLengthZero) {
    EXPECT_EQ(pack_block({}), (bytes{0, 0, 0, 0}));
    EXPECT_TRUE(pack_stream({}).empty());
}

// A block is the 24-bit stream length with a zero fourth byte, the stream,
// and zero fill to a multiple of 4: for every fill length 0 to 3.
TEST(PackedBlockLayout, StreamLengthStreamAndFill) {
    bool fill_seen[4] = {};
    for (std::size_t count = 1; count <= 40; ++count) {
        bytes data = random_bytes(count, static_cast<std::uint32_t>(100 + count));
        bytes stream = pack_stream(data);
        bytes block = pack_block(data);
        ASSERT_EQ(block.size() % 4, 0u);
        std::size_t fill = block.size() - 4 - stream.size();
        ASSERT_LT(fill, 4u);
        fill_seen[fill] = true;
        EXPECT_EQ(block[0] | block[1] << 8 | block[2] << 16, static_cast<int>(stream.size()));
        EXPECT_EQ(block[3], 0);
        EXPECT_TRUE(std::equal(stream.begin(), stream.end(), block.begin() + 4));
        EXPECT_TRUE(std::all_of(block.end() - static_cast<std::ptrdiff_t>(fill), block.end(),
                                [](std::uint8_t b) { return b == 0; }));
    }
    for (bool seen : fill_seen) EXPECT_TRUE(seen);
}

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

// An 8 KiB window keeps every match within 8,192 bytes (distance symbols 0
// to 13, as an -lh5- stream has them), even where a farther match exists.
TEST(PackedRoundTripCodes, EightKilobyteWindow) {
    std::mt19937 rng(22);
    bytes data;
    append_random(data, 12000, rng);
    append_copy(data, 12000, 12000);  // only 12,000 back: out of the window
    append_copy(data, 8192, 4000);    // the farthest the window allows
    append_copy(data, 700, 3000);
    bytes text = text_bytes(30000, 23);
    data.insert(data.end(), text.begin(), text.end());

    pack_report report;
    pack_options options;
    options.window = 8192;
    options.report = &report;
    expect_round_trip(data, options);
    EXPECT_GT(report.distance_symbols[13], 0u);
    EXPECT_EQ(report.distance_symbols[14], 0u);
    EXPECT_EQ(report.distance_symbols[15], 0u);

    // The stream alone is the block without its stream length and fill.
    bytes stream = pack_stream(data, options);
    bytes block = pack_block(data, options);
    ASSERT_GE(block.size(), stream.size() + 4);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), block.begin() + 4));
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

// --- The cost-driven parse -----------------------------------------------------

// Far copies (distance symbol 15) next to near ones in every segment: a
// segment may give symbol 15 a code only as its single value, so the
// segments that mix them are coded again with near matches only. Far
// matches stay where a segment has nothing else.
TEST(CostParse, SegmentsThatMixFarAndNearMatches) {
    std::mt19937 rng(27);
    bytes data;
    append_random(data, 20000, rng);
    for (std::size_t k = 0; k < 60; ++k) {
        std::size_t far_from = k * 300;
        for (std::size_t i = 0; i < 200; ++i) data.push_back(data[far_from + i]);  // about 20,000 back
        append_random(data, 5, rng);
        append_copy(data, 100, 40);  // 100 back
        append_random(data, 5, rng);
    }
    append_random(data, 3000, rng);
    append_copy(data, 18000, 2000);  // far matches alone: a whole segment of them

    for (std::uint32_t segment_symbols : {4u, 16u, 64u, 16384u}) {
        SCOPED_TRACE(segment_symbols);
        pack_report report;
        pack_options options;
        options.segment_symbols = segment_symbols;
        options.report = &report;
        expect_round_trip(data, options);
        EXPECT_GT(report.distance_symbols[7], 0u);  // 100 back
        if (segment_symbols <= 16) {
            EXPECT_GT(report.distance_symbols[15], 0u);
        } else if (segment_symbols == 16384) {
            EXPECT_EQ(report.distance_symbols[15], 0u);  // one segment, near matches only
        }
    }
}

// The cost-driven parse codes text in at least 5 % fewer bytes than the
// lazy parse (a parse priced without the distances' extra bits, or one
// that never weighs a shorter match against the longest, falls short of
// that), and long runs in fewer bytes.
TEST(CostParse, SmallerThanTheLazyParse) {
    struct sized_case {
        const char* what;
        bytes data;
        double at_most;  // of the lazy parse's size
    };
    const sized_case cases[] = {
        {"text", text_bytes(100000, 29), 0.95},
        {"long runs", run_bytes(100000, 30), 0.999},
    };
    for (const sized_case& c : cases) {
        SCOPED_TRACE(c.what);
        pack_options lazy;
        lazy.cost_parse = false;
        bytes by_cost = pack_block(c.data);
        bytes by_lazy = pack_block(c.data, lazy);
        EXPECT_LE(static_cast<double>(by_cost.size()), c.at_most * static_cast<double>(by_lazy.size()))
            << by_cost.size() << " bytes against the lazy parse's " << by_lazy.size();
        EXPECT_EQ(unpack(by_cost), c.data);
    }
}

}  // namespace
