// unpack_block (the fast decoder) against unpack_block_reference (the plain
// one, one field at a time): on every block both must give the same
// result, the same refusal and the same output bytes, and neither may
// write past the destination or, beyond its scratch bytes, past the output.
// The blocks are made to reach the fast decoder's own edge cases: word
// copies at every short distance and at the window's end, sources before
// the window's start, codes longer than the tables, free patterns of
// incomplete codes, the word refill near the block's end, and the end rule
// wherever the last byte falls; then thousands of randomly mutated blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "common/shared.h"
#include "tools/packer.h"
#include "unpack/plain_decoder.h"
#include "unpack/stream_writer.h"
#include "unpack/unpack.h"
#include "tools/buffers.h"

namespace {

constexpr std::size_t guard_size = 64;
constexpr std::uint8_t destination_fill = 0xA5;

using decoder = unpack_result (*)(byte_span, std::uint8_t*, std::int32_t);

struct outcome {
    std::int32_t result;
    std::string refusal;
    bytes destination;  // all of it, guard zone included
};

// One decoder on the first `span_size` bytes of `block`. The refusal is
// its reason as given, empty unless refused (the caller prints the reason).
outcome run(decoder decode, const bytes& block, std::size_t span_size, std::int32_t destination_size) {
    bytes destination(static_cast<std::size_t>(destination_size) + guard_size, destination_fill);
    const byte_span span{block.data(), std::min(span_size, block.size())};
    const unpack_result r = decode(span, destination.data(), destination_size);
    outcome o{r.produced, r.why.text, {}};
    o.destination = std::move(destination);
    return o;
}

std::string first_difference(const bytes& a, const bytes& b) {
    auto at = std::mismatch(a.begin(), a.end(), b.begin());
    return "first difference at byte " + std::to_string(at.first - a.begin());
}

// Both decoders on the same block, the fast one in each of its builds (see
// unpack_use_bmi2; where the processor has no BMI2 both runs take the
// portable one); also checks the guard zones.
testing::AssertionResult same_outcome(const bytes& block, std::size_t span_size = SIZE_MAX,
                                      std::int32_t destination_size = image_buffer_size) {
    const outcome plain = run(unpack_block_reference, block, span_size, destination_size);
    for (const bool bmi2 : {true, false}) {
        unpack_use_bmi2(bmi2);
        const outcome fast = run(unpack_block, block, span_size, destination_size);
        unpack_use_bmi2(true);
        const char* build = bmi2 ? "BMI2 build: " : "portable build: ";
        if (fast.result != plain.result || fast.refusal != plain.refusal)
            return testing::AssertionFailure() << build << "fast " << fast.result << " \"" << fast.refusal
                                               << "\", plain " << plain.result << " \"" << plain.refusal << "\"";
        // The output; past it the plain decoder writes nothing, the fast one
        // at most its scratch bytes. A refused block's bytes are not used.
        const std::size_t output = plain.result > 0 ? static_cast<std::size_t>(plain.result) : 0;
        if (plain.result >= 0 &&
            !std::equal(fast.destination.begin(), fast.destination.begin() + static_cast<std::ptrdiff_t>(output),
                        plain.destination.begin()))
            return testing::AssertionFailure() << build << "output: "
                                               << first_difference(fast.destination, plain.destination);
        for (std::size_t k = output; plain.result >= 0 && k < static_cast<std::size_t>(destination_size); ++k)
            if (plain.destination[k] != destination_fill ||
                (k >= output + unpack_scratch_bytes && fast.destination[k] != destination_fill))
                return testing::AssertionFailure() << build << "wrote byte " << k << " past the output";
        for (std::size_t k = static_cast<std::size_t>(destination_size); k < fast.destination.size(); ++k)
            if (fast.destination[k] != destination_fill)
                return testing::AssertionFailure() << build << "wrote past the destination";
        if ((fast.refusal.empty()) != (fast.result >= 0))
            return testing::AssertionFailure() << build << "result " << fast.result << " with refusal \""
                                               << fast.refusal << "\"";
    }
    return testing::AssertionSuccess();
}

// The fast decoder's output, for checks against a plain model.
bytes fast_output(const bytes& block) {
    const outcome o = run(unpack_block, block, SIZE_MAX, image_buffer_size);
    if (o.result <= 0) return {};
    return bytes(o.destination.begin(), o.destination.begin() + o.result);
}

// ---- Inputs

bytes random_data(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(count);
    for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(rng() >> 24);
    return out;
}

// Rows of a picture: runs, gradients, a repeated tile, specks.
bytes picture_data(std::size_t width, std::size_t rows, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    for (std::size_t y = 0; y < rows; ++y)
        for (std::size_t x = 0; x < width; ++x) {
            std::uint8_t v = static_cast<std::uint8_t>(y / 4);
            if (x > width / 3 && x < width / 2) v = static_cast<std::uint8_t>(x / 8 + y % 3);
            if (y > rows / 2) v = static_cast<std::uint8_t>((x % 13) * 3 + (y % 7));
            if (rng() % 50 == 0) v = static_cast<std::uint8_t>(rng());
            out.push_back(v);
        }
    return out;
}

// Short patterns repeated: matches at every distance from 1 to `periods`.
bytes pattern_data(std::size_t periods, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    for (std::size_t period = 1; period <= periods; ++period)
        for (std::size_t length : {3u, 7u, 16u, 17u, 40u, 255u, 256u, 600u}) {
            bytes unit(period);
            for (std::uint8_t& b : unit) b = static_cast<std::uint8_t>(rng());
            for (std::size_t k = 0; k < length + period; ++k) out.push_back(unit[k % period]);
            out.push_back(static_cast<std::uint8_t>(rng()));
        }
    return out;
}

bytes text_data(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    static const char* const words[] = {"the ", "castle ", "of ", "a ", "dragon ", "sleeps ", "under ", "gold, ",
                                        "and ", "night. ", "\n", "She ", "walks ", "to ", "tower "};
    bytes out;
    while (out.size() < count) {
        const char* w = words[rng() % 15];
        out.insert(out.end(), w, w + std::strlen(w));
    }
    out.resize(count);
    return out;
}

// Symbols in Fibonacci proportions: a Huffman code limited to 16 bits.
bytes skewed_literals(std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    std::uint32_t a = 1, b = 1;
    for (std::uint8_t value = 0; value < 25; ++value) {
        out.insert(out.end(), a, static_cast<std::uint8_t>(value * 7 + 1));
        const std::uint32_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(out.begin(), out.end(), rng);
    return out;
}

// Matches whose distance symbols come in Fibonacci proportions: a
// distance code longer than the 8-bit table.
bytes skewed_distances(std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<std::size_t> plan;
    std::size_t a = 1, b = 1;
    for (std::size_t p = 0; p < 15; ++p) {
        plan.insert(plan.end(), a, p);
        const std::size_t next = a + b;
        a = b;
        b = next;
    }
    std::shuffle(plan.begin(), plan.end(), rng);
    bytes out = random_data(16384, seed + 1);
    for (std::size_t p : plan) {
        const std::size_t back = p == 0 ? 1 : (std::size_t{1} << (p - 1)) + 1 + rng() % (std::size_t{1} << (p - 1));
        for (int k = 0; k < 4; ++k) out.push_back(out[out.size() - back]);
        out.push_back(static_cast<std::uint8_t>(rng()));
        out.push_back(static_cast<std::uint8_t>(rng()));
    }
    return out;
}

// Random bytes, then the same bytes again 30,000 back: matches with
// distance symbol 15, whose sources lie in the window before after a flush.
bytes far_repeat_data(std::uint32_t seed) {
    bytes out = random_data(30000, seed);
    for (std::size_t k = 0; k < 30000; ++k) out.push_back(out[k]);
    return out;
}

struct encoder_case {
    const char* what;
    bytes data;
    pack_options options;
};

pack_options with_window(std::uint32_t window) {
    pack_options o;
    o.window = window;
    return o;
}

pack_options with_segments(std::uint32_t symbols) {
    pack_options o;
    o.segment_symbols = symbols;
    return o;
}

pack_options literals_only(std::uint32_t symbols = 65535) {
    pack_options o;
    o.find_matches = false;
    o.segment_symbols = symbols;
    return o;
}

std::vector<encoder_case> encoder_cases() {
    bytes one_run(307200, 0x33);
    bytes too_long(307201, 0x44);
    bytes long_picture = picture_data(640, 480, 7);  // passes the destination
    return {
        {"empty", {}, {}},
        {"one byte", {0x41}, {}},
        {"random, 1,000 bytes", random_data(1000, 1), {}},
        {"random, 70,000 bytes", random_data(70000, 2), {}},
        {"a picture", picture_data(320, 200, 3), {}},
        {"a picture, 8 KiB window", picture_data(320, 200, 4), with_window(8192)},
        {"a picture, segments of 7 symbols", picture_data(200, 60, 5), with_segments(7)},
        {"a picture, segments of 1 symbol", picture_data(64, 20, 6), with_segments(1)},
        {"a picture larger than the destination", long_picture, {}},
        {"patterns at distances 1 to 40", pattern_data(40, 8), {}},
        {"patterns, segments of 300 symbols", pattern_data(20, 9), with_segments(300)},
        {"text", text_data(100000, 10), {}},
        {"text, 8 KiB window", text_data(50000, 11), with_window(8192)},
        {"literals only", random_data(5000, 12), literals_only(1000)},
        {"literal codes of 16 bits", skewed_literals(13), literals_only()},
        {"distance codes longer than 8 bits", skewed_distances(14), {}},
        {"one run filling the destination", one_run, {}},
        {"one run a byte past the destination", too_long, {}},
        {"far matches, sources in the window before", far_repeat_data(16), {}},
    };
}

// Each case with codes as wide as the tables and with codes of up to 16
// bits, which the decoders walk their trees for.
TEST(FastDecoderAgrees, OnEncoderBlocks) {
    for (const encoder_case& c : encoder_cases()) {
        for (bool table_codes : {true, false}) {
            SCOPED_TRACE(std::string(c.what) + (table_codes ? ", table-wide codes" : ", codes of up to 16 bits"));
            pack_options options = c.options;
            options.table_codes = table_codes;
            const bytes block = pack_block(c.data, options);
            EXPECT_TRUE(same_outcome(block));
            if (c.data.size() <= static_cast<std::size_t>(image_buffer_size)) {
                EXPECT_TRUE(fast_output(block) == c.data);
            }
        }
    }
}

// Literal-heavy segments of 4,096 symbols or more (or without an end) have
// entries that hold two literals where both codes fit in the table's 12
// bits. Two 1-bit literals make every entry a pair, so a segment of an odd
// number of symbols ends inside a pair (its first literal the segment's
// last symbol); a few skewed bytes give codes of many lengths, some pairs
// fitting and some not, and with matches on, literals among matches.
TEST(FastDecoderAgrees, OnLiteralPairs) {
    bytes two_bytes(30000);
    std::mt19937 rng(31);
    for (std::uint8_t& b : two_bytes) b = (rng() & 1) != 0 ? 'a' : 'b';
    bytes skewed;  // byte k about twice as often as byte k + 1
    for (std::size_t k = 0; k < 40000; ++k) {
        std::uint8_t v = 0;
        while (v < 30 && (rng() & 1) != 0) ++v;
        skewed.push_back(static_cast<std::uint8_t>(v * 5));
    }
    const bytes mostly_literals = picture_data(320, 120, 32);
    struct pair_case {
        const char* what;
        const bytes& data;
        bool matches;
    };
    const pair_case cases[] = {
        {"two 1-bit literals", two_bytes, false},
        {"skewed bytes, literals only", skewed, false},
        {"skewed bytes with matches", skewed, true},
        {"a picture with matches", mostly_literals, true},
    };
    for (const pair_case& c : cases)
        for (const std::uint32_t symbols : {4095u, 4096u, 4097u, 5001u, 65535u}) {
            SCOPED_TRACE(std::string(c.what) + ", segments of " + std::to_string(symbols) + " symbols");
            pack_options options = literals_only(symbols);
            options.find_matches = c.matches;
            const bytes block = pack_block(c.data, options);
            EXPECT_TRUE(same_outcome(block));
            EXPECT_TRUE(fast_output(block) == c.data);
        }
}

// The fast loop takes one of three kinds of step in a segment, by its
// codes: literals on a branch of their own before the next lookup (in
// literal runs: random bytes), literals on a branch after it (few
// literals: text, long repeats), and literals and matches the same way
// (about as many of each: the picture's noisy rows). Pieces of each kind
// one after another, in segments of several sizes, switch the kind from
// segment to segment and within a run of the encoder's segments; with
// destinations that end within the pieces, near the fast loop's room.
TEST(FastDecoderAgrees, OnSegmentsOfEachStepKind) {
    bytes mixed;
    const bytes pieces[] = {text_data(20000, 41), random_data(6000, 42), picture_data(160, 60, 43),
                            pattern_data(6, 44), text_data(9000, 45), random_data(3000, 46)};
    for (const bytes& piece : pieces) mixed.insert(mixed.end(), piece.begin(), piece.end());
    for (const std::uint32_t symbols : {65u, 300u, 1000u, 4096u, 65535u}) {
        SCOPED_TRACE("segments of " + std::to_string(symbols) + " symbols");
        const bytes block = pack_block(mixed, with_segments(symbols));
        EXPECT_TRUE(same_outcome(block));
        EXPECT_TRUE(fast_output(block) == mixed);
        for (const std::int32_t size : {20000, 20300, 26000, 35600, 40001})
            EXPECT_TRUE(same_outcome(block, SIZE_MAX, size)) << "destination of " << size;
    }
}

TEST(FastDecoderAgrees, OnLongCodes) {
    // The inputs really hold codes longer than the tables.
    pack_report report;
    pack_options options = literals_only();
    options.table_codes = false;
    options.report = &report;
    bytes block = pack_block(skewed_literals(21), options);
    EXPECT_GT(report.longest_symbol_code, 12u);
    EXPECT_TRUE(same_outcome(block));

    pack_options distance_options;
    distance_options.table_codes = false;
    distance_options.report = &report;
    block = pack_block(skewed_distances(22), distance_options);
    EXPECT_GT(report.longest_distance_code, 8u);
    EXPECT_TRUE(same_outcome(block));
}

// Five common bytes, one in 2, 4, 8, 16 and 32, whose codes of 1 to 5 bits
// leave 1/32 of the code space, and one byte in 32 one of 250 rare ones,
// each 1/8,000 of the bytes: those get codes of 13 bits, longer than the
// 12-bit table, thousands of them.
bytes rare_literals(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out(count);
    for (std::uint8_t& b : out) {
        const std::uint32_t r = rng() % 32;
        b = static_cast<std::uint8_t>(r < 16 ? 0 : r < 24 ? 1 : r < 28 ? 2 : r < 30 ? 3 : r < 31 ? 4 : 5 + rng() % 250);
    }
    return out;
}

// Codes longer than the tables (literal/length codes of 13 to 16 bits,
// distance codes of 9 to 16) are walked in the fast loop, not one careful
// step each: of the 4,700 rare bytes' codes, far fewer than one in eight
// takes a careful step (those are the segments' headers and the ends of
// the fast loop's runs), in each build; and with distance codes longer
// than 8 bits as well, both decoders give the same bytes.
TEST(FastDecoderAgrees, LongCodesStayInTheFastLoop) {
    pack_report report;
    pack_options literal_options = literals_only();
    literal_options.table_codes = false;
    literal_options.report = &report;
    const bytes rare = rare_literals(150000, 23);
    const auto rare_bytes =
        static_cast<std::uint64_t>(std::count_if(rare.begin(), rare.end(), [](std::uint8_t b) { return b >= 5; }));
    const bytes literal_block = pack_block(rare, literal_options);
    ASSERT_GT(report.longest_symbol_code, 12u);
    pack_options distance_options;
    distance_options.table_codes = false;
    distance_options.report = &report;
    const bytes distance_block = pack_block(skewed_distances(24), distance_options);
    ASSERT_GT(report.longest_distance_code, 8u);
    EXPECT_TRUE(same_outcome(distance_block));
    EXPECT_TRUE(same_outcome(literal_block));
    for (const bool bmi2 : {true, false}) {
        unpack_use_bmi2(bmi2);
        bytes destination(image_buffer_size + unpack_scratch_bytes);
        const std::uint64_t before = unpack_careful_steps();
        const unpack_result r = unpack_block(byte_span{literal_block.data(), literal_block.size()},
                                             destination.data(), image_buffer_size);
        const std::uint64_t steps = unpack_careful_steps() - before;
        unpack_use_bmi2(true);
        EXPECT_EQ(r.produced, 150000);
        EXPECT_LT(steps, rare_bytes / 8) << (bmi2 ? "BMI2 build, " : "portable build, ") << rare_bytes
                                         << " rare bytes";
    }
}

// With table-wide codes (the encoder's default) the skewed inputs that get
// codes longer than the tables otherwise get none: every code is one
// lookup, and both decoders still agree on them.
TEST(FastDecoderAgrees, TableWideCodesOnSkewedInputs) {
    struct skewed_case {
        const char* what;
        bytes data;
        pack_options options;
    };
    const skewed_case cases[] = {
        {"skewed literals", skewed_literals(23), literals_only()},
        {"skewed distances", skewed_distances(24), {}},
    };
    for (const skewed_case& c : cases) {
        SCOPED_TRACE(c.what);
        pack_report wide, table;
        pack_options options = c.options;
        options.table_codes = false;
        options.report = &wide;
        pack_block(c.data, options);
        options.table_codes = true;
        options.report = &table;
        const bytes block = pack_block(c.data, options);
        // Without table-wide codes the input does get longer codes.
        EXPECT_TRUE(wide.longest_symbol_code > 12u || wide.longest_distance_code > 8u);
        EXPECT_LE(table.longest_symbol_code, 12u);
        EXPECT_LE(table.longest_distance_code, 8u);
        EXPECT_LE(table.longest_code_length_code, 8u);
        EXPECT_TRUE(same_outcome(block));
        EXPECT_TRUE(fast_output(block) == c.data);
    }
}

// ---- Hand-built streams for what the encoder does not make

// A segment header with identity codes and then `items`.
void put_identity_segment(bit_writer& w, const std::vector<lz_item>& items) {
    put_identity_header(w, static_cast<std::uint16_t>(items.size()));
    put_items(w, identity_codes(), items);
}

bytes expanded(const std::vector<lz_item>& items) {
    bytes out;
    expand_items(out, items);
    return out;
}

// Every match length from 3 to 40 (and 250 to 256) at every distance value
// from 0 to 40, after `history` bytes: word copies at each overlap, with
// and without the 16 slack bytes before the window's end.
TEST(FastDecoderAgrees, OnCopiesAtEveryShortDistance) {
    for (std::size_t history : {std::size_t{64}, std::size_t{32768 - 3000}, std::size_t{65536 - 2000}}) {
        SCOPED_TRACE(testing::Message() << history << " bytes of history");
        std::vector<lz_item> items = random_literals(history, 31);
        std::mt19937 rng(32);
        for (std::uint32_t distance = 0; distance <= 40; ++distance) {
            for (int length = 3; length <= 40; ++length) items.push_back(match(length, distance));
            for (int length = 250; length <= 256; ++length) items.push_back(match(length, distance));
            items.push_back(literal(static_cast<std::uint8_t>(rng())));
        }
        bit_writer w;
        for (std::size_t at = 0; at < items.size(); at += 60000)
            put_identity_segment(w, std::vector<lz_item>(items.begin() + static_cast<std::ptrdiff_t>(at),
                                                         items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), at + 60000))));
        const bytes block = packed_block(w);
        EXPECT_TRUE(same_outcome(block));
        EXPECT_TRUE(fast_output(block) == expanded(items));
    }
}

// Matches that end at every byte of the last 300 before a window flush, and
// far matches whose source lies in the window before (wholly, or running on
// into this one), in the second and third windows.
TEST(FastDecoderAgrees, OnCopiesAtTheWindowsEnd) {
    std::mt19937 rng(33);
    for (int end_gap = 0; end_gap < 300; end_gap += 7) {
        SCOPED_TRACE(end_gap);
        std::vector<lz_item> items = random_literals(32768 - 40 - static_cast<std::size_t>(end_gap), 34);
        for (std::uint32_t distance : {0u, 1u, 5u, 15u, 16u, 300u}) items.push_back(match(3 + end_gap % 40, distance));
        items.push_back(match(256, 20));
        items.push_back(match(256, 1));
        bit_writer w;
        put_identity_segment(w, items);
        const bytes block = packed_block(w);
        EXPECT_TRUE(same_outcome(block));
        EXPECT_TRUE(fast_output(block) == expanded(items));
    }
    // Distances of 16,384 and more need the distance code's single value 15.
    std::vector<lz_item> history = random_literals(33000, 35);
    std::vector<lz_item> far;
    for (int k = 0; k < 2000; ++k) {
        const std::uint32_t distance = 32767 - static_cast<std::uint32_t>(rng() % 600);
        far.push_back(match(3 + static_cast<int>(rng() % 254), distance));
        if (k % 3 == 0) far.push_back(literal(static_cast<std::uint8_t>(rng())));
    }
    bit_writer w;
    put_identity_segment(w, history);
    put_bits(w, static_cast<std::uint32_t>(far.size()), 16);  // segment size
    put_bits(w, 0, 5), put_bits(w, 11, 5);                    // code-length code: single value 11 (length 9)
    put_bits(w, 510, 9);                                      // 510 lengths of 9: identity literal/length code
    put_bits(w, 0, 4), put_bits(w, 15, 4);                    // distance code: single value 15
    put_items(w, make_codes(std::vector<int>(510, 9), {}, 15), far);
    put_final_segment(w, '.');
    const bytes block = packed_block(w);
    EXPECT_TRUE(same_outcome(block));
    history.insert(history.end(), far.begin(), far.end());
    history.push_back(literal('.'));
    EXPECT_TRUE(fast_output(block) == expanded(history));
}

// A segment header for `codes`: the code-length code gives all 19 symbols
// 5 bits (an incomplete code, symbol k written as the 5-bit value k), then
// 510 literal/length lengths and 15 distance lengths, or the distance
// code's single value.
void put_five_bit_header(bit_writer& w, std::uint16_t segment_size, const segment_codes& codes) {
    put_bits(w, segment_size, 16);
    put_bits(w, 19, 5);
    for (int k = 0; k < 19; ++k) {
        put_small_length(w, 5);
        if (k == 2) put_bits(w, 0, 2);  // zero-run field: none
    }
    put_bits(w, 510, 9);
    for (int s = 0; s < 510; ++s) {
        const int length = codes.literal_lengths[static_cast<std::size_t>(s)];
        put_bits(w, static_cast<std::uint32_t>(length == 0 ? 0 : length + 2), 5);
    }
    if (codes.single_distance >= 0) {
        put_bits(w, 0, 4), put_bits(w, static_cast<std::uint32_t>(codes.single_distance), 4);
        return;
    }
    put_bits(w, 15, 4);
    for (int p = 0; p < 15; ++p) put_small_length(w, codes.distance_lengths[static_cast<std::size_t>(p)]);
}

// `items` as one segment of `codes`: both decoders agree on its block,
// and the fast one gives the items' bytes. Returns the block.
bytes one_segment_agrees(const segment_codes& codes, const std::vector<lz_item>& items) {
    bit_writer w;
    put_five_bit_header(w, static_cast<std::uint16_t>(items.size()), codes);
    put_items(w, codes, items);
    bytes block = packed_block(w);
    EXPECT_TRUE(same_outcome(block));
    EXPECT_TRUE(fast_output(block) == expanded(items));
    return block;
}

// In a segment whose literals and matches share the fast step (literal
// codes of 9 bits, half the code space; matches of 3 to 10 bytes, 4-bit
// codes, each with a 4-bit distance code in the same lookup), a literal's
// scratch copy comes from 1,024 bytes back, and only once that many bytes
// are out; before that it stores its byte alone. Literals and short
// matches alternate across that point, which the lead of literals puts at
// every byte from 1,000 to 1,040, and destinations end just past the
// lead and before the segment's end.
TEST(FastDecoderAgrees, LiteralsAroundTheirCopySource) {
    std::vector<int> lengths(510, 0);
    for (int s = 0; s < 256; ++s) lengths[static_cast<std::size_t>(s)] = 9;
    for (int s = 256; s < 264; ++s) lengths[static_cast<std::size_t>(s)] = 4;
    const segment_codes codes = make_codes(lengths, std::vector<int>(15, 4));
    std::mt19937 rng(36);
    for (std::size_t lead = 1000; lead <= 1040; ++lead) {
        SCOPED_TRACE(testing::Message() << lead << " literals first");
        std::vector<lz_item> items = random_literals(lead, 37);
        for (int k = 0; k < 600; ++k) {
            items.push_back(literal(static_cast<std::uint8_t>(rng())));
            if (k % 2 == 0) items.push_back(match(3 + static_cast<int>(rng() % 8), static_cast<std::uint32_t>(rng() % 40)));
        }
        const bytes block = one_segment_agrees(codes, items);
        for (const std::size_t size : {lead + 1, lead + 24, lead + 300, lead + 1500})
            EXPECT_TRUE(same_outcome(block, SIZE_MAX, static_cast<std::int32_t>(size))) << "destination of " << size;
    }
}

// In a segment whose literals and matches share the fast step, an entry
// holds a literal and the combined match after it (a literal-match pair)
// where the literal's code and the match's length and distance codes fit
// in the table's 12 bits. The shared code below: 32 literals of 6 bits
// (half the code space), match lengths 3 to 10 in codes of 2, 3, 4, 5 and
// 7 bits, distance symbols 0, 1, 5 and 10 in 2 bits; so after a literal
// a match of a 2- to 4-bit length code fits (the 4-bit one ends at the
// 12th bit) and one of 5 or 7 bits does not. A pair counts two symbols,
// so it must not run on past its segment's end (each segment here ends in
// a literal, and the next header's bits follow it), past a stretch of the
// fast loop (destinations that end anywhere near the output's end), or
// into the final segment's header (its bits after the last literal);
// segments of 4,095 symbols have no pairs, and the
// segments of other kinds between (literal runs with literal pairs, few
// literals) switch the step kind. Pairs' matches come from 1, 2, 17 to 32
// and 513 to 1,024 bytes back, before and after 1,024 bytes are out; in
// the segment of far pairs (the same literal/length code, the distance
// code the single value 15, which a header gives in no other way) from
// 16,385 to 32,768 bytes back, after that many are out: a pair's largest
// distance symbol, 16 + 15 in the entry's field.
TEST(FastDecoderAgrees, OnLiteralMatchPairs) {
    enum code_kind { pairs, literal_runs, few_literals, far_pairs };
    std::vector<int> mixed(510, 0), runs(510, 0), few(510, 0);
    for (int s = 0; s < 32; ++s) mixed[static_cast<std::size_t>('@' + s)] = 6;
    const int mixed_match_lengths[8] = {2, 3, 4, 5, 7, 7, 7, 7};  // lengths 3 to 10
    for (int s = 0; s < 3; ++s) runs[static_cast<std::size_t>('a' + s)] = 2;
    for (int s = 0; s < 8; ++s) few[static_cast<std::size_t>('a' + s)] = 7;
    const int few_match_lengths[8] = {1, 2, 3, 5, 6, 7, 7, 0};
    for (int k = 0; k < 8; ++k) {
        mixed[static_cast<std::size_t>(256 + k)] = mixed_match_lengths[k];
        runs[static_cast<std::size_t>(256 + k)] = k < 4 ? 4 : 0;
        few[static_cast<std::size_t>(256 + k)] = few_match_lengths[k];
    }
    std::vector<int> distances(15, 0);
    for (const int p : {0, 1, 5, 10}) distances[static_cast<std::size_t>(p)] = 2;
    const segment_codes codes[] = {make_codes(mixed, distances), make_codes(runs, distances),
                                   make_codes(few, distances), make_codes(mixed, {}, 15)};
    struct segment_case {
        code_kind code;
        std::uint16_t symbols;
    };
    struct pair_case {
        const char* what;
        std::vector<segment_case> segments;
        bool every_destination;  // destinations of every size near the output's end
    };
    const pair_case cases[] = {
        {"two segments of pairs", {{pairs, 4096}, {pairs, 4097}}, true},
        {"no pairs in 4,095 symbols", {{pairs, 4095}, {pairs, 4099}}, false},
        {"kinds switching", {{pairs, 5001}, {literal_runs, 4096}, {pairs, 4098}, {few_literals, 4100}, {pairs, 4096}}, true},
        {"far pairs", {{pairs, 12000}, {far_pairs, 6001}, {pairs, 4096}}, false},
    };
    std::mt19937 rng(39);
    const std::uint32_t distance_values[4] = {0, 1, 16, 512};                   // symbols 0, 1, 5, 10
    const std::uint32_t far_distance_values[4] = {16384, 16384, 16384, 16384};  // symbol 15
    for (const pair_case& c : cases) {
        SCOPED_TRACE(c.what);
        bit_writer w;
        std::vector<lz_item> all;
        std::uint32_t out_bytes = 0;
        for (const segment_case& segment : c.segments) {
            const segment_codes& code = codes[segment.code];
            const bool mixed_code = segment.code == pairs || segment.code == far_pairs;
            const int literals = mixed_code ? 32 : segment.code == literal_runs ? 3 : 8;
            const char first = mixed_code ? '@' : 'a';
            const int match_lengths = segment.code == literal_runs ? 4 : segment.code == few_literals ? 7 : 8;
            const std::uint32_t literal_share = segment.code == few_literals ? 1 : mixed_code ? 2 : 3;
            const std::uint32_t* const values = segment.code == far_pairs ? far_distance_values : distance_values;
            if (segment.code == far_pairs) {
                ASSERT_GE(out_bytes, 32768u);
            }
            std::vector<lz_item> items;
            while (items.size() + 1 < segment.symbols) {
                if (all.size() + items.size() < 1100 || rng() % 4 < literal_share) {
                    items.push_back(literal(static_cast<std::uint8_t>(first + static_cast<int>(rng() % static_cast<std::uint32_t>(literals)))));
                    ++out_bytes;
                    continue;
                }
                const std::uint32_t base = values[rng() % 4];
                const std::uint32_t distance = base < 16 ? base : base + static_cast<std::uint32_t>(rng() % base);
                const int length = 3 + static_cast<int>(rng() % static_cast<std::uint32_t>(match_lengths));
                items.push_back(match(length, distance));
                out_bytes += static_cast<std::uint32_t>(length);
            }
            items.push_back(literal(static_cast<std::uint8_t>(first)));  // the segment's last symbol
            ++out_bytes;
            put_five_bit_header(w, segment.symbols, code);
            put_items(w, code, items);
            all.insert(all.end(), items.begin(), items.end());
        }
        put_final_segment(w, '.');
        all.push_back(literal('.'));
        const bytes block = packed_block(w);
        const bytes output = expanded(all);
        EXPECT_TRUE(same_outcome(block));
        EXPECT_TRUE(fast_output(block) == output);
        const auto size = static_cast<std::int32_t>(output.size());
        for (std::int32_t destination = size - 320; destination <= size + 8; destination += c.every_destination ? 1 : 29)
            EXPECT_TRUE(same_outcome(block, SIZE_MAX, destination)) << "destination of " << destination;
    }
}

// A match may reach back past the output's first byte (those bytes read as
// zero) only while less than a window is out, and the fast loop's
// stretches that start a window or more into the output do not test its
// source against the output's start. Literals and matches that reach from
// 24 bytes before the output's start to 24 bytes within it, after leads
// of literals around 16 KiB and up to 32 KiB, in the shared kind (9-bit
// literal codes) and the late literal kind (11-bit ones, an eighth of the
// code space), with matches of 4-bit codes; distances of 4-bit codes (up
// to 16,384 bytes back) or of the single value 15 (16,385 to 32,768).
TEST(FastDecoderAgrees, OnMatchesAroundTheOutputsStart) {
    struct code_case {
        const char* what;
        int literal_length;
        bool far_distances;
    };
    const code_case cases[] = {{"shared step, distances to 16 KiB", 9, false},
                               {"late literals, distances to 16 KiB", 11, false},
                               {"shared step, distances of 16 to 32 KiB", 9, true},
                               {"late literals, distances of 16 to 32 KiB", 11, true}};
    std::mt19937 rng(38);
    for (const code_case& c : cases) {
        std::vector<int> lengths(510, 0);
        for (int s = 0; s < 256; ++s) lengths[static_cast<std::size_t>(s)] = c.literal_length;
        for (int s = 256; s < 264; ++s) lengths[static_cast<std::size_t>(s)] = 4;
        const segment_codes codes =
            c.far_distances ? make_codes(lengths, {}, 15) : make_codes(lengths, std::vector<int>(15, 4));
        const std::int64_t nearest = c.far_distances ? 16385 : 1;
        const std::int64_t farthest = c.far_distances ? 32768 : 16384;
        for (const std::size_t lead : {16000u, 16383u, 16386u, 24000u, 28000u, 32000u, 32600u, 32740u, 32767u, 32769u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << lead << " literals first");
            std::vector<lz_item> items = random_literals(lead, 39);
            auto written = static_cast<std::int64_t>(lead);
            for (int k = 0; k < 400; ++k) {
                items.push_back(literal(static_cast<std::uint8_t>(rng())));
                ++written;
                // Bytes back: the written count, give or take 24 (the
                // bytes before the destination's start are another
                // allocation's, and AddressSanitizer's red zone).
                const std::int64_t back = std::clamp<std::int64_t>(written + 24 - k % 49, nearest, farthest);
                const int length = 3 + static_cast<int>(rng() % 8);
                items.push_back(match(length, static_cast<std::uint32_t>(back - 1)));
                written += length;
            }
            one_segment_agrees(codes, items);
        }
    }
}

// Incomplete codes: the free bit patterns decode as symbol 0 and take
// symbol 0's length, or, when they lie under a long code's tree node, 12
// (8) bits and symbol 0's length less 12 (8) counted in 8 bits, which
// can be hundreds of bits. Random bits after such headers, differential,
// in segments of few symbols (whose entries the fast decoder works out one
// at a time) and of more.
TEST(FastDecoderAgrees, OnIncompleteCodes) {
    struct code_case {
        const char* what;
        std::vector<int> literal_lengths;
        std::vector<int> distance_lengths;
    };
    std::vector<int> long_tail(510, 0);
    for (int s = 0; s < 200; ++s) long_tail[static_cast<std::size_t>(s)] = 9;      // half the code space
    for (int s = 256; s < 300; ++s) long_tail[static_cast<std::size_t>(s)] = 16;    // a few long codes
    std::vector<int> sparse(510, 0);
    sparse[0] = 3, sparse[65] = 2, sparse[300] = 14, sparse[509] = 15;
    std::vector<int> no_zero(510, 0);
    for (int s = 1; s < 256; ++s) no_zero[static_cast<std::size_t>(s)] = 9;          // symbol 0 without a code
    no_zero[400] = 13;
    std::vector<int> short_matches(510, 0);
    short_matches[0] = 3, short_matches[65] = 2, short_matches[300] = 2, short_matches[301] = 3, short_matches[302] = 4;
    const code_case cases[] = {
        {"a long tail of 16-bit codes", long_tail, {2, 3, 4, 0, 0, 9, 12}},
        {"short match codes, free distance patterns that fit after them", short_matches, {2, 0, 3}},
        {"short match codes, distance codes that fit and do not", short_matches, {3, 1, 0, 0, 5, 6, 9, 9}},
        {"a few codes of 2 to 15 bits", sparse, {1, 0, 10, 11, 16}},
        {"symbol 0 without a code: free patterns take no bits", no_zero, {0, 5, 5, 5, 9}},
    };
    std::mt19937 rng(41);
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int trial = 0; trial < 40; ++trial) {
            bit_writer w;
            put_identity_segment(w, random_literals(100, 42));
            const std::uint32_t most = trial % 2 == 0 ? 64 : 3000;
            put_five_bit_header(w, static_cast<std::uint16_t>(1 + rng() % most), make_codes(c.literal_lengths, c.distance_lengths));
            for (int k = 0; k < 3000; ++k) put_bits(w, rng(), 32);
            EXPECT_TRUE(same_outcome(packed_block(w)));
        }
    }
}

// Free patterns under a long code's tree node, written on purpose: the
// literal/length code is 0 = 00, match of 4 = 01, 'A' = 1000000000000 (13
// bits), so 1000000000001 reaches the node's empty child: symbol 0, which
// takes 12 bits and 2 - 12 more counted in 8 bits, 258 in all. The
// distance code is p0 = 00, p1 = 010000000 (9 bits); 010000001 reaches
// an empty child: p = 0, taking 8 + (2 - 8 counted in 8 bits) = 258 bits.
// A segment of 400 symbols, and one of few (60), whose entries the fast
// decoder works out one at a time.
TEST(FastDecoderAgrees, OnFreePatternsUnderLongCodes) {
    for (const int symbols : {400, 60}) {
        SCOPED_TRACE(symbols);
        std::vector<int> literal_lengths(510, 0);
        literal_lengths[0] = 2, literal_lengths[257] = 2, literal_lengths['A'] = 13;
        bit_writer w;
        put_identity_segment(w, random_literals(30, 91));
        put_five_bit_header(w, static_cast<std::uint16_t>(symbols), make_codes(literal_lengths, {2, 9}));
        const auto put_zeros = [&](int count) {
            for (; count > 0; count -= 64) put_bits(w, 0, std::min(count, 64));
        };
        const auto put_free_literal = [&] { put_bits(w, 0x1001, 13), put_zeros(245); };            // symbol 0
        const auto put_free_match = [&] { put_bits(w, 1, 2), put_bits(w, 0x81, 9), put_zeros(249); };  // p = 0
        bytes expected = expanded(random_literals(30, 91));
        std::mt19937 rng(92);
        for (int k = 0; k < symbols; ++k) {
            switch (rng() % 4) {
            case 0: put_bits(w, 0x1000, 13), expected.push_back('A'); break;
            case 1: put_bits(w, 0, 2), expected.push_back(0); break;
            case 2: put_free_literal(), expected.push_back(0); break;
            default: put_free_match(), expected.insert(expected.end(), 4, expected.back()); break;
            }
        }
        put_final_segment(w, '.');
        expected.push_back('.');
        const bytes block = packed_block(w);
        EXPECT_TRUE(fast_output(block) == expected);
        for (std::size_t span = 0; span <= block.size(); span += 3)
            ASSERT_TRUE(same_outcome(block, span, 4096)) << "span " << span;
    }
}

// Codes of 13 to 16 bits, which the fast decoder looks up in groups of 16
// places by the 4 bits after the 12 (in a segment of few symbols, from the
// lengths in canonical order): each case is a segment of its code after a
// segment of another, whose groups must not be read, in a segment of 2,000
// symbols and in one of few (60). Its symbols are every kind of code it
// has, and the places of its groups that no code reaches (a 16-bit
// pattern: symbol 0, which takes 12 bits and its length - 12 more counted
// in 8 bits, a literal 0 byte).
TEST(FastDecoderAgrees, OnLongCodesAfterOtherSegments) {
    const auto lengths_of = [](std::initializer_list<std::pair<std::vector<int>, int>> runs) {
        std::vector<int> lengths(510, 0);
        for (const auto& [symbols, length] : runs)
            for (int symbol : symbols) lengths[static_cast<std::size_t>(symbol)] = length;
        return lengths;
    };
    const auto range = [](int from, int to) {
        std::vector<int> symbols;
        for (int symbol = from; symbol < to; ++symbol) symbols.push_back(symbol);
        return symbols;
    };
    // 200 literals of 9 bits, 301 codes of 13 (literals and matches): 151
    // groups, every place but the last 8 with a code.
    const std::vector<int> many_long = lengths_of({{range(0, 200), 9}, {range(200, 501), 13}});
    // Lengths 1 to 12 once each, so that the codes of up to 12 bits end at
    // the table's last entry or the one before.
    const std::vector<int> one_each = range('a', 'a' + 12);
    std::vector<int> last_group = lengths_of({});
    for (int k = 0; k < 12; ++k) last_group[static_cast<std::size_t>(one_each[static_cast<std::size_t>(k)])] = k + 1;
    std::vector<int> last_entry = last_group;
    last_group[300] = 13, last_group['x'] = 14, last_group[301] = 15, last_group['y'] = 16, last_group[302] = 16;
    last_entry['l'] = 0, last_entry[300] = 12, last_entry['z'] = 16;
    struct code_case {
        const char* what;
        std::vector<int> before;   // the segment before's literal/length lengths
        std::vector<int> lengths;  // this segment's
    };
    std::vector<int> shorter_by_one = lengths_of({{range(0, 200), 9}, {range(300, 311), 13}});
    std::vector<int> longer_by_one = shorter_by_one;
    longer_by_one[305] = longer_by_one[306] = 14;
    const code_case cases[] = {
        {"a last group in part, after a segment that filled it", many_long,
         lengths_of({{range(0, 200), 9}, {range(300, 305), 16}})},
        {"codes of 1 to 12 bits once each, then 13, 14, 15, 16 and 16 bits filling one group", many_long, last_group},
        {"the same codes but two a bit shorter than before", longer_by_one, shorter_by_one},
        {"the same codes but two a bit longer than before", shorter_by_one, longer_by_one},
        {"a one-symbol code of 16 bits, in the table's first entry", many_long, lengths_of({{{'q'}, 16}})},
        {"a 16-bit code in the table's last entry, after a 12-bit match code", last_group, last_entry},
    };
    const std::vector<int> distance_lengths = {2, 2, 2, 2};
    for (const code_case& c : cases) {
        SCOPED_TRACE(c.what);
        const segment_codes before = make_codes(c.before, distance_lengths);
        const segment_codes codes = make_codes(c.lengths, distance_lengths);
        // Where the codes of 13 bits and more begin and end, and their
        // groups' end, in 16-bit patterns.
        std::uint32_t long_start = 0, code_end = 0;
        for (int length : c.lengths) {
            if (length == 0) continue;
            code_end += 1u << (16 - length);
            if (length <= 12) long_start += 1u << (16 - length);
        }
        const std::uint32_t groups_end = (code_end + 15) / 16 * 16;
        ASSERT_LT(long_start, code_end);
        std::vector<int> long_symbols, short_symbols;
        for (int s = 0; s < 510; ++s) {
            const int length = c.lengths[static_cast<std::size_t>(s)];
            if (length != 0) (length > 12 ? long_symbols : short_symbols).push_back(s);
        }
        // The bits symbol 0 takes where a free place gives it.
        const int free_bits = 12 + static_cast<std::uint8_t>(c.lengths[0] - 12);
        for (const int symbols : {2000, 60}) {
            SCOPED_TRACE(symbols);
            std::mt19937 rng(static_cast<std::uint32_t>(symbols));
            bit_writer w;
            std::vector<lz_item> first;
            std::vector<int> before_symbols;
            for (int s = 0; s < 510; ++s)
                if (c.before[static_cast<std::size_t>(s)] != 0) before_symbols.push_back(s);
            const auto item_of = [&](int symbol) {
                return symbol < 256 ? literal(static_cast<std::uint8_t>(symbol)) : match(symbol - 253, static_cast<std::uint32_t>(rng() % 8));
            };
            for (int k = 0; k < 1500; ++k) first.push_back(item_of(before_symbols[rng() % before_symbols.size()]));
            put_five_bit_header(w, static_cast<std::uint16_t>(first.size()), before);
            put_items(w, before, first);
            bytes expected = expanded(first);
            put_five_bit_header(w, static_cast<std::uint16_t>(symbols), codes);
            for (int k = 0; k < symbols; ++k) {
                const auto kind = rng() % 3;
                if (kind == 2 && code_end < groups_end) {
                    put_bits(w, code_end + static_cast<std::uint32_t>(rng() % (groups_end - code_end)), 16);
                    for (int left = free_bits - 16; left > 0; left -= 64) put_bits(w, 0, std::min(left, 64));
                    expected.push_back(0);
                    continue;
                }
                const std::vector<int>& from = kind == 1 && !short_symbols.empty() ? short_symbols : long_symbols;
                const lz_item item = item_of(from[rng() % from.size()]);
                put_items(w, codes, {item});
                expand_items(expected, {item});
            }
            put_final_segment(w, '.');
            expected.push_back('.');
            const bytes block = packed_block(w);
            EXPECT_TRUE(same_outcome(block));
            EXPECT_TRUE(fast_output(block) == expected);
        }
    }
}

// ---- Segment headers

// A segment header written field by field from its parts, so that a test
// can give each field any value the format allows (or refuses).
struct header_parts {
    // The code-length code: its lengths (more than 19 are read and play no
    // part), with `zero_run` (0 to 3) of them after the third left out and
    // given by the zero-run field; or, when empty, the single value
    // `code_length_single`.
    std::vector<int> code_lengths;
    int zero_run = 0;
    int code_length_single = 0;
    // The literal/length code: the count field and the lengths (0 past
    // the count), or count 0 and the single value.
    int literal_count = 510;
    std::vector<int> literal_lengths;
    int literal_single = 0;
    // Zeros that the last zero run, the one that reaches the alphabet's
    // end, claims past it (refused).
    int run_past_end = 0;
    // The distance code: lengths (count 0 to 15), or the single value.
    std::vector<int> distance_lengths;
    int distance_single = 0;
};

// Writes the literal/length lengths through the code-length code whose
// lengths are `code_lengths`: runs of zeros as symbol 2 (20 to 531) or 1
// (3 to 18), a lone zero as symbol 0, length L as symbol L + 2.
void put_literal_lengths(bit_writer& w, const header_parts& h) {
    std::vector<int> lengths(h.code_lengths.begin(), h.code_lengths.begin() + std::min<std::ptrdiff_t>(19, static_cast<std::ptrdiff_t>(h.code_lengths.size())));
    lengths.resize(19, 0);
    for (int k = 3; k < 3 + h.zero_run && k < 19; ++k) lengths[static_cast<std::size_t>(k)] = 0;
    if (std::any_of(lengths.begin(), lengths.end(), [](int length) { return length > 16; }))
        return;  // refused before the lengths
    const std::vector<std::uint32_t> codes = canonical_codes(lengths);
    const auto put_symbol = [&](int symbol) {
        if (h.code_lengths.empty()) return;  // a single value takes no bits
        ASSERT_NE(lengths[static_cast<std::size_t>(symbol)], 0) << "code-length symbol " << symbol << " has no code";
        put_bits(w, codes[static_cast<std::size_t>(symbol)], lengths[static_cast<std::size_t>(symbol)]);
    };
    int i = 0;
    while (i < h.literal_count) {
        const int length = h.literal_lengths[static_cast<std::size_t>(i)];
        if (length != 0) {
            put_symbol(length + 2);
            ++i;
            continue;
        }
        int run = 0;
        while (i + run < 510 && h.literal_lengths[static_cast<std::size_t>(i + run)] == 0) ++run;
        if (i + run == 510) run += h.run_past_end;
        if (run >= 20) {
            run = std::min(run, 531);
            put_symbol(2), put_bits(w, static_cast<std::uint32_t>(run - 20), 9);
        } else if (run >= 3) {
            run = std::min(run, 18);
            put_symbol(1), put_bits(w, static_cast<std::uint32_t>(run - 3), 4);
        } else {
            run = 1;
            put_symbol(0);
        }
        i += run;
    }
}

void put_header(bit_writer& w, std::uint16_t segment_size, const header_parts& h) {
    put_bits(w, segment_size, 16);
    if (h.code_lengths.empty()) {
        put_bits(w, 0, 5), put_bits(w, static_cast<std::uint32_t>(h.code_length_single), 5);
    } else {
        put_bits(w, h.code_lengths.size(), 5);
        for (std::size_t k = 0; k < h.code_lengths.size(); ++k) {
            if (k >= 3 && k < 3 + static_cast<std::size_t>(h.zero_run)) continue;
            put_small_length(w, h.code_lengths[k]);
            if (k == 2) put_bits(w, static_cast<std::uint32_t>(h.zero_run), 2);
        }
    }
    put_bits(w, static_cast<std::uint32_t>(h.literal_count), 9);
    if (h.literal_count == 0)
        put_bits(w, static_cast<std::uint32_t>(h.literal_single), 9);
    else if (h.literal_count <= 510)
        put_literal_lengths(w, h);
    if (h.distance_lengths.empty()) {
        put_bits(w, 0, 4), put_bits(w, static_cast<std::uint32_t>(h.distance_single), 4);
    } else {
        put_bits(w, h.distance_lengths.size(), 4);
        for (int length : h.distance_lengths) put_small_length(w, length);
    }
}

// Literal/length lengths from 7 to 16 bits: every literal, match lengths
// 3 to 60 and 250 to 256, and zeros between (runs of every kind).
std::vector<int> mixed_literal_lengths() {
    std::vector<int> lengths(510, 0);
    for (int s = 0; s < 256; ++s) lengths[static_cast<std::size_t>(s)] = s % 3 == 0 ? 9 : 10;
    lengths[7] = lengths[8] = 0;                                      // a run of two lone zeros
    for (int s = 20; s < 25; ++s) lengths[static_cast<std::size_t>(s)] = 0;  // a short zero run
    for (int s = 256; s < 314; ++s) lengths[static_cast<std::size_t>(s)] = s < 264 ? 7 : 11;
    for (int s = 503; s < 510; ++s) lengths[static_cast<std::size_t>(s)] = 13 + s % 4;  // 13 to 16 bits
    lengths[65] = 16, lengths[66] = 14;
    return lengths;
}

// Items that the code of mixed_literal_lengths() and distance lengths of 4
// bits for symbols 0 to 14 can write.
std::vector<lz_item> mixed_items(std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    const std::vector<int> lengths = mixed_literal_lengths();
    std::vector<lz_item> items;
    for (std::size_t k = 0; k < count; ++k) {
        if (rng() % 2 == 0) {
            std::uint8_t value;
            do value = static_cast<std::uint8_t>(rng());
            while (lengths[value] == 0);
            items.push_back(literal(value));
        } else {
            int length;
            do length = static_cast<int>(3 + rng() % 254);
            while (lengths[static_cast<std::size_t>(length + 253)] == 0);
            items.push_back(match(length, static_cast<std::uint32_t>(rng() % 16384)));
        }
    }
    return items;
}

// The header shapes the reader must take exactly as the plain one does.
std::vector<std::pair<const char*, header_parts>> header_shapes() {
    const std::vector<int> literal_lengths = mixed_literal_lengths();
    const std::vector<int> distance_lengths(15, 4);
    std::vector<std::pair<const char*, header_parts>> shapes;
    header_parts h;
    h.literal_lengths = literal_lengths;
    h.distance_lengths = distance_lengths;

    h.code_lengths = std::vector<int>(19, 5);
    shapes.push_back({"a code-length code of 5-bit codes", h});
    // Codes of 2 to 16 bits: lengths 13 to 16 have code-length codes longer
    // than the 8-bit table, walked as trees; 7 and more take the 111 form.
    h.code_lengths = {4, 4, 4, 0, 0, 0, 0, 0, 0, 3, 3, 3, 2, 4, 5, 7, 16, 15, 16};
    shapes.push_back({"a code-length code of 2 to 16 bits", h});
    // The zero-run field after the third length gives lengths 3 to 5.
    h.code_lengths = {4, 4, 4, 0, 0, 0, 0, 0, 0, 3, 3, 3, 2, 4, 5, 7, 16, 15, 16};
    h.zero_run = 3;
    shapes.push_back({"a zero run in the code-length code", h});
    // 31 code lengths: those past the 19 symbols, however long, play no
    // part (20 is the longest the 111 form gives).
    h.zero_run = 0;
    h.code_lengths = std::vector<int>(31, 5);
    h.code_lengths[19] = 20, h.code_lengths[25] = 17, h.code_lengths[30] = 0;
    shapes.push_back({"code lengths past the code-length alphabet", h});
    // Only three code lengths, the zero-run field still read after them:
    // zeros alone, so no literal/length code, whose symbols are all
    // literal 0 for no bits.
    header_parts few = h;
    few.code_lengths = {1, 2, 2};
    few.zero_run = 2;
    few.literal_lengths = std::vector<int>(510, 0);
    shapes.push_back({"three code lengths and a zero run past them", few});
    // A short count whose last zero run carries past it, to the end.
    header_parts carried = h;
    carried.code_lengths = std::vector<int>(19, 5);
    carried.literal_count = 300;
    for (int s = 280; s < 510; ++s) carried.literal_lengths[static_cast<std::size_t>(s)] = 0;
    shapes.push_back({"a zero run carrying the lengths past their count", carried});
    // A distance code given by lengths that are all 0: every distance is
    // symbol 0 (1 byte back) for no bits, as for the single value 0.
    header_parts no_distance_lengths = h;
    no_distance_lengths.code_lengths = std::vector<int>(19, 5);
    no_distance_lengths.distance_lengths = {0, 0, 0};
    shapes.push_back({"a distance code of lengths that are all 0", no_distance_lengths});
    // Single values: every length through a 0-bit code-length symbol, a
    // distance code of one symbol.
    header_parts single = h;
    single.code_lengths.clear();
    single.code_length_single = 11;
    single.literal_lengths = std::vector<int>(510, 9);
    single.distance_lengths.clear();
    single.distance_single = 9;
    shapes.push_back({"single values for the code-length and distance codes", single});
    // The long zero run's code of 8 bits: with its 9-bit count, 17 bits.
    header_parts eight_bit_run = h;
    eight_bit_run.code_lengths = std::vector<int>(19, 5);
    eight_bit_run.code_lengths[2] = 8;
    shapes.push_back({"an 8-bit code for the long zero run", eight_bit_run});
    header_parts one_match = single;
    one_match.literal_count = 0;
    one_match.literal_single = 300;  // every symbol a match of 47, for no bits
    one_match.distance_lengths = {0, 1, 2, 3, 3};
    shapes.push_back({"one match symbol for the whole segment", one_match});
    return shapes;
}

// Items that `h`'s codes can write.
std::vector<lz_item> items_for(const header_parts& h, std::size_t count, std::uint32_t seed) {
    std::mt19937 rng(seed);
    if (h.literal_count == 0) {
        std::vector<lz_item> items;
        for (std::size_t k = 0; k < count; ++k) items.push_back(match(h.literal_single - 253, static_cast<std::uint32_t>(1 + rng() % 15)));
        return items;
    }
    if (std::count(h.literal_lengths.begin(), h.literal_lengths.end(), 0) == 510) return std::vector<lz_item>(count, literal(0));
    std::vector<lz_item> items = mixed_items(count, seed);
    for (lz_item& item : items)  // lengths 3 to 10 keep their codes in every shape
        if (item.length != 0 && h.literal_lengths[static_cast<std::size_t>(item.length + 253)] == 0)
            item = match(3 + item.length % 8, item.value);
    const bool no_distance_lengths = std::count(h.distance_lengths.begin(), h.distance_lengths.end(), 0) ==
                                     static_cast<std::ptrdiff_t>(h.distance_lengths.size());
    for (lz_item& item : items)
        if (item.length != 0 && no_distance_lengths)  // symbol 9, or 0 for lengths all 0
            item.value = h.distance_lengths.empty() ? 256 + item.value % 256 : 0;
    return items;
}

segment_codes codes_of(const header_parts& h) {
    // A distance code of lengths that are all 0 reads as the single value 0.
    int single_distance = -1;
    if (h.distance_lengths.empty()) single_distance = h.distance_single;
    else if (std::count(h.distance_lengths.begin(), h.distance_lengths.end(), 0) ==
             static_cast<std::ptrdiff_t>(h.distance_lengths.size()))
        single_distance = 0;
    if (h.literal_count == 0) {
        std::vector<int> lengths(510, 0);
        return make_codes(lengths, h.distance_lengths, single_distance);
    }
    return make_codes(h.literal_lengths, h.distance_lengths, single_distance);
}

// A first segment of `shift` literals of one bit each, so that what follows
// starts `shift` bits later.
void put_one_bit_literals(bit_writer& w, int shift) {
    std::vector<int> lengths(510, 0);
    lengths['a'] = lengths['b'] = 1;
    header_parts h;
    h.code_lengths = std::vector<int>(19, 5);
    h.literal_lengths = lengths;
    h.literal_count = 'b' + 1;
    h.distance_lengths = {1, 1};
    put_header(w, static_cast<std::uint16_t>(shift), h);
    for (int k = 0; k < shift; ++k) put_bits(w, static_cast<std::uint32_t>(k % 2), 1);
}

// Every header shape starting at every bit offset of a 64-bit word, after
// a segment, with its symbols after it and a last segment after those:
// both decoders must agree and give the bytes written.
TEST(FastDecoderAgrees, OnHeadersAtEveryBitOffset) {
    for (const auto& [what, h] : header_shapes()) {
        SCOPED_TRACE(what);
        for (int shift = 0; shift < 64; ++shift) {
            bit_writer w;
            put_one_bit_literals(w, 1 + shift);
            const std::vector<lz_item> items = items_for(h, 200, static_cast<std::uint32_t>(shift));
            put_header(w, static_cast<std::uint16_t>(items.size()), h);
            if (std::count(h.literal_lengths.begin(), h.literal_lengths.end(), 0) == 510) {
                // literal 0 for no bits
            } else if (h.literal_count != 0) {
                put_items(w, codes_of(h), items);
            } else {
                for (const lz_item& item : items) {  // distance codes and extra bits only
                    int p = 0;
                    while (p < 16 && (std::uint32_t{1} << p) <= item.value) ++p;
                    const segment_codes codes = codes_of(h);
                    put_bits(w, codes.distance_codes[static_cast<std::size_t>(p)], codes.distance_lengths[static_cast<std::size_t>(p)]);
                    if (p >= 2) put_bits(w, item.value - (std::uint32_t{1} << (p - 1)), p - 1);
                }
            }
            put_final_segment(w, '.');
            const bytes block = packed_block(w);
            ASSERT_TRUE(same_outcome(block)) << "shift " << shift;
            bytes expected;
            for (int k = 0; k <= shift; ++k) expected.push_back(k % 2 == 0 ? 'a' : 'b');
            expand_items(expected, items);
            expected.push_back('.');
            ASSERT_TRUE(fast_output(block) == expected) << "shift " << shift;
        }
    }
}

// Headers refused after some windows of output, at every bit offset: the
// same reason, the same result and the same windows in the destination.
TEST(FastDecoderAgrees, OnRefusedLaterHeaders) {
    struct bad_header {
        const char* what;
        header_parts parts;
    };
    header_parts good;
    good.code_lengths = std::vector<int>(19, 5);
    good.literal_lengths = mixed_literal_lengths();
    good.distance_lengths = std::vector<int>(15, 4);
    std::vector<bad_header> cases;
    const auto add = [&](const char* what, const std::function<void(header_parts&)>& change) {
        header_parts h = good;
        change(h);
        cases.push_back({what, h});
    };
    add("single code-length value 19", [](header_parts& h) { h.code_lengths.clear(), h.code_length_single = 19; });
    add("single code-length value 31", [](header_parts& h) { h.code_lengths.clear(), h.code_length_single = 31; });
    add("code length 20 in the code-length code", [](header_parts& h) { h.code_lengths[18] = 20; });
    add("code length 17 after a zero run", [](header_parts& h) { h.zero_run = 3, h.code_lengths[6] = 17; });
    add("an over-subscribed code-length code", [](header_parts& h) { h.code_lengths[0] = 1, h.code_lengths[1] = 1, h.code_lengths[2] = 2; });
    add("511 symbol lengths", [](header_parts& h) { h.literal_count = 511; });
    add("single symbol 510", [](header_parts& h) { h.literal_count = 0, h.literal_single = 510; });
    add("single symbol 511", [](header_parts& h) { h.literal_count = 0, h.literal_single = 511; });
    add("a long zero run past the alphabet", [](header_parts& h) {
        for (int s = 480; s < 510; ++s) h.literal_lengths[static_cast<std::size_t>(s)] = 0;
        h.run_past_end = 5;
    });
    add("a short zero run past the alphabet", [](header_parts& h) {
        for (int s = 500; s < 510; ++s) h.literal_lengths[static_cast<std::size_t>(s)] = 0;
        h.run_past_end = 3;
    });
    add("an over-subscribed literal/length code", [](header_parts& h) { h.literal_lengths[1] = 1, h.literal_lengths[2] = 1; });
    add("code length 17 in the distance code", [](header_parts& h) { h.distance_lengths[3] = 17; });
    add("an over-subscribed distance code", [](header_parts& h) { h.distance_lengths = {1, 1, 1}; });
    for (const bad_header& c : cases) {
        SCOPED_TRACE(c.what);
        for (int shift = 0; shift < 64; shift += 5) {
            bit_writer w;
            put_one_bit_literals(w, 40000 + shift);  // a window's flush before the header
            put_header(w, 100, c.parts);
            put_bits(w, 0, 64);
            const outcome fast = run(unpack_block, packed_block(w), SIZE_MAX, image_buffer_size);
            EXPECT_EQ(fast.result, -1) << "shift " << shift;
            ASSERT_TRUE(same_outcome(packed_block(w))) << "shift " << shift;
        }
    }
}

// A code-length code of one value that is a zero run: each of its symbols
// takes its count's bits alone, and the lengths, all zero, leave literal 0
// for no bits. A segment of 3 such literals, then a last segment: the bits
// the counts take must be exactly those written for the last header to be
// read, and a run past the alphabet is refused.
TEST(FastDecoderAgrees, OnZeroRunsOfACodeLengthCodeOfOneValue) {
    struct runs_case {
        const char* what;
        std::uint32_t symbol;  // 1 (4-bit counts) or 2 (9-bit counts)
        std::uint32_t literal_count;
        std::vector<std::uint32_t> counts;
        bool refused;
    };
    const runs_case cases[] = {
        {"short runs to the alphabet's end", 1, 510, [] {
             std::vector<std::uint32_t> counts(28, 15);  // 28 x 18 zeros
             counts.push_back(3);                        // and 6
             return counts;
         }(), false},
        {"short runs carried past the count", 1, 500, std::vector<std::uint32_t>(28, 15), false},
        {"one long run to the alphabet's end", 2, 510, {490}, false},
        {"long runs of 20, the least", 2, 100, {0, 0, 0, 0, 0}, false},
        {"a long run past the alphabet", 2, 510, {491}, true},
        {"a short run past the alphabet", 1, 510, [] {
             std::vector<std::uint32_t> counts(28, 15);
             counts.push_back(4);  // 504 + 7
             return counts;
         }(), true},
    };
    for (const runs_case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int shift = 0; shift < 64; shift += 7) {
            bit_writer w;
            put_one_bit_literals(w, 1 + shift);  // (a size of 0 would have no end)
            put_bits(w, 3, 16);                     // 3 symbols
            put_bits(w, 0, 5), put_bits(w, c.symbol, 5);  // code-length code: the single value
            put_bits(w, c.literal_count, 9);
            for (std::uint32_t count : c.counts) put_bits(w, count, c.symbol == 1 ? 4 : 9);
            put_bits(w, 0, 4), put_bits(w, 0, 4);   // distance code: single value 0
            put_final_segment(w, '.');
            const bytes block = packed_block(w);
            ASSERT_TRUE(same_outcome(block)) << "shift " << shift;
            const outcome fast = run(unpack_block, block, SIZE_MAX, image_buffer_size);
            if (c.refused) {
                EXPECT_EQ(fast.result, -1) << "shift " << shift;
                continue;
            }
            bytes expected;
            for (int k = 0; k <= shift; ++k) expected.push_back(k % 2 == 0 ? 'a' : 'b');
            expected.insert(expected.end(), {0, 0, 0, '.'});
            ASSERT_TRUE(fast_output(block) == expected) << "shift " << shift;
        }
    }
}

// ---- The end rule, the span, the destination

// The stream length moved over a whole stream: the end rule falls at every
// byte, so after every kind of symbol at every bit offset of the last byte.
TEST(FastDecoderAgrees, WhereverTheStreamEnds) {
    pack_options small_segments;
    small_segments.segment_symbols = 50;
    const bytes blocks[] = {pack_block(text_data(3000, 51), small_segments), pack_block(skewed_distances(52))};
    for (const bytes& original : blocks) {
        const std::uint32_t length = get_u24le(byte_span{original.data(), original.size()}, 0);
        // Every length for the short stream; for the long one every 7th
        // (still every bit offset of a last byte, over many symbols).
        const std::uint32_t step = length < 4000 ? 1 : 7;
        for (std::uint32_t cut = 0; cut <= length + 3; cut += step) {
            bytes block = original;
            block[0] = static_cast<std::uint8_t>(cut);
            block[1] = static_cast<std::uint8_t>(cut >> 8);
            block[2] = static_cast<std::uint8_t>(cut >> 16);
            ASSERT_TRUE(same_outcome(block, SIZE_MAX, 65536)) << "stream length " << cut;
        }
    }
}

// The block span cut anywhere: the word refill must give way to the byte
// refill and read zeros past the end, as the plain reader does; also where
// free patterns of an incomplete code skip hundreds of bits at a time.
TEST(FastDecoderAgrees, WhereverTheSpanEnds) {
    std::vector<int> sparse(510, 0);
    sparse[0] = 3, sparse[65] = 2, sparse[300] = 14, sparse[509] = 15;
    bit_writer w;
    put_identity_segment(w, random_literals(50, 62));
    put_five_bit_header(w, 2000, make_codes(sparse, {1, 0, 10, 11, 16}));
    std::mt19937 rng(63);
    for (int k = 0; k < 100; ++k) put_bits(w, rng(), 32);
    for (const bytes& block : {pack_block(picture_data(100, 40, 61)), packed_block(w)})
        for (std::size_t span = 0; span <= block.size(); ++span)
            ASSERT_TRUE(same_outcome(block, span, 8192)) << "span " << span;
}

// Segments whose literal code is a single value take no bits per symbol,
// so nothing but their size (none for size 0) or the destination ends
// them: after 0, a few or a window's worth of other bytes, of every size
// around a window, into destinations that end at and around a flush, and
// with the stream ending right after the header (the end rule then stops
// after one symbol).
TEST(FastDecoderAgrees, OnSegmentsOfSymbolsWithoutBits) {
    constexpr std::uint32_t unused_code_length_value = 18;  // keeps stream bytes 3 and 4 non-zero
    for (std::size_t history : {std::size_t{0}, std::size_t{5}, std::size_t{32767}}) {
        for (std::uint16_t size : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{2}, std::uint16_t{1000},
                                   std::uint16_t{32767}, std::uint16_t{32768}, std::uint16_t{40000},
                                   std::uint16_t{65535}}) {
            for (bool more_after : {true, false}) {
                SCOPED_TRACE(testing::Message() << history << " bytes before, size " << size
                                                << (more_after ? ", a segment after" : ", the stream ends"));
                bit_writer w;
                if (history > 0) put_identity_segment(w, random_literals(history, 91));
                put_single_header(w, size, 'Z', 0, unused_code_length_value);
                if (more_after) {
                    put_identity_segment(w, random_literals(7, 92));
                    put_final_segment(w, 'e');
                }
                const bytes block = packed_block(w);
                for (std::int32_t destination : {image_buffer_size, 65536, 40000, 32769, 32768, 1000})
                    EXPECT_TRUE(same_outcome(block, SIZE_MAX, destination)) << "destination of " << destination;
            }
        }
    }
}

// A segment of size 0 has no end of its own: its symbols go on until the
// end rule, the destination bound or the bound past the block's end stops
// them, through the fast loop as through the careful step.
TEST(FastDecoderAgrees, OnSegmentsWithoutEnd) {
    for (std::size_t count : {std::size_t{10}, std::size_t{5000}, std::size_t{70000}}) {
        for (std::size_t extra_length : {std::size_t{0}, std::size_t{40}, std::size_t{100000}}) {
            SCOPED_TRACE(testing::Message() << count << " symbols, stream length " << extra_length << " past the block");
            bit_writer w;
            put_identity_header(w, 0);
            std::vector<lz_item> items = random_literals(count, 93);
            for (std::size_t k = 0; k < count; k += 97) items[k] = match(3 + static_cast<int>(k % 200), static_cast<std::uint32_t>(k % 50));
            put_items(w, identity_codes(), items);
            bytes block = packed_block(w);
            const std::size_t length = w.stream.size() + extra_length;
            block[0] = static_cast<std::uint8_t>(length);
            block[1] = static_cast<std::uint8_t>(length >> 8);
            block[2] = static_cast<std::uint8_t>(length >> 16);
            for (std::int32_t destination : {image_buffer_size, 65536, 4000})
                EXPECT_TRUE(same_outcome(block, SIZE_MAX, destination)) << "destination of " << destination;
        }
    }
}

TEST(FastDecoderAgrees, AtEveryDestinationBound) {
    const bytes block = pack_block(picture_data(400, 250, 71));  // 100,000 bytes
    for (std::int32_t size : {0, 1, 2, 999, 32767, 32768, 32769, 65535, 65536, 65537, 99999, 100000, 100001})
        EXPECT_TRUE(same_outcome(block, SIZE_MAX, size)) << "destination of " << size;
}

// Output that does not fit is refused where a decoder that stages its
// output in a 32 KiB window refuses it: when the output reaches the end of
// the first window that does not fit (or at the end). A bad header before
// that point gives its own reason, one after it is never reached.
TEST(FastDecoderAgrees, RefuseTooLongWhereTheWindowDoesNotFit) {
    struct bound_case {
        std::int32_t destination;
        const char* reason;
    };
    const char* bad_header = "packed block: single value 510 is not below 510";
    // 40,000 bytes of output, then the bad header.
    const bound_case cases[] = {
        {32767, "packed block: decoded data is longer than 32767 bytes"},  // the window ending at 32,768
        {32768, bad_header},  // fits until 65,536: the header comes first
        {39999, bad_header},
        {40000, bad_header},
        {1000, "packed block: decoded data is longer than 1000 bytes"},
        {0, "packed block: decoded data is longer than 0 bytes"},
    };
    bit_writer w;
    put_one_bit_literals(w, 40000);
    put_single_header(w, 1, 510);
    put_bits(w, 0, 64);
    const bytes block = packed_block(w);
    for (const bound_case& c : cases) {
        const outcome fast = run(unpack_block, block, SIZE_MAX, c.destination);
        EXPECT_EQ(fast.result, -1) << c.destination;
        EXPECT_EQ(fast.refusal, c.reason) << c.destination;
        EXPECT_TRUE(same_outcome(block, SIZE_MAX, c.destination)) << "destination of " << c.destination;
    }
    // And with an endless segment of one literal that takes no bits: the
    // refusal comes at the end of the window that does not fit, whatever
    // follows.
    for (const std::int32_t size : {0, 5, 32767, 32768, 70000}) {
        bit_writer endless;
        put_single_header(endless, 0, 'A');
        put_bits(endless, 0, 64);
        EXPECT_TRUE(same_outcome(packed_block(endless), SIZE_MAX, size)) << "destination of " << size;
    }
}

// ---- Mutated blocks

// Encoder blocks with a few bits flipped, bytes replaced, the stream length
// changed or the span cut. Most are refused or decode to something else;
// the two decoders must agree on each.
TEST(FastDecoderAgrees, OnMutatedBlocks) {
    const bytes originals[] = {
        pack_block(picture_data(256, 100, 81)), pack_block(text_data(20000, 82), with_segments(500)),
        pack_block(pattern_data(12, 83)), pack_block(skewed_literals(84), literals_only()),
        pack_block(skewed_distances(85)),
    };
    std::mt19937 rng(86);
    int trials = 0;
    for (const bytes& original : originals) {
        for (int k = 0; k < 400; ++k, ++trials) {
            bytes block = original;
            std::size_t span = SIZE_MAX;
            const std::uint32_t how = static_cast<std::uint32_t>(rng() % 4);
            const std::size_t stream_bytes = block.size() - 4;
            for (std::uint32_t n = 1 + static_cast<std::uint32_t>(rng() % 3); n > 0; --n) {
                // Headers sit at the start of the stream more often than not.
                const std::size_t at = 4 + (rng() % 2 == 0 ? rng() % std::min<std::size_t>(stream_bytes, 64) : rng() % stream_bytes);
                if (how == 0) block[at] = static_cast<std::uint8_t>(block[at] ^ (1u << (rng() % 8)));
                if (how == 1) block[at] = static_cast<std::uint8_t>(rng());
            }
            if (how == 2) {
                const std::uint32_t cut = static_cast<std::uint32_t>(rng() % (block.size() + 40));
                block[0] = static_cast<std::uint8_t>(cut), block[1] = static_cast<std::uint8_t>(cut >> 8);
                block[2] = static_cast<std::uint8_t>(cut >> 16);
            }
            if (how == 3) {
                span = rng() % block.size();
                block[4 + rng() % stream_bytes] ^= 0x10;
            }
            ASSERT_TRUE(same_outcome(block, span)) << "trial " << trials << ", kind " << how;
        }
    }
}

}  // namespace

namespace {

// The differential tests run each block through both builds of the fast
// loop by switching between them; a switch that always kept one build would
// make them run one build twice.
TEST(FastDecoderBuilds, TheSwitchChoosesEachBuild) {
    EXPECT_FALSE(unpack_use_bmi2(false));
    const bool bmi2 = unpack_use_bmi2(true);
#if defined(__x86_64__)
    EXPECT_EQ(bmi2, __builtin_cpu_supports("bmi2") != 0);
#endif
    (void)bmi2;
}

}  // namespace
