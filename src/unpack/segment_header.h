// The segment header reader of both decoders: the fast one runs it on its
// 64-bit bit word, the plain one on its 16-bit word, so every field, limit
// and refusal of a segment header is written once, here. It reads the
// header (format.h) field by field into the tables of huffman.h: the
// literal/length code into symbol_table, symbol_lengths and the tree; the
// distance code into aux_table and aux_lengths. The plain decoder has
// every entry of symbol_table and aux_table built (all_entries); the fast
// one only the entries it reads there (long_entries_only: tree nodes and
// empty entries, see build_decode_table), and it takes a code of one value
// from header_codes, so that table is not filled at all. The code-length
// code, which this reader looks up itself, is always built whole.
//
// A reader is a small struct with three members:
//   std::uint32_t peek() const   the next 16 bits, the next one at bit 15
//                                (zeros past the block)
//   void skip(std::uint32_t n)   consumes n bits, 0 to 17
//   void refill()                readies the bits for the next few fields:
//                                at most 25 are taken before the next
//                                refill (a 16-bit code-length code and
//                                its 9-bit run)
// The plain reader always holds the next 16 bits and loads a byte whenever
// one of its bits must enter them, so its refill does nothing; the fast
// reader loads a word at a time and holds at least 56 bits after a refill.
// Where the bits run past a 16-bit word (the unary part of a small length
// and the tree walk of a code-length symbol) only the 16 bits of peek()
// count, as the plain reader has them.
#pragma once

#include <cstdint>
#include <cstring>

#include "unpack/format.h"
#include "unpack/huffman.h"

// A count of 5 bits and a zero run of up to 3 stay below aux_length_count.
static_assert((1 << code_length_count_bits) - 1 + 3 < aux_length_count);
static_assert(code_length_symbols <= aux_length_count && distance_symbols <= aux_length_count);
// The code-length symbols past the zero runs give the lengths 1 to 16.
static_assert(code_length_symbols - 1 - length_symbol_bias == max_code_length);

// The next `width` bits (0 to 16) as a number, consumed.
template <typename Reader>
std::uint32_t take_field(Reader& in, std::uint32_t width) {
    const std::uint32_t value = in.peek() >> (16 - width);
    in.skip(width);
    return value;
}

// What a segment header gives besides the tables of huffman.h.
struct header_codes {
    // How many literal/length symbols have each length from 1 to 16 (all 0
    // for a code of one value), and those symbols in increasing order.
    std::uint32_t length_count[max_code_length + 1];
    std::uint16_t given[literal_symbols];
    std::uint32_t given_count;
    // For a code without lengths, the symbol that every pattern decodes to:
    // its single value, or 0 (the empty entry) when it has lengths, all 0.
    std::uint32_t literal_value;
    std::uint32_t distance_value;
};

// One of the two small codes into aux_lengths and aux_table: a count of
// `count_bits` bits; count 0 is a single value of as many bits, else that
// many lengths follow, with a 2-bit zero run after length number
// `run_index` (-1: none). `value` receives the single value (0 for a code
// with lengths). `short_entries` as for build_decode_table; a single value
// fills the table only with all_entries. Returns false when the code is
// refused, with the reason in `why`.
template <typename Reader>
[[nodiscard]] bool read_small_code(Reader& in, refusal& why, std::int16_t symbol_count, std::uint32_t count_bits,
                                   std::int32_t run_index, bool short_entries, std::uint32_t& value) {
    in.refill();
    const std::uint32_t count = take_field(in, count_bits);
    if (count == 0) {
        // A code of one value: every pattern decodes to it and takes no bits.
        value = take_field(in, count_bits);
        if (value >= static_cast<std::uint32_t>(symbol_count)) {
            refuse_single_value(why, value, symbol_count);
            return false;
        }
        for (std::int32_t i = 0; i < symbol_count; ++i) aux_lengths[i] = 0;
        if (short_entries) {
            for (std::uint16_t& e : aux_table) e = static_cast<std::uint16_t>(value);
            table_entries_written += aux_table_size;
        }
        return true;
    }
    value = 0;
    // Lengths 0 to 6 take 3 bits; 7 and more are 111, a 1 bit per unit past
    // 7 and a closing 0 bit, the ones counted within the 16-bit word (so at
    // most 20, which the table builder refuses, in 17 bits). Up to 34
    // lengths are stored; those past the alphabet play no part.
    std::uint32_t i = 0;
    while (i < count) {
        in.refill();
        const std::uint32_t word = in.peek();
        std::uint32_t length = word >> (16 - small_length_bits);
        if (length == small_length_escape) {
            for (std::uint32_t mask = 1u << (15 - small_length_bits); mask != 0 && (word & mask) != 0; mask >>= 1)
                ++length;
        }
        in.skip(length < small_length_escape ? small_length_bits
                                             : small_length_bits + (length - small_length_escape) + 1);
        aux_lengths[i++] = static_cast<std::uint8_t>(length);
        if (static_cast<std::int32_t>(i) == run_index) {
            // The code-length code skips up to three unused lengths here.
            std::uint32_t zeros = take_field(in, small_run_bits);
            while (zeros-- > 0) aux_lengths[i++] = 0;
        }
    }
    for (; static_cast<std::int32_t>(i) < symbol_count; ++i) aux_lengths[i] = 0;
    return build_decode_table(why, symbol_count, aux_lengths, aux_table_bits, aux_table, short_entries);
}

// Reads one segment header. Gives the segment size (0 to 65,535), or -1
// when a code is refused, with the reason in `why`. `codes` receives what
// the tables do not hold; `short_entries` as for build_decode_table. Both
// settings read and refuse the same.
template <typename Reader>
[[nodiscard]] std::int32_t read_segment_header(Reader& in, refusal& why, bool short_entries, header_codes& codes) {
    std::uint32_t* const length_count = codes.length_count;
    in.refill();
    const auto size = static_cast<std::int32_t>(take_field(in, segment_size_bits));
    std::uint32_t code_length_value = 0;
    if (!read_small_code(in, why, code_length_symbols, code_length_count_bits, code_length_run_index, all_entries,
                         code_length_value))
        return -1;

    for (int length = 0; length <= max_code_length; ++length) length_count[length] = 0;
    codes.given_count = 0;
    in.refill();
    const std::uint32_t count = take_field(in, literal_count_bits);
    if (count == 0) {
        // One symbol for the whole segment; its symbols take no bits.
        const std::uint32_t single = take_field(in, literal_count_bits);
        if (single >= static_cast<std::uint32_t>(literal_symbols)) {
            refuse_single_value(why, single, literal_symbols);
            return -1;
        }
        std::memset(symbol_lengths, 0, sizeof symbol_lengths);
        if (short_entries) {
            for (std::uint16_t& e : symbol_table) e = static_cast<std::uint16_t>(single);
            table_entries_written += literal_table_size;
        }
        codes.literal_value = single;
    } else {
        codes.literal_value = 0;
        // At least `count` lengths in symbol order; a zero run may carry
        // them past the count, which ends them too, but not past the
        // alphabet.
        if (count > static_cast<std::uint32_t>(literal_symbols)) {
            refuse_length_count(why, count);
            return -1;
        }
        std::uint32_t i = 0;
        while (i < count) {
            // A code-length code of up to 8 bits is one lookup; a longer
            // one walks the tree on the next 8 bits (0 bits past them).
            // Either takes the symbol's length of bits.
            in.refill();
            const std::uint32_t word = in.peek();
            std::uint32_t symbol = aux_table[word >> (16 - aux_table_bits)];
            for (std::uint32_t mask = 1u << (15 - aux_table_bits);
                 symbol >= static_cast<std::uint32_t>(code_length_symbols); mask >>= 1)
                symbol = (word & mask) != 0 ? right_child[symbol] : left_child[symbol];
            in.skip(aux_lengths[symbol]);
            if (aux_lengths[symbol] == 0 && symbol != short_zero_run && symbol != long_zero_run) {
                // A symbol of no bits (a code of one value, or a free
                // pattern, symbol 0) and no run count: no bit has moved, so
                // every length left is given by it too, all at once here.
                const std::uint32_t left = count - i;
                const auto length = static_cast<std::uint8_t>(symbol > long_zero_run ? symbol - length_symbol_bias : 0);
                std::memset(symbol_lengths + i, length, left);
                if (length != 0) {
                    length_count[length] += left;
                    for (; i < count; ++i) codes.given[codes.given_count++] = static_cast<std::uint16_t>(i);
                }
                i = count;
                break;
            }
            if (symbol > long_zero_run) {
                symbol_lengths[i] = static_cast<std::uint8_t>(symbol - length_symbol_bias);
                ++length_count[symbol - length_symbol_bias];
                codes.given[codes.given_count++] = static_cast<std::uint16_t>(i++);
                continue;
            }
            std::uint32_t zeros = 1;
            if (symbol == short_zero_run) zeros = take_field(in, short_run_bits) + short_run_bias;
            if (symbol == long_zero_run) zeros = take_field(in, long_run_bits) + long_run_bias;
            if (i + zeros > static_cast<std::uint32_t>(literal_symbols)) {
                refuse_length_count(why, i + zeros);
                return -1;
            }
            std::memset(symbol_lengths + i, 0, zeros);
            i += zeros;
        }
        std::memset(symbol_lengths + i, 0, static_cast<std::size_t>(literal_symbols) - i);
        // Code-length symbols give lengths of 1 to 16 only, as counted.
        if (!build_decode_table(why, literal_symbols, symbol_lengths, literal_table_bits, symbol_table, short_entries,
                                length_count))
            return -1;
    }
    if (!read_small_code(in, why, distance_symbols, distance_count_bits, -1, short_entries, codes.distance_value))
        return -1;
    return size;
}
