#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "common/shared.h"
#include "unpack/stream_writer.h"
#include "unpack/unpack.h"
#include "tools/buffers.h"

namespace {

constexpr std::uint8_t untouched = 0xA5;
constexpr std::size_t guard_size = 4096;

struct decoded {
    std::int32_t result;
    std::string refusal;  // the reason, when refused
    bytes output;         // destination[0 .. result)
    bytes destination;    // all of it, guard zone included
};

// Decodes `block` (its first `span_size` bytes; the rest must read as
// zero) into a destination of `destination_size` bytes that is followed by
// a guard zone, and checks that nothing is written past the destination or
// past the decoded bytes and their scratch bytes, that a reason is given
// exactly when the block is refused (the caller prints the reason).
decoded decode(const bytes& block, std::int32_t destination_size = image_buffer_size,
               std::size_t span_size = SIZE_MAX) {
    bytes destination(static_cast<std::size_t>(destination_size) + guard_size, untouched);
    byte_span span{block.data(), std::min(span_size, block.size())};
    const unpack_result result = unpack_block(span, destination.data(), destination_size);
    decoded d{result.produced, result.why.text, {}, {}};
    EXPECT_EQ(is_refused(result.why), d.result < 0) << result.why.text;
    // Past the output the decoder may use a few bytes as scratch.
    std::size_t clean_from = static_cast<std::size_t>(destination_size);
    if (d.result >= 0) clean_from = std::min(clean_from, static_cast<std::size_t>(d.result) + unpack_scratch_bytes);
    for (std::size_t i = clean_from; i < destination.size(); ++i) {
        if (destination[i] != untouched) {
            ADD_FAILURE() << "destination byte " << i << " written, result " << d.result;
            break;
        }
    }
    if (d.result > 0) d.output.assign(destination.begin(), destination.begin() + d.result);
    d.destination = std::move(destination);
    return d;
}

bytes text(const char* s) { return bytes(s, s + std::strlen(s)); }

bytes expanded(const std::vector<lz_item>& items) {
    bytes out;
    expand_items(out, items);
    return out;
}

std::vector<lz_item> operator+(std::vector<lz_item> a, const std::vector<lz_item>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An identity-coded segment holding `items` (at most 65,535 of them).
void put_identity_segment(bit_writer& w, const std::vector<lz_item>& items) {
    put_identity_header(w, static_cast<std::uint16_t>(items.size()));
    put_items(w, identity_codes(), items);
}

// The code-length code that the zero-run streams use: symbols 0 to 4, all
// of 3 bits, so code-length symbol k is written as the 3-bit value k.
void put_runs_code_length_code(bit_writer& w) {
    put_bits(w, 5, 5);  // code-length code: 5 lengths
    put_bits(w, 3, 3);  //   symbol 0 (one zero length): 3 bits
    put_bits(w, 3, 3);  //   symbol 1 (zero run, 4-bit count): 3 bits
    put_bits(w, 3, 3);  //   symbol 2 (zero run, 9-bit count): 3 bits
    put_bits(w, 0, 2);  //   zero-run field: none skipped
    put_bits(w, 3, 3);  //   symbol 3 (length 1): 3 bits
    put_bits(w, 3, 3);  //   symbol 4 (length 2): 3 bits
}

// A segment header with the code 'A' = 0, 'B' = 10, match of 4 = 11 and
// the single distance value 0, its lengths sent with every kind of zero run.
void put_ab_header(bit_writer& w, std::uint16_t segment_size) {
    put_bits(w, segment_size, 16);  // segment size
    put_runs_code_length_code(w);
    put_bits(w, 258, 9);                          // 258 symbol lengths:
    put_bits(w, 2, 3), put_bits(w, 40, 9);        //   long zero run: 40 + 20 = 60 zeros (0 to 59)
    put_bits(w, 1, 3), put_bits(w, 1, 4);         //   short zero run: 1 + 3 = 4 zeros (60 to 63)
    put_bits(w, 0, 3);                            //   one zero (64)
    put_bits(w, 3, 3);                            //   'A' (65): length 1
    put_bits(w, 4, 3);                            //   'B' (66): length 2
    put_bits(w, 2, 3), put_bits(w, 170, 9);       //   long zero run: 190 zeros (67 to 256)
    put_bits(w, 4, 3);                            //   symbol 257 (match of 4): length 2
    put_bits(w, 0, 4), put_bits(w, 0, 4);         // distance code: single value 0
}
void put_a(bit_writer& w) { put_bits(w, 0, 1); }
void put_b(bit_writer& w) { put_bits(w, 2, 2); }
void put_run_of_4(bit_writer& w) { put_bits(w, 3, 2); }

// A segment header with real codes: the code-length code of `cl_lengths`
// (19 lengths) and the codes of `codes`. Zero lengths go as runs: code-
// length symbol 2 from 20 zeros, 1 from 3, else 0.
void put_coded_header(bit_writer& w, std::uint16_t segment_size, const std::vector<int>& cl_lengths,
                      const segment_codes& codes) {
    put_bits(w, segment_size, 16);
    int cl_count = 19;
    while (cl_count > 0 && cl_lengths[static_cast<std::size_t>(cl_count - 1)] == 0) --cl_count;
    put_bits(w, static_cast<std::uint32_t>(cl_count), 5);
    for (int i = 0; i < cl_count; ++i) {
        put_small_length(w, cl_lengths[static_cast<std::size_t>(i)]);
        if (i == 2) {
            int run = 0;
            while (run < 3 && i + 1 + run < cl_count && cl_lengths[static_cast<std::size_t>(i + 1 + run)] == 0) ++run;
            put_bits(w, static_cast<std::uint32_t>(run), 2);
            i += run;
        }
    }
    const std::vector<std::uint32_t> cl_codes = canonical_codes(cl_lengths);
    auto put_cl = [&](int symbol) {
        const auto s = static_cast<std::size_t>(symbol);
        ASSERT_NE(cl_lengths[s], 0) << "code-length symbol " << symbol << " has no code";
        put_bits(w, cl_codes[s], cl_lengths[s]);
    };
    const std::vector<int>& lengths = codes.literal_lengths;
    int n = 510;
    while (n > 0 && lengths[static_cast<std::size_t>(n - 1)] == 0) --n;
    put_bits(w, static_cast<std::uint32_t>(n), 9);
    for (int i = 0; i < n;) {
        if (lengths[static_cast<std::size_t>(i)] != 0) {
            put_cl(lengths[static_cast<std::size_t>(i)] + 2);
            ++i;
            continue;
        }
        int run = 0;
        while (i + run < n && lengths[static_cast<std::size_t>(i + run)] == 0) ++run;
        if (run >= 20) {
            run = std::min(run, 531);
            put_cl(2);
            put_bits(w, static_cast<std::uint32_t>(run - 20), 9);
        } else if (run >= 3) {
            run = std::min(run, 18);
            put_cl(1);
            put_bits(w, static_cast<std::uint32_t>(run - 3), 4);
        } else {
            run = 1;
            put_cl(0);
        }
        i += run;
    }
    int distance_count = 15;
    while (distance_count > 0 && codes.distance_lengths[static_cast<std::size_t>(distance_count - 1)] == 0)
        --distance_count;
    put_bits(w, static_cast<std::uint32_t>(distance_count), 4);
    for (int p = 0; p < distance_count; ++p) put_small_length(w, codes.distance_lengths[static_cast<std::size_t>(p)]);
}

// `count` items for `codes`: literals among `literal_values`, matches of 8
// to 256 bytes with distance symbols 0 to 14 and their extra bits spread.
std::vector<lz_item> random_items(std::size_t count, const std::vector<std::uint8_t>& literal_values,
                                  std::uint32_t seed) {
    std::vector<lz_item> items;
    std::uint32_t state = seed;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return state >> 8;
    };
    for (std::size_t i = 0; i < count; ++i) {
        if (next() % 5 < 3) {
            items.push_back(literal(literal_values[next() % literal_values.size()]));
            continue;
        }
        const int length = 8 + static_cast<int>(next() % 249);
        const std::uint32_t p = next() % 15;
        const std::uint32_t distance = p == 0 ? 0 : (1u << (p - 1)) + next() % (1u << (p - 1));
        items.push_back(match(length, distance));
    }
    return items;
}

// Items that decode to exactly `size` bytes.
std::vector<lz_item> items_of_size(std::size_t size) {
    std::vector<lz_item> items = random_literals(std::min<std::size_t>(size, 300), 99);
    std::size_t left = size - items.size();
    while (left > 0) {
        if (left < 3) {
            items.push_back(literal(static_cast<std::uint8_t>(left)));
            --left;
            continue;
        }
        std::size_t length = std::min<std::size_t>(left, 256);
        if (left - length > 0 && left - length < 3) length -= 3;
        items.push_back(match(static_cast<int>(length), static_cast<std::uint32_t>(left % 297)));
        left -= length;
    }
    return items;
}

// ---- Streams that decode to known bytes

struct stream_case {
    const char* what;
    std::function<void(bit_writer&, bytes&)> build;  // writes the stream and the bytes it must give
};

void PrintTo(const stream_case& c, std::ostream* os) { *os << c.what; }

// A segment whose distance code is the single value p, after 33,000 bytes
// of history: each match takes 9 bits and p - 1 extra bits.
stream_case single_distance_case(const char* what, std::uint32_t p, std::vector<std::uint32_t> distances) {
    return {what, [p, distances](bit_writer& w, bytes& out) {
                std::vector<lz_item> history = random_literals(33000, 5);
                put_identity_segment(w, history);
                std::vector<lz_item> matches;
                for (std::uint32_t d : distances) matches.push_back(match(17, d));
                put_bits(w, static_cast<std::uint32_t>(matches.size()), 16);  // segment size
                put_bits(w, 0, 5), put_bits(w, 11, 5);  // code-length code: single value 11 (length 9)
                put_bits(w, 510, 9);                    // 510 lengths of 9: identity literal/length code
                put_bits(w, 0, 4), put_bits(w, p, 4);   // distance code: single value p
                put_items(w, make_codes(std::vector<int>(510, 9), {}, static_cast<int>(p)), matches);
                put_final_segment(w, '.');
                out = expanded(history + matches + std::vector<lz_item>{literal('.')});
            }};
}

// A case decoding `items` with identity codes in one segment (identity
// codes end exactly: every code is 9 bits or more, so the last byte holds
// bits of the last symbol only).
stream_case identity_case(const char* what, std::function<std::vector<lz_item>()> make_items) {
    return {what, [make_items](bit_writer& w, bytes& out) {
                std::vector<lz_item> items = make_items();
                put_identity_segment(w, items);
                out = expanded(items);
            }};
}

const std::vector<int> long_cl_lengths{9, 10, 5, 0, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 2};

// Literal/length lengths 5, 9, 13 and 16 with zero gaps of each run kind:
// 0-31 none, 32-126 13 bits but 'a'-'p' 5 bits, 127 none, 128-255 13 bits,
// 256-260 none, 261-300 (matches of 8 to 47) 9 bits, 301-509 16 bits.
segment_codes long_codes() {
    std::vector<int> lengths(510, 0);
    for (int i = 32; i < 256; ++i) lengths[static_cast<std::size_t>(i)] = 13;
    for (int i = 'a'; i <= 'p'; ++i) lengths[static_cast<std::size_t>(i)] = 5;
    lengths[127] = 0;
    for (int i = 261; i <= 300; ++i) lengths[static_cast<std::size_t>(i)] = 9;
    for (int i = 301; i < 510; ++i) lengths[static_cast<std::size_t>(i)] = 16;
    return make_codes(lengths, {2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 14});
}

const stream_case stream_cases[] = {
    {"a single-symbol segment gives its symbol for no bits",
     [](bit_writer& w, bytes& out) {
         put_single_header(w, 3, 'A');  // 3 symbols 'A', no bits each
         put_final_segment(w, 'B');
         out = text("AAAB");
     }},
    {"short copies: distance 1 repeats two bytes, distance 0 one",
     [](bit_writer& w, bytes& out) {
         put_identity_segment(w, {literal('a'), literal('b'), match(3, 1), match(4, 0), literal('c')});
         out = text("ababaaaaac");
     }},
    identity_case("length symbols 256 and 509 copy 3 and 256 bytes",
                  [] { return random_literals(40, 1) + std::vector<lz_item>{match(3, 30), match(256, 39), match(256, 4)}; }),
    identity_case("every distance symbol 0 to 14 with its smallest and largest extra field",
                  [] {
                      std::vector<lz_item> items = random_literals(17000, 2);
                      for (std::uint32_t p = 0; p < 15; ++p) {
                          items.push_back(match(5, p == 0 ? 0 : 1u << (p - 1)));
                          items.push_back(match(7, p == 0 ? 0 : (1u << p) - 1));
                      }
                      return items;
                  }),
    single_distance_case("a single distance value 0", 0, {0, 0}),
    single_distance_case("a single distance value 1", 1, {1}),
    single_distance_case("a single distance value 2 with its 1-bit extra field", 2, {2, 3}),
    single_distance_case("a single distance value 15, the only way to reach past 16,383", 15,
                         {16384, 32767, 20000}),
    {"zero runs of each kind give the lengths, and replace all earlier ones",
     [](bit_writer& w, bytes& out) {
         // An identity segment first leaves every length at 9.
         put_identity_segment(w, {literal('z')});
         put_ab_header(w, 5);
         put_a(w), put_b(w), put_run_of_4(w), put_a(w), put_b(w);
         put_final_segment(w, '.');
         out = text("zABBBBBAB.");
     }},
    {"a zero run that passes the count ends the lengths",
     [](bit_writer& w, bytes& out) {
         put_identity_segment(w, {literal('z')});
         put_bits(w, 4, 16);  // segment size
         put_runs_code_length_code(w);
         put_bits(w, 100, 9);                     // 100 symbol lengths:
         put_bits(w, 2, 3), put_bits(w, 45, 9);   //   long zero run: 65 zeros (0 to 64)
         put_bits(w, 3, 3);                       //   'A' (65): length 1
         put_bits(w, 4, 3);                       //   'B' (66): length 2
         put_bits(w, 1, 3), put_bits(w, 15, 4);   //   short zero run, the longest: 18 zeros (67 to 84)
         put_bits(w, 2, 3), put_bits(w, 0, 9);    //   long zero run, the shortest: 20 zeros, past 100
         put_bits(w, 0, 4), put_bits(w, 0, 4);    // distance code: single value 0
         put_a(w), put_b(w), put_b(w), put_a(w);  // no more lengths were read before these
         put_final_segment(w, '.');
         out = text("zABBA.");
     }},
    {"a long zero run may end at exactly 510 lengths; a code without codes gives symbol 0 for no bits",
     [](bit_writer& w, bytes& out) {
         put_bits(w, 2, 16);                    // segment size
         put_bits(w, 0, 5), put_bits(w, 2, 5);  // code-length code: single value 2 (long zero run)
         put_bits(w, 510, 9);                   // 510 symbol lengths:
         put_bits(w, 490, 9);                   //   one run of 490 + 20 = 510 zeros
         put_bits(w, 0, 4), put_bits(w, 0, 4);  // distance code: single value 0
         put_final_segment(w, 'E');
         out = bytes{0, 0, 'E'};
     }},
    {"single symbol 509, a match of 256",
     [](bit_writer& w, bytes& out) {
         put_identity_segment(w, {literal('Q')});
         put_single_header(w, 1, 509, 0);  // one match of 256 at distance value 0
         put_final_segment(w, '!');
         out = bytes(257, 'Q');
         out.push_back('!');
     }},
    {"a segment of size 0 keeps its codes past 65,536 symbols",
     [](bit_writer& w, bytes& out) {
         std::vector<lz_item> items = random_literals(65600, 3);
         put_identity_header(w, 0);
         put_items(w, identity_codes(), items);
         out = expanded(items);
     }},
    {"long codes walk the trees of all three codes, and segments switch codes",
     [](bit_writer& w, bytes& out) {
         std::vector<lz_item> history = random_literals(17000, 4);
         put_identity_segment(w, history);
         std::vector<std::uint8_t> coded_literals;
         for (int v = 32; v < 256; ++v)
             if (v != 127) coded_literals.push_back(static_cast<std::uint8_t>(v));
         std::vector<lz_item> coded = random_items(600, coded_literals, 6);
         segment_codes codes = long_codes();
         put_coded_header(w, static_cast<std::uint16_t>(coded.size()), long_cl_lengths, codes);
         put_items(w, codes, coded);
         std::vector<lz_item> tail{literal(1), match(3, 16383), literal(0)};
         put_identity_segment(w, tail);
         put_final_segment(w, '.');
         out = expanded(history + coded + tail + std::vector<lz_item>{literal('.')});
     }},
    // The window: output goes to the destination in whole 32 KiB loads and
    // one final partial load.
    identity_case("32,767 bytes: only the final copy", [] { return random_literals(32767, 7); }),
    identity_case("32,768 bytes: one full window and no final copy", [] { return random_literals(32768, 7); }),
    identity_case("32,769 bytes: one full window and a final byte", [] { return random_literals(32769, 7); }),
    identity_case("a match across the flush", [] {
        return random_literals(32760, 8) + std::vector<lz_item>{match(20, 999), literal(1), literal(2)};
    }),
    identity_case("a match that ends at the flush", [] {
        return random_literals(32700, 8) + std::vector<lz_item>{match(68, 5), literal(3)};
    }),
    identity_case("a run of one byte across the flush", [] {
        return random_literals(32766, 9) + std::vector<lz_item>{match(256, 0)};
    }),
    identity_case("a far match across the second flush", [] {
        return random_literals(65500, 10) + std::vector<lz_item>{match(256, 16383), match(40, 32)};
    }),
};

class UnpackStreams : public testing::TestWithParam<stream_case> {};

TEST_P(UnpackStreams, GiveTheirBytes) {
    bit_writer w;
    bytes expected;
    GetParam().build(w, expected);
    decoded d = decode(packed_block(w));
    ASSERT_EQ(d.result, static_cast<std::int32_t>(expected.size())) << d.refusal;
    EXPECT_TRUE(d.output == expected);
    if (d.output != expected) {
        auto at = std::mismatch(d.output.begin(), d.output.end(), expected.begin());
        ADD_FAILURE() << "first difference at byte " << (at.first - d.output.begin());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackStreams, testing::ValuesIn(stream_cases));

// ---- The end rule

// After the header, 'A' codes (1 bit each) until the stream stands
// `bit_in_byte` bits into a byte, at least a whole byte of them.
std::size_t put_a_fill(bit_writer& w, unsigned bit_in_byte) {
    std::size_t count = 8 + (bit_in_byte + 8 - w.bit_count % 8) % 8;
    for (std::size_t i = 0; i < count; ++i) put_a(w);
    return count;
}

TEST(UnpackEndRule, StopsAtTheFirstEndTestAfterABitOfTheLastByte) {
    struct end_case {
        const char* what;
        unsigned fill_to;                   // bit of the byte where the last codes start
        std::function<void(bit_writer&)> last_codes;
        const char* last_output;            // what comes out after the fill
    };
    const end_case cases[] = {
        // 'B' = 10 from bit 7: its 0 is the first bit of the last byte.
        {"the end of a code, then a whole code in the last byte", 7, [](bit_writer& w) { put_b(w), put_a(w); }, "B"},
        // Two 'A' codes make up the last byte's first two bits.
        {"two whole codes in the last byte", 0, [](bit_writer& w) { put_a(w), put_a(w); }, "A"},
        // 'B' fills a byte's last two bits; the 'A' after it opens the last byte.
        {"a code at the end of the byte before", 6, [](bit_writer& w) { put_b(w), put_a(w); }, "BA"},
        // The last byte holds a whole match code and a literal.
        {"a match code in the last byte", 0, [](bit_writer& w) { put_run_of_4(w), put_b(w); }, "AAAA"},
    };
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.what);
        bit_writer w;
        put_ab_header(w, 1000);
        bytes expected(put_a_fill(w, c.fill_to), 'A');
        c.last_codes(w);
        // The rest of the last byte is zero, which would read as more 'A's.
        for (const char* s = c.last_output; *s != '\0'; ++s) expected.push_back(static_cast<std::uint8_t>(*s));
        decoded d = decode(packed_block(w));
        ASSERT_EQ(d.result, static_cast<std::int32_t>(expected.size()));
        EXPECT_TRUE(d.output == expected);
    }
}

// ---- Blocks in odd shapes

TEST(UnpackBlockShapes, StreamLengthZeroDecodesNothing) {
    // Bytes 4 and 5 are loaded by the priming but the loop never runs.
    for (std::int32_t destination_size : {image_buffer_size, 0}) {
        decoded d = decode(bytes{0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, destination_size);
        EXPECT_EQ(d.result, 0);
        EXPECT_TRUE(std::all_of(d.destination.begin(), d.destination.end(), [](std::uint8_t b) { return b == untouched; }));
    }
}

TEST(UnpackBlockShapes, OneZeroByteIsAHeaderOfSingleValuesAndOneSymbol) {
    // All zero bits: segment size 0, single values 0 for all three codes;
    // the symbol after the header is decoded, then the end test stops.
    decoded d = decode(bytes{1, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(d.output == bytes{0});
}

TEST(UnpackBlockShapes, ByteThreeIsNoPartOfTheStreamLength) {
    bit_writer w;
    put_identity_segment(w, {literal('o'), literal('k'), match(6, 1)});
    bytes block = packed_block(w);
    block[3] = 0x7F;
    decoded d = decode(block);
    EXPECT_TRUE(d.output == text("okokokok"));
}

TEST(UnpackBlockShapes, BytesPastTheBlockReadAsZero) {
    // The stream length promises 10 bytes more than the block holds, and the
    // memory after the block holds bytes that must not be read.
    bit_writer w;
    put_identity_header(w, 1000);
    put_items(w, identity_codes(), {literal('x'), literal('y'), literal('z')});
    const std::size_t length = w.stream.size() + 10;
    bytes block = packed_block(w);
    const std::size_t block_size = block.size();
    block[0] = static_cast<std::uint8_t>(length);
    block.resize(block_size + 64, 0x5A);
    // Zero bits are the 9-bit code of literal 0: one every 9 bits for as
    // long as no bit of the stream's last byte has been consumed.
    const std::uint64_t last_byte_bit = 8 * (length - 1);
    bytes expected = text("xyz");
    expected.resize(3 + (last_byte_bit - w.bit_count) / 9 + 1, 0);
    decoded d = decode(block, image_buffer_size, block_size);
    EXPECT_TRUE(d.output == expected) << d.result;
}

TEST(UnpackWindow, IsClearedForEveryBlockSoAnEarlyMatchReadsZeros) {
    // A first block leaves the whole window full of 'Q'.
    bit_writer first;
    put_single_header(first, 40000, 'Q');
    put_final_segment(first, 'Q');
    decoded q = decode(packed_block(first));
    ASSERT_EQ(q.result, 40001);
    EXPECT_TRUE(q.output == bytes(40001, 'Q'));

    bit_writer w;
    put_identity_segment(w, {match(10, 500), literal('x'), match(5, 0), match(3, 16383), literal('y')});
    decoded d = decode(packed_block(w));
    bytes expected(10, 0);
    expected.insert(expected.end(), 6, 'x');
    expected.insert(expected.end(), 3, 0);
    expected.push_back('y');
    EXPECT_TRUE(d.output == expected);
}

// ---- The destination bound

TEST(UnpackDestination, DecodedDataPastItAreRefused) {
    struct bound_case {
        std::size_t output_size;
        std::int32_t destination_size;
    };
    const bound_case cases[] = {
        {100, 100},      {100, 99},       {32768, 32768}, {32769, 32768}, {32768, 32767},
        {40000, 1000},   {307200, 307200}, {307201, 307200},
    };
    for (const bound_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.output_size << " bytes into " << c.destination_size);
        bit_writer w;
        std::vector<lz_item> items = items_of_size(c.output_size);
        put_identity_segment(w, items);
        bytes expected = expanded(items);
        decoded d = decode(packed_block(w), c.destination_size);
        if (expected.size() <= static_cast<std::size_t>(c.destination_size)) {
            EXPECT_EQ(d.result, static_cast<std::int32_t>(expected.size()));
            EXPECT_TRUE(d.output == expected);
        } else {
            EXPECT_EQ(d.result, -1);
            EXPECT_EQ(d.refusal,
                      "packed block: decoded data is longer than " + std::to_string(c.destination_size) + " bytes");
        }
    }
}

TEST(UnpackDestination, SegmentOfSizeZeroWithoutBitsEndsByTheBound) {
    // Size 0 never comes back to 0, and symbols that take no bits never
    // move towards the end of the stream: only the bound ends it.
    for (std::uint32_t symbol : {std::uint32_t{'Z'}, std::uint32_t{509}}) {
        SCOPED_TRACE(symbol);
        bit_writer w;
        put_single_header(w, 0, symbol);
        put_bits(w, 0xFFFF, 16);  // more stream, never reached
        decoded d = decode(packed_block(w));
        EXPECT_EQ(d.result, -1);
        EXPECT_EQ(d.refusal, "packed block: decoded data is longer than 307200 bytes");
    }
}

// ---- Refused blocks

struct refusal_case {
    const char* what;
    std::function<void(bit_writer&)> build;
    const char* reason;
    bool output_first = false;  // segments decode before the refusal
};

void PrintTo(const refusal_case& c, std::ostream* os) { *os << c.what; }

const refusal_case refusal_cases[] = {
    {"over-subscribed literal/length code",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                    // segment size
         put_bits(w, 0, 5), put_bits(w, 3, 5);  // code-length code: single value 3 (length 1)
         put_bits(w, 3, 9);                     // 3 symbol lengths, all 1
     },
     "packed block: code lengths over-subscribe the 510-symbol code"},
    {"over-subscribed code-length code",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                                      // segment size
         put_bits(w, 3, 5);                                       // code-length code: 3 lengths
         put_bits(w, 1, 3), put_bits(w, 1, 3), put_bits(w, 1, 3); //   1, 1, 1
         put_bits(w, 0, 2);                                       //   zero-run field
     },
     "packed block: code lengths over-subscribe the 19-symbol code"},
    {"over-subscribed distance code",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                                      // segment size
         put_bits(w, 0, 5), put_bits(w, 11, 5);                   // code-length code: single value 11
         put_bits(w, 510, 9);                                     // 510 lengths of 9
         put_bits(w, 3, 4);                                       // distance code: 3 lengths
         put_bits(w, 1, 3), put_bits(w, 1, 3), put_bits(w, 1, 3); //   1, 1, 1
     },
     "packed block: code lengths over-subscribe the 16-symbol code"},
    {"code length 17 in the code-length code",
     [](bit_writer& w) {
         put_bits(w, 1, 16);        // segment size
         put_bits(w, 1, 5);         // code-length code: 1 length
         put_small_length(w, 17);   //   17: 111, ten 1 bits, 0
     },
     "packed block: code length 17 is over 16"},
    {"code length 17 in the distance code",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                     // segment size
         put_bits(w, 0, 5), put_bits(w, 11, 5);  // code-length code: single value 11
         put_bits(w, 510, 9);                    // 510 lengths of 9
         put_bits(w, 2, 4);                      // distance code: 2 lengths
         put_small_length(w, 1), put_small_length(w, 17);
     },
     "packed block: code length 17 is over 16"},
    {"511 symbol lengths",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                     // segment size
         put_bits(w, 0, 5), put_bits(w, 11, 5);  // code-length code: single value 11
         put_bits(w, 511, 9);                    // 511 symbol lengths
     },
     "packed block: 511 symbol lengths are more than 510"},
    {"a long zero run to 511 lengths",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                    // segment size
         put_bits(w, 0, 5), put_bits(w, 2, 5);  // code-length code: single value 2 (long zero run)
         put_bits(w, 510, 9);                   // 510 symbol lengths:
         put_bits(w, 491, 9);                   //   a run of 511 zeros
     },
     "packed block: 511 symbol lengths are more than 510"},
    {"a long zero run of 531, the longest",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                    // segment size
         put_bits(w, 0, 5), put_bits(w, 2, 5);  // code-length code: single value 2
         put_bits(w, 5, 9);                     // 5 symbol lengths:
         put_bits(w, 511, 9);                   //   a run of 531 zeros
     },
     "packed block: 531 symbol lengths are more than 510"},
    {"short zero runs to 511 lengths",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                    // segment size
         put_bits(w, 0, 5), put_bits(w, 1, 5);  // code-length code: single value 1 (short zero run)
         put_bits(w, 510, 9);                   // 510 symbol lengths:
         for (int i = 0; i < 28; ++i) put_bits(w, 15, 4);  // 28 runs of 18: 504 zeros
         put_bits(w, 4, 4);                     //   a run of 7: 511
     },
     "packed block: 511 symbol lengths are more than 510"},
    {"single symbol 510",
     [](bit_writer& w) { put_single_header(w, 1, 510); },
     "packed block: single value 510 is not below 510"},
    {"single symbol 511",
     [](bit_writer& w) { put_single_header(w, 1, 511); },
     "packed block: single value 511 is not below 510"},
    {"single value 19 of the code-length code",
     [](bit_writer& w) {
         put_bits(w, 1, 16);                     // segment size
         put_bits(w, 0, 5), put_bits(w, 19, 5);  // code-length code: single value 19
     },
     "packed block: single value 19 is not below 19"},
    {"a bad header after good segments",
     [](bit_writer& w) {
         put_identity_segment(w, random_literals(100, 11));
         put_single_header(w, 1, 510);
     },
     "packed block: single value 510 is not below 510", true},
};

class UnpackRefusals : public testing::TestWithParam<refusal_case> {};

// A block refused before any output writes nothing; one refused later may
// have written its output so far (never past the destination, which
// decode() checks).
TEST_P(UnpackRefusals, GiveTheReasonAndWriteNothingBeforeTheFirstOutput) {
    bit_writer w;
    GetParam().build(w);
    put_bits(w, 0, 64);  // enough stream that the end rule is not what stops it
    decoded d = decode(packed_block(w));
    EXPECT_EQ(d.result, -1);
    EXPECT_EQ(d.refusal, GetParam().reason);
    if (!GetParam().output_first) {
        EXPECT_TRUE(std::all_of(d.destination.begin(), d.destination.end(), [](std::uint8_t b) { return b == untouched; }));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, UnpackRefusals, testing::ValuesIn(refusal_cases));

TEST(UnpackRefusalsAfterwards, TheNextBlockDecodesAsIfAlone) {
    // A refusal half-way through the literal/length code leaves tables
    // partly built; the next block must not depend on them.
    bit_writer bad;
    put_bits(bad, 1, 16);                    // segment size
    put_bits(bad, 0, 5), put_bits(bad, 3, 5);  // code-length code: single value 3
    put_bits(bad, 3, 9);                     // 3 lengths of 1: over-subscribed
    put_bits(bad, 0, 64);
    EXPECT_EQ(decode(packed_block(bad)).result, -1);

    bit_writer good;
    put_ab_header(good, 3);
    put_b(good), put_run_of_4(good), put_a(good);
    put_final_segment(good, '.');
    decoded d = decode(packed_block(good));
    EXPECT_TRUE(d.output == text("BBBBBA.")) << d.result;
}

}  // namespace
