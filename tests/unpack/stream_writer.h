// Hand-built packed blocks for the decoder's tests: a bit writer (most
// significant bit first), the canonical codes of a set of lengths, the
// pieces of a segment header, and a plain model of the LZ77 output that a
// list of literals and matches stands for.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tools/fixtures.h"

struct bit_writer {
    bytes stream;
    std::uint64_t bit_count = 0;
};

// Writes the low `width` bits of `value` (width 0 to 64), top bit first.
inline void put_bits(bit_writer& w, std::uint64_t value, int width) {
    for (int bit = width - 1; bit >= 0; --bit) {
        if (w.bit_count % 8 == 0) w.stream.push_back(0);
        if ((value >> bit) & 1) w.stream.back() = static_cast<std::uint8_t>(w.stream.back() | 0x80 >> (w.bit_count % 8));
        ++w.bit_count;
    }
}

// A packed block around `stream`: 32-bit stream length, stream, zero fill
// to a multiple of 4.
inline bytes packed_block(const bytes& stream) {
    bytes block;
    append_u32le(block, static_cast<std::uint32_t>(stream.size()));
    block.insert(block.end(), stream.begin(), stream.end());
    while (block.size() % 4 != 0) block.push_back(0);
    return block;
}

inline bytes packed_block(const bit_writer& w) { return packed_block(w.stream); }

// Canonical codes of `lengths` (0: no code), counted the usual way: codes
// of each length start where the shorter ones end, doubled per length step.
inline std::vector<std::uint32_t> canonical_codes(const std::vector<int>& lengths) {
    int count[17] = {};
    for (int length : lengths) ++count[length];
    count[0] = 0;
    std::uint32_t next[17] = {};
    std::uint32_t code = 0;
    for (int length = 1; length <= 16; ++length) {
        code = (code + static_cast<std::uint32_t>(count[length - 1])) << 1;
        next[length] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i] != 0) codes[i] = next[lengths[i]]++;
    return codes;
}

// A length of one of the two small codes: 0 to 6 in 3 bits; 7 and more as
// 111, a 1 bit per unit past 7, and a closing 0 bit.
inline void put_small_length(bit_writer& w, int length) {
    if (length < 7) {
        put_bits(w, static_cast<std::uint32_t>(length), 3);
        return;
    }
    put_bits(w, 7, 3);
    for (int i = 7; i < length; ++i) put_bits(w, 1, 1);
    put_bits(w, 0, 1);
}

// The codes of one segment and the bits that write its symbols. A code
// given as a single value in the header has no lengths here; its value is
// kept so that writing any other symbol is caught.
struct segment_codes {
    std::vector<int> literal_lengths;   // 510 entries
    std::vector<int> distance_lengths;  // 16 entries
    std::vector<std::uint32_t> literal_codes;
    std::vector<std::uint32_t> distance_codes;
    int single_distance;  // -1: none
};

inline segment_codes make_codes(std::vector<int> literal_lengths, std::vector<int> distance_lengths,
                                int single_distance = -1) {
    literal_lengths.resize(510, 0);
    distance_lengths.resize(16, 0);
    segment_codes codes{literal_lengths, distance_lengths, canonical_codes(literal_lengths),
                        canonical_codes(distance_lengths), single_distance};
    return codes;
}

// The code that makes a stream easy to read: every literal/length symbol a
// 9-bit code equal to its number, every distance symbol 0 to 14 a 4-bit
// code equal to its number.
inline segment_codes identity_codes() {
    return make_codes(std::vector<int>(510, 9), std::vector<int>(15, 4));
}

// A segment header giving identity_codes(), written field by field.
inline void put_identity_header(bit_writer& w, std::uint16_t segment_size) {
    put_bits(w, segment_size, 16);  // segment size
    put_bits(w, 0, 5);              // code-length code: count 0 ...
    put_bits(w, 11, 5);             // ... single value 11 (length 9), takes no bits
    put_bits(w, 510, 9);            // 510 symbol lengths, each a 0-bit symbol 11
    put_bits(w, 15, 4);             // distance code: 15 lengths ...
    for (int p = 0; p < 15; ++p) put_small_length(w, 4);  // ... of 4
}

// A segment header whose three codes are single values: segment size,
// code-length code `code_length_value` (unused), literal symbol `symbol`,
// distance symbol `distance`. Its symbols take no bits. 52 bits.
inline void put_single_header(bit_writer& w, std::uint16_t segment_size, std::uint32_t symbol,
                              std::uint32_t distance = 0, std::uint32_t code_length_value = 0) {
    put_bits(w, segment_size, 16);    // segment size
    put_bits(w, 0, 5);                // code-length code: count 0 ...
    put_bits(w, code_length_value, 5);  // ... single value
    put_bits(w, 0, 9);              // symbol-length count 0 ...
    put_bits(w, symbol, 9);         // ... single symbol
    put_bits(w, 0, 4);              // distance code: count 0 ...
    put_bits(w, distance, 4);       // ... single value
}

// The last segment of a stream: one symbol `last` in a header of 52 bits,
// so the stream's last byte holds nothing but header bits and the end rule
// stops right after that symbol.
inline void put_final_segment(bit_writer& w, std::uint8_t last) { put_single_header(w, 1, last); }

inline void put_literal(bit_writer& w, const segment_codes& codes, std::uint8_t value) {
    EXPECT_NE(codes.literal_lengths[value], 0) << "literal " << int{value} << " has no code";
    put_bits(w, codes.literal_codes[value], codes.literal_lengths[value]);
}

// A match of `length` (3 to 256) copying from distance value `distance`
// (0 to 32,767; the copy starts distance + 1 bytes back).
inline void put_match(bit_writer& w, const segment_codes& codes, int length, std::uint32_t distance) {
    const int symbol = length + 253;
    EXPECT_NE(codes.literal_lengths[symbol], 0) << "length " << length << " has no code";
    put_bits(w, codes.literal_codes[symbol], codes.literal_lengths[symbol]);
    int p = 0;
    while (p < 16 && (std::uint32_t{1} << p) <= distance) ++p;  // 2^(p-1) <= distance < 2^p
    EXPECT_TRUE(codes.distance_lengths[p] != 0 || codes.single_distance == p)
        << "distance symbol " << p << " has no code";
    put_bits(w, codes.distance_codes[p], codes.distance_lengths[p]);
    if (p >= 2) put_bits(w, distance - (std::uint32_t{1} << (p - 1)), p - 1);
}

// One decoded item: a literal (length 0, value the byte) or a match.
struct lz_item {
    int length;
    std::uint32_t value;
};

inline lz_item literal(std::uint8_t value) { return lz_item{0, value}; }
inline lz_item match(int length, std::uint32_t distance) { return lz_item{length, distance}; }

inline void put_items(bit_writer& w, const segment_codes& codes, const std::vector<lz_item>& items) {
    for (const lz_item& item : items) {
        if (item.length == 0)
            put_literal(w, codes, static_cast<std::uint8_t>(item.value));
        else
            put_match(w, codes, item.length, item.value);
    }
}

// What `items` decode to: each match byte is the output byte distance + 1
// places back, or 0 before the first byte.
inline void expand_items(bytes& out, const std::vector<lz_item>& items) {
    for (const lz_item& item : items) {
        if (item.length == 0) {
            out.push_back(static_cast<std::uint8_t>(item.value));
            continue;
        }
        for (int j = 0; j < item.length; ++j) {
            const std::int64_t from = static_cast<std::int64_t>(out.size()) - item.value - 1;
            out.push_back(from >= 0 ? out[static_cast<std::size_t>(from)] : 0);
        }
    }
}

// `count` literals of pseudo-random bytes.
inline std::vector<lz_item> random_literals(std::size_t count, std::uint32_t seed) {
    std::vector<lz_item> items;
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        state = state * 1103515245u + 12345u;
        items.push_back(literal(static_cast<std::uint8_t>(state >> 16)));
    }
    return items;
}
