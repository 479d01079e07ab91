// The encoder's own behaviour: the block around the stream, the window it
// keeps its matches in, and what the cost-driven parse does beyond the lazy
// one. Every block made here is also decoded back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "pack/binary_trees.h"
#include "pack/round_trip.h"
#include "tools/fixtures.h"
#include "tools/packer.h"
#include "unpack/format.h"
#include "unpack/plain_decoder.h"

namespace {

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

// --- The end of the stream ------------------------------------------------------

// The stream ends with its last segment's last symbol, which must hold the
// first bit of the stream's last byte (the end rule): zero lengths after
// the last used length of the code-length code move it there, else it goes
// alone into a segment of its own. Over inputs
// of 1 to 300 bytes every way is taken, each stream decodes to its input by
// both decoders, and only a last symbol alone costs a second segment. (A
// stream cut one symbol short, or one that runs on, would decode to other
// bytes.)
TEST(StreamEnd, LastSymbolHoldsTheFirstBitOfTheLastByte) {
    struct input_kind {
        const char* what;
        bytes (*make)(std::size_t count, std::uint32_t seed);
    };
    const input_kind kinds[] = {
        {"random", random_bytes},
        {"text", text_bytes},
        {"runs", [](std::size_t count, std::uint32_t seed) {
             bytes out = run_bytes(count, seed);
             for (std::size_t k = 0; k < out.size(); k += 7) out[k] ^= static_cast<std::uint8_t>(k);
             return out;
         }},
    };
    std::uint32_t unpadded = 0, padded = 0, alone = 0;
    for (const input_kind& kind : kinds) {
        for (std::size_t count = 1; count <= 300; ++count) {
            SCOPED_TRACE(std::string(kind.what) + ", " + std::to_string(count) + " bytes");
            const bytes data = kind.make(count, static_cast<std::uint32_t>(count));
            pack_report report;
            pack_options options;
            options.report = &report;
            const bytes block = pack_block(data, options);
            ASSERT_EQ(unpack(block), data);
            static std::uint8_t plain[image_buffer_size];
            const unpack_result r = unpack_block_reference(byte_span{block.data(), block.size()}, plain, image_buffer_size);
            ASSERT_EQ(r.produced, static_cast<std::int32_t>(count));
            ASSERT_TRUE(std::equal(data.begin(), data.end(), plain));
            EXPECT_EQ(report.segments, report.last_symbol_alone && count > 1 ? 2u : 1u);
            EXPECT_LT(report.end_padding, 8u);
            if (report.last_symbol_alone) ++alone;
            else if (report.end_padding > 0) ++padded;
            else ++unpadded;
        }
    }
    EXPECT_GT(unpadded, 0u);
    EXPECT_GT(padded, 0u);
    EXPECT_GT(alone, 0u);
    // The padding is the usual way: a segment of its own costs 52 bits.
    EXPECT_LT(alone, (unpadded + padded) / 4);
}

// --- The window ----------------------------------------------------------------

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

    for (std::uint32_t segment_symbols : {4u, 16u, 64u, 16384u, 65535u}) {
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

// --- Segments ended by cost ------------------------------------------------------

// Both decoders give `data` back from `block`.
void expect_both_decoders(const bytes& block, const bytes& data) {
    ASSERT_EQ(unpack(block), data);
    static std::uint8_t plain[image_buffer_size];
    const unpack_result r = unpack_block_reference(byte_span{block.data(), block.size()}, plain, image_buffer_size);
    ASSERT_EQ(r.produced, static_cast<std::int32_t>(data.size())) << r.why.text;
    ASSERT_TRUE(std::equal(data.begin(), data.end(), plain));
}

// Literals of one small alphabet: `count` bytes drawn from `first` to
// `first + spread - 1`, each byte twice in a row now and then.
bytes alphabet_bytes(std::size_t count, std::uint8_t first, std::uint32_t spread, std::uint32_t seed) {
    std::mt19937 rng(seed);
    bytes out;
    while (out.size() < count) {
        const auto b = static_cast<std::uint8_t>(first + draw(rng) % spread);
        out.push_back(b);
        if (draw(rng) % 8 == 0) out.push_back(b);
    }
    out.resize(count);
    return out;
}

// Parts whose symbols have nothing in common: segments end near each
// change, so that every part has codes of its own. One code for all three
// alphabets would take about 1.6 bits more a literal, and segments cut at
// fixed sizes mix the parts: packed together, the parts take fewer bytes
// than in fixed segments of 65,535 or 16,384 symbols, and at most 2 % more
// than packed each alone (three blocks, each with segments by cost and
// passes priced by its own symbols alone); the stream decodes by both
// decoders.
TEST(SegmentsEndedByCost, WhereTheStatisticsChange) {
    struct parts_case {
        const char* what;
        std::vector<bytes> parts;
    };
    const parts_case cases[] = {
        {"three alphabets, 20,000 bytes each",
         {alphabet_bytes(20000, 'a', 16, 1), alphabet_bytes(20000, 0x80, 16, 2), alphabet_bytes(20000, '0', 10, 3)}},
        {"a short middle part",
         {alphabet_bytes(30000, 'a', 26, 4), alphabet_bytes(3000, 0xC0, 8, 5), alphabet_bytes(30000, 'a', 26, 6)}},
        {"text, then random bytes, then text", {text_bytes(30000, 7), random_bytes(20000, 8), text_bytes(30000, 9)}},
    };
    for (const parts_case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes data;
        std::size_t apart = 0;
        for (const bytes& part : c.parts) {
            data.insert(data.end(), part.begin(), part.end());
            apart += pack_block(part).size();
        }
        pack_report report;
        pack_options options;
        options.report = &report;
        const bytes block = pack_block(data, options);
        expect_both_decoders(block, data);
        EXPECT_GE(report.segments, c.parts.size());
        EXPECT_LE(static_cast<double>(block.size()), 1.02 * static_cast<double>(apart));
        for (std::uint32_t size : {65535u, 16384u}) {
            pack_options fixed;
            fixed.segments_by_cost = false;
            fixed.segment_symbols = size;
            EXPECT_LT(block.size(), pack_block(data, fixed).size()) << size << "-symbol segments";
        }
    }
}

// The estimates of the segments an input's path is cut into hold for that
// path only: an input packed after another of as many chunks (512
// symbols), whose estimates say otherwise, gives the block it gives after
// itself. Two alphabets one after the other end a segment where they
// change (and a few more, of the first literals); random bytes (one
// literal each) stay one segment.
TEST(SegmentsEndedByCost, TheSegmentsOfOneInputNotThoseOfTheOneBefore) {
    bytes two_alphabets = alphabet_bytes(3000, 'a', 16, 1);
    const bytes second = alphabet_bytes(3000, 0x80, 16, 2);
    two_alphabets.insert(two_alphabets.end(), second.begin(), second.end());
    const bytes random = random_bytes(6000, 3);
    struct order_case {
        const char* what;
        const bytes& before;
        const bytes& data;
        std::uint32_t least_segments, most_segments;
    };
    const order_case cases[] = {
        {"two alphabets after random bytes", random, two_alphabets, 2, 8},
        {"random bytes after two alphabets", two_alphabets, random, 1, 1},
    };
    for (const order_case& c : cases) {
        SCOPED_TRACE(c.what);
        pack_block(c.data);
        const bytes after_itself = pack_block(c.data);
        pack_block(c.before);
        pack_report report;
        pack_options options;
        options.report = &report;
        EXPECT_EQ(pack_block(c.data, options), after_itself);
        EXPECT_GE(report.segments, c.least_segments);
        EXPECT_LE(report.segments, c.most_segments);
    }
}

// Segments ended by cost take no more bytes than segments of a fixed size
// (65,535 symbols, as many as a segment holds, and 16,384) on inputs of
// steady statistics too, where the start of the stream (literals, before
// the matches come) is about the only change; a split that did not pay,
// or none where one pays, would show here.
TEST(SegmentsEndedByCost, NoLargerThanFixedSegments) {
    struct steady_case {
        const char* what;
        bytes data;
    };
    const steady_case cases[] = {
        {"text", text_bytes(100000, 10)},
        {"one alphabet", alphabet_bytes(40000, 'a', 20, 11)},
        {"random bytes", random_bytes(150000, 12)},
        {"a run of one byte", bytes(50000, 0x33)},
        {"three alphabets", [] {
             bytes out = alphabet_bytes(20000, 'a', 16, 13);
             for (const bytes& part : {alphabet_bytes(20000, 0x80, 16, 14), alphabet_bytes(20000, '0', 10, 15)})
                 out.insert(out.end(), part.begin(), part.end());
             return out;
         }()},
    };
    for (const steady_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes by_cost = pack_block(c.data);
        expect_both_decoders(by_cost, c.data);
        for (std::uint32_t size : {65535u, 16384u}) {
            pack_options fixed;
            fixed.segments_by_cost = false;
            fixed.segment_symbols = size;
            EXPECT_LE(by_cost.size(), pack_block(c.data, fixed).size()) << size << "-symbol segments";
        }
    }
}

// Inputs at the edges of the chunks (512 symbols) and of a segment's 65,535
// symbols (random bytes are one literal each), empty and one-byte inputs,
// and segment_symbols below, at and above a chunk: every stream decodes by
// both decoders, no segment holds more than segment_symbols symbols (the
// report's symbols over its segments), and more symbols than a segment
// holds take more than one.
TEST(SegmentsEndedByCost, AtTheEdgesOfChunksAndSegments) {
    struct edge_case {
        std::size_t count;
        std::uint32_t segment_symbols;
    };
    const edge_case cases[] = {
        {0, 65535},     {1, 65535},     {2, 65535},     {511, 65535},  {512, 65535},
        {513, 65535},   {1024, 65535},  {1025, 65535},  {65534, 65535}, {65535, 65535},
        {65536, 65535}, {65537, 65535}, {131071, 65535}, {2000, 511},   {2000, 512},
        {2000, 513},    {5000, 1000},   {70000, 40000},
    };
    for (const edge_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " bytes, segments of at most " + std::to_string(c.segment_symbols));
        const bytes data = random_bytes(c.count, static_cast<std::uint32_t>(c.count));
        pack_report report;
        pack_options options;
        options.segment_symbols = c.segment_symbols;
        options.report = &report;
        const bytes block = pack_block(data, options);
        expect_both_decoders(block, data);
        const std::uint32_t symbols = report.literals + report.matches;
        if (c.count == 0) continue;
        // One more segment may hold the last symbol alone.
        const std::uint32_t alone = report.last_symbol_alone ? 1 : 0;
        EXPECT_GE(std::uint64_t{report.segments - alone} * c.segment_symbols, symbols - alone);
        if (symbols > c.segment_symbols) {
            EXPECT_GE(report.segments, 2u);
        }
    }
}

// A match of 64 bytes or more that reaches the end of the input is taken as
// found: the positions inside it are not searched. Inputs that end in a
// copy or a run of 63 to 300 bytes (one byte either side of 64 and 256,
// the nice length) decode by both decoders, and a copy of 64 bytes or more
// at the end is one match.
TEST(CostParse, MatchesThatReachTheEnd) {
    for (std::size_t tail : {63u, 64u, 65u, 200u, 255u, 256u, 257u, 300u}) {
        for (bool run : {false, true}) {
            SCOPED_TRACE(std::to_string(tail) + (run ? "-byte run" : "-byte copy") + " at the end");
            bytes data = random_bytes(3000, static_cast<std::uint32_t>(tail));
            if (run) data.insert(data.end(), tail, 0x41);
            else append_copy(data, 1000, tail);
            pack_report report;
            pack_options options;
            options.report = &report;
            const bytes block = pack_block(data, options);
            expect_both_decoders(block, data);
            if (!run && tail >= 64 && tail <= 256) {
                EXPECT_EQ(report.match_lengths[tail], 1u);
            }
        }
    }
}

// The parse keeps where each symbol of its path starts by the low 16 bits of
// that position only (its length is the position it reaches less those
// bits, modulo 2^16). Copies of random bytes that start before a multiple of
// 65,536 and end at it or after it, of 8 to 256 bytes, each come out as one
// match of their length, and the block decodes by both decoders: a length
// or a distance read wrong from those bits would break the path there.
TEST(CostParse, MatchesAcrossMultiplesOfTwoToTheSixteen) {
    struct across_case {
        std::size_t length;  // of the copy
        std::size_t before;  // of its bytes before the multiple of 65,536
    };
    const across_case cases[] = {{8, 1}, {8, 7}, {8, 8}, {9, 4}, {100, 1}, {100, 99}, {200, 50}, {256, 1}, {256, 255}};
    for (const std::size_t multiple : {std::size_t{65536}, std::size_t{131072}}) {
        for (const across_case& c : cases) {
            SCOPED_TRACE(std::to_string(c.length) + " bytes, " + std::to_string(c.before) + " before " +
                         std::to_string(multiple));
            std::mt19937 rng(static_cast<std::uint32_t>(c.length * 1000 + c.before));
            bytes data;
            append_random(data, multiple - c.before, rng);
            append_copy(data, 5000, c.length);
            append_random(data, 3000, rng);
            pack_report report;
            pack_options options;
            options.report = &report;
            const bytes block = pack_block(data, options);
            expect_both_decoders(block, data);
            EXPECT_EQ(report.match_lengths[c.length], 1u);
        }
    }
}

// --- Matches of exactly three bytes ----------------------------------------------

// The trees are keyed by four bytes; a match of three bytes whose fourth
// differs comes from the table of the nearest position of each 3-byte key,
// walked back past the other keys of the same hash. Over a table of inputs
// in random bytes, with three bytes copied again (the byte after each copy
// differing from the one after its source) at places that pay to code as
// matches: near, behind up to twelve other keys of the same hash, exactly
// one window back, the last three bytes of the input (no fourth byte to
// compare), and after random bytes (after 256 positions without a
// match, the next 4,096 do not look for matches of three bytes). At least
// nine in ten of the near copies are coded as matches of three bytes, four
// in five of those after random bytes, and one in twenty of those a window
// back (they follow a window of random bytes, and far matches of three
// bytes save little: a segment where a few near matches turn up is coded
// again without its far ones), and every block decodes by both decoders.

// Appends three bytes copied from `back` bytes back and a byte that differs
// from the one after their source.
void append_three_byte_copy(bytes& data, std::size_t back, std::mt19937& rng) {
    append_copy(data, back, 3);
    data.push_back(static_cast<std::uint8_t>(data[data.size() - back] ^ (1 + draw(rng) % 255)));
}

// Keys of three bytes (b0 | b1 << 8 | b2 << 16) other than `key` that share
// its hash in the table of nearest positions.
std::vector<std::uint32_t> keys_of_the_same_hash(std::uint32_t key, std::size_t count) {
    std::vector<std::uint32_t> keys;
    const std::uint32_t hash = key3_mix(key) >> check_bits;
    for (std::uint32_t k = 0; k < (1u << 24) && keys.size() < count; ++k)
        if (k != key && key3_mix(k) >> check_bits == hash) keys.push_back(k);
    return keys;
}

TEST(CostParse, MatchesOfThreeBytes) {
    struct three_byte_case {
        const char* what;
        bytes data;
        std::uint32_t at_least;  // matches of three bytes
    };
    auto near_copies = [](std::uint32_t count, std::uint32_t seed) {
        std::mt19937 rng(seed);
        bytes data;
        append_random(data, 64, rng);
        for (std::uint32_t k = 0; k < count; ++k) {
            append_random(data, 5 + draw(rng) % 20, rng);
            append_three_byte_copy(data, 4 + draw(rng) % 57, rng);
        }
        return data;
    };
    auto behind_same_hash = [](std::uint32_t count, std::uint32_t seed) {
        std::mt19937 rng(seed);
        bytes data = random_bytes(64, seed);
        for (std::uint32_t k = 0; k < count; ++k) {
            append_random(data, 3 + draw(rng) % 10, rng);
            const std::size_t source = data.size();
            append_random(data, 4, rng);
            const std::uint32_t key = data[source] | data[source + 1] << 8 | data[source + 2] << 16;
            for (const std::uint32_t other : keys_of_the_same_hash(key, 1 + k % 12)) {
                for (int b = 0; b < 3; ++b) data.push_back(static_cast<std::uint8_t>(other >> 8 * b));
                data.push_back(random_byte(rng));
            }
            append_three_byte_copy(data, data.size() - source, rng);
        }
        return data;
    };
    // Random bytes, then the same bytes again `back` bytes later with every
    // fourth one changed.
    auto far_copies = [](std::size_t back, std::uint32_t count, std::uint32_t seed) {
        std::mt19937 rng(seed);
        bytes data = random_bytes(back, seed);
        for (std::uint32_t k = 0; k < count; ++k) append_three_byte_copy(data, back, rng);
        return data;
    };
    bytes ending = near_copies(300, 63);
    append_copy(ending, 9, 3);
    // A stretch of random bytes long enough to be searched by the trees
    // alone for a while (it has a few matches of three bytes all the same),
    // then copies of three bytes: those past that while are found again.
    bytes random_then_copies = random_bytes(3000, 65);
    const bytes copies = near_copies(600, 66);
    random_then_copies.insert(random_then_copies.end(), copies.begin(), copies.end());
    const three_byte_case cases[] = {
        {"4 to 60 bytes back", near_copies(600, 60), 540},
        {"behind 1 to 12 other keys of the same hash", behind_same_hash(240, 61), 216},
        {"exactly one window back", far_copies(max_window, 4000, 62), 200},
        {"at the input's end", ending, 270},
        {"random bytes, then copies", random_then_copies, 480},
    };
    for (const three_byte_case& c : cases) {
        SCOPED_TRACE(c.what);
        pack_report report;
        pack_options options;
        options.report = &report;
        const bytes block = pack_block(c.data, options);
        expect_both_decoders(block, c.data);
        EXPECT_GE(report.match_lengths[3], c.at_least);
    }
}

// A pass is not run where its path is already there: the last pass was
// over the same bytes at the same prices, or the path is literals alone and
// no cached match is cheaper than its literals (skip_repeated_passes). Over
// a table of inputs the stream is byte for byte the one every pass gives,
// each pass skipped is one pass fewer, and it decodes by both decoders.
// Passes are skipped on random bytes (few cached matches, none that pays),
// also where the input turns compressible after them, and on short inputs
// of long runs (a segment priced by the same path as the pass before it).
// Where random bytes turn to text the text is still coded by its matches:
// the block is at most 1 % larger than the random part stored and the text
// packed alone.
TEST(CostParse, PassesSkippedGiveTheSameStream) {
    struct skip_case {
        const char* what;
        bytes data;
        bool skips;  // passes must be skipped (by either rule: the same prices, or literals that stay)
    };
    auto then = [](bytes a, const bytes& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    bytes random_then_copy = random_bytes(50000, 41);
    append_copy(random_then_copy, 30000, 20000);  // its own bytes again, 30,000 back
    const skip_case cases[] = {
        {"random bytes", random_bytes(100000, 40), true},
        {"random bytes, then text", then(random_bytes(70000, 42), text_bytes(70000, 43)), false},
        {"random bytes, then long runs", then(random_bytes(70000, 44), run_bytes(30000, 45)), true},
        {"random bytes, then a copy of them", random_then_copy, true},
        {"text", text_bytes(30000, 46), false},
        {"long runs", run_bytes(4000, 47), true},
        {"a short repeated pattern", then(random_bytes(40, 48), bytes(3000, 0x11)), true},
        {"three alphabets", then(alphabet_bytes(20000, 'a', 16, 49), alphabet_bytes(20000, 0x80, 16, 50)), false},
    };
    for (const skip_case& c : cases) {
        SCOPED_TRACE(c.what);
        pack_report every, skipping;
        pack_options all;
        all.skip_repeated_passes = false;
        all.report = &every;
        pack_options options;
        options.report = &skipping;
        const bytes full = pack_block(c.data, all);
        const bytes block = pack_block(c.data, options);
        EXPECT_EQ(block, full);
        expect_both_decoders(block, c.data);
        EXPECT_EQ(every.passes_skipped, 0u);
        EXPECT_EQ(skipping.passes + skipping.passes_skipped, every.passes);
        if (c.skips) {
            EXPECT_GT(skipping.passes_skipped, 0u);
        }
    }
    const bytes text = text_bytes(70000, 43);
    const bytes mixed = pack_block(then(random_bytes(70000, 42), text));
    EXPECT_LE(static_cast<double>(mixed.size()), 1.01 * static_cast<double>(70000 + pack_block(text).size()));
}

// A stretch shorter than 16 KiB has three passes over the whole of it and
// none a segment; from 16 KiB on, two and one for each segment. Over
// near-copies one byte either side of the edge, of inputs that end in
// several segments (three alphabets) or in one (text), the passes counted
// are those (a pass skipped counts as one), and every block decodes by
// both decoders.
TEST(CostParse, PassesOfShortStretches) {
    struct edge_case {
        const char* what;
        bytes data;
    };
    bytes alphabets = alphabet_bytes(5500, 'a', 16, 51);
    const bytes second = alphabet_bytes(5500, 0x80, 16, 52), third = alphabet_bytes(5500, '0', 10, 53);
    alphabets.insert(alphabets.end(), second.begin(), second.end());
    alphabets.insert(alphabets.end(), third.begin(), third.end());
    const edge_case cases[] = {{"three alphabets", alphabets}, {"text", text_bytes(16500, 54)}};
    bool several = false;
    for (const edge_case& c : cases) {
        for (std::size_t size : {16383u, 16384u, 16385u}) {
            SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(size) + " bytes");
            const bytes data(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(size));
            pack_report report;
            pack_options options;
            options.report = &report;
            expect_both_decoders(pack_block(data, options), data);
            const std::uint32_t segments = report.segments - (report.last_symbol_alone ? 1u : 0u);
            const std::uint32_t passes = report.passes + report.passes_skipped;
            if (size < 16384) {
                EXPECT_EQ(passes, 3u);
            } else {
                EXPECT_EQ(passes, 2u + segments);
                several = several || segments > 1;
            }
        }
    }
    EXPECT_TRUE(several);  // the edge was met with segments of their own
}

// --- The segment header --------------------------------------------------------

// The zero runs between the literal lengths are spelled by the code-length
// code the header sends, in the fewest bits: 32 literals of one length
// (5 bits each), used equally often, with gaps between them of 2 zeros
// (two single zeros each, so single zeros are the commonest code-length
// symbol) and one other gap. A gap of 3 is then three single zeros of a
// bit each, not a short run (its 4-bit count and a code of its own); a
// gap of 25 stays one long run (2 bits and 9 against 25), and so does a
// gap of 120 beside a gap of 3 spelled as single zeros (however far the
// runs reach); where every gap is 3 there are no single zeros to spell it
// with. Counted in the
// report's code-length symbols, over a block that both decoders read
// back.
TEST(SegmentHeader, ZeroRunsSpelledInTheFewestBits) {
    struct spelling_case {
        const char* what;
        std::uint32_t usual_gap, other_gap, long_gap;  // long_gap 0: none
        std::uint32_t single_zeros, short_runs, long_runs;
    };
    const spelling_case cases[] = {
        {"gaps of 2, one of 3", 2, 3, 0, 63, 0, 0},
        {"gaps of 2, one of 25", 2, 25, 0, 60, 0, 1},
        {"gaps of 2, one of 3, one of 120", 2, 3, 120, 61, 0, 1},
        {"gaps of 3", 3, 3, 0, 0, 31, 0},
    };
    for (const spelling_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint8_t> values;
        std::uint32_t v = 0;
        for (int k = 0; k < 32; ++k) {
            values.push_back(static_cast<std::uint8_t>(v));
            v += 1 + (k == 30 ? c.other_gap : k == 15 && c.long_gap != 0 ? c.long_gap : c.usual_gap);
        }
        bytes data;
        for (int round = 0; round < 8; ++round) data.insert(data.end(), values.begin(), values.end());
        pack_report report;
        pack_options options;
        options.find_matches = false;
        options.report = &report;
        expect_both_decoders(pack_block(data, options), data);
        EXPECT_EQ(report.code_length_symbols[0], c.single_zeros);
        EXPECT_EQ(report.code_length_symbols[1], c.short_runs);
        EXPECT_EQ(report.code_length_symbols[2], c.long_runs);
        EXPECT_EQ(report.code_length_symbols[5 + length_symbol_bias], 32u);  // every literal 5 bits
    }
}

}  // namespace
