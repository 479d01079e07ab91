// The segment header reader of both decoders: the fast one runs it on its
// 64-bit bit word, the plain one on its 16-bit word, so every field, limit
// and refusal of a segment header is written once, here. It reads the
// header (format.h) field by field into the tables of huffman.h: the
// literal/length code into symbol_table, symbol_lengths and the tree; the
// distance code into aux_table and aux_lengths. The plain decoder has
// every entry of symbol_table and aux_table built (all_entries); the fast
// one only the entries it reads there (long_entries_only: of aux_table tree
// nodes and empty entries, see build_decode_table; of symbol_table none,
// nor its tree: the codes are only checked), and it takes a code of one
// value from header_codes, so that table is not filled at all. The
// code-length code, which this reader looks up itself, is always built
// whole.
//
// A reader is a small struct, which the reader copies and assigns back,
// with three members:
//   std::uint32_t peek() const   the next 16 bits, the next one at bit 15
//                                (zeros past the block)
//   void skip(std::uint32_t n)   consumes n bits, 0 to 17
//   void refill()                readies the bits for the next few fields:
//                                at most 32 are taken before the next
//                                refill (two code-length codes and their
//                                run counts of 16 bits), and peek() still
//                                gives 16 true bits after them
// The plain reader always holds the next 16 bits and loads a byte whenever
// one of its bits must enter them, so its refill does nothing; the fast
// reader loads a word at a time and holds at least 56 bits after a refill.
// Its refill's load waits for the bits taken before it, and the next
// symbol's shift waits for the refill: the loop over the code-length
// symbols refills once every two symbols, and peeks at the next symbol's
// bits before it does. Where the bits run past a 16-bit word (the unary
// part of a small length and the tree walk of a code-length symbol) only
// the 16 bits of peek() count, as the plain reader has them.
#pragma once

#include <bit>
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
    // for a code of one value; length_count[0] is 0).
    std::uint32_t length_count[max_code_length + 1];
    // The symbols of each length L, in increasing order, at by_length[L][0]
    // to by_length[L][length_count[L] - 1]: row by row from L = 1 on, the
    // canonical order of the codes. Row 0 is scratch (the header's loop
    // writes there for the symbols that give no length).
    std::uint16_t by_length[max_code_length + 1][literal_symbols];
    std::uint32_t given_count;  // the symbols with a length, of all rows
    // For a code without lengths, the symbol that every pattern decodes to:
    // its single value, or 0 (the empty entry) when it has lengths, all 0.
    std::uint32_t literal_value;
    std::uint32_t distance_value;
};

// What a code-length symbol says: the length it gives the symbols it stands
// for (0 for the zeros), the bits of its run count after its code, and how
// many lengths it stands for before that count is added (1 for a length or
// a lone zero, a run's bias).
struct code_length_meaning {
    std::uint8_t length;
    std::uint8_t count_bits;
    std::uint8_t steps;
};

constexpr code_length_meaning meaning_of(std::uint32_t symbol) {
    if (symbol == short_zero_run) return {0, short_run_bits, short_run_bias};
    if (symbol == long_zero_run) return {0, long_run_bits, long_run_bias};
    return {static_cast<std::uint8_t>(symbol > long_zero_run ? symbol - length_symbol_bias : 0), 0, 1};
}

struct code_length_meanings {
    code_length_meaning of[code_length_symbols];
};
constexpr code_length_meanings code_length_meaning_table = [] {
    code_length_meanings table{};
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(code_length_symbols); ++s) table.of[s] = meaning_of(s);
    return table;
}();

// The code-length code's entries in aux_table while the header is read. A
// symbol whose code (of at most 8 bits, one lookup) and run count take 1 to
// 16 bits together has a whole entry, which gives all the loop over the
// literal/length lengths needs before its next lookup:
//   bits 0-5    the bits its code and its run count take (1 to 16)
//   bits 6-10   the symbol
//   bits 11-14  the bits its code takes
//   bit 15      a whole entry
// Every other entry is build_decode_table's: a tree node (a longer code), 0
// where no code reaches (an incomplete code's free pattern, which decodes
// as symbol 0 with symbol 0's length), or a symbol that takes no bits at
// all (a code of one value that is no run), below whole_entry either way.
constexpr std::uint32_t whole_bits_mask = 63;
constexpr std::uint32_t whole_symbol_shift = 6;
constexpr std::uint32_t whole_code_shift = 11;
constexpr std::uint32_t whole_field_mask = 15;
constexpr std::uint32_t whole_entry = 1u << 15;
static_assert(code_length_symbols <= 32 && aux_table_bits <= whole_field_mask);
// The code-length code's tree nodes (at most 19 + 19 x 8) stay below it.
static_assert(code_length_symbols * (1 + aux_table_bits) < whole_entry);

// The entry of code-length symbol `symbol` for its code of `code_bits` bits
// (0 for a code of one value; over 8, a code the table does not hold).
constexpr std::uint16_t code_length_entry(std::uint32_t symbol, std::uint32_t code_bits) {
    const std::uint32_t bits = code_bits + meaning_of(symbol).count_bits;
    if (code_bits > static_cast<std::uint32_t>(aux_table_bits) || bits == 0 || bits > 16)
        return static_cast<std::uint16_t>(symbol);
    return static_cast<std::uint16_t>(whole_entry | code_bits << whole_code_shift | symbol << whole_symbol_shift | bits);
}

// One of the two small codes into aux_lengths and aux_table: a count of
// `count_bits` bits; count 0 is a single value of as many bits, else that
// many lengths follow, with a 2-bit zero run after length number
// `run_index` (-1: none). `value` receives the single value (0 for a code
// with lengths). `short_entries` as for build_decode_table; a single value
// fills the table only with all_entries. `code_lengths`: this is the
// code-length code, whose entries are code_length_entry's. Returns false
// when the code is refused, with the reason in `why`.
template <typename Reader>
[[nodiscard]] bool read_small_code(Reader& in, refusal& why, std::int16_t symbol_count, std::uint32_t count_bits,
                                   std::int32_t run_index, bool short_entries, bool code_lengths,
                                   std::uint32_t& value) {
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
            const std::uint16_t entry = code_lengths ? code_length_entry(value, 0) : static_cast<std::uint16_t>(value);
            for (std::uint16_t& e : aux_table) e = entry;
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
        const std::uint32_t length = word >> (16 - small_length_bits);
        // The ones after 111 (at most 13: the word's low bits shift in as 0).
        const std::uint32_t ones =
            length == small_length_escape ? std::countl_one(static_cast<std::uint16_t>(word << small_length_bits)) : 0;
        in.skip(length < small_length_escape ? small_length_bits : small_length_bits + ones + 1);
        aux_lengths[i++] = static_cast<std::uint8_t>(length + ones);
        if (static_cast<std::int32_t>(i) == run_index) {
            // The code-length code skips up to three unused lengths here.
            std::uint32_t zeros = take_field(in, small_run_bits);
            while (zeros-- > 0) aux_lengths[i++] = 0;
        }
    }
    for (; static_cast<std::int32_t>(i) < symbol_count; ++i) aux_lengths[i] = 0;
    if (!code_lengths)
        return build_decode_table(why, symbol_count, aux_lengths, aux_table_bits, aux_table, short_entries);
    std::uint16_t entries[code_length_symbols];
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(code_length_symbols); ++s)
        entries[s] = code_length_entry(s, aux_lengths[s]);
    return build_decode_table(why, symbol_count, aux_lengths, aux_table_bits, aux_table, short_entries, nullptr,
                              entries);
}

// The fields of read_segment_header, on the reader's copy there.
template <typename Reader>
[[gnu::always_inline]] inline std::int32_t read_header_fields(Reader& in, refusal& why, bool short_entries,
                                                              header_codes& codes) {
    std::uint32_t* const length_count = codes.length_count;
    in.refill();
    const auto size = static_cast<std::int32_t>(take_field(in, segment_size_bits));
    std::uint32_t code_length_value = 0;
    if (!read_small_code(in, why, code_length_symbols, code_length_count_bits, code_length_run_index, all_entries,
                         true, code_length_value))
        return -1;

    for (int length = 0; length <= max_code_length; ++length) length_count[length] = 0;
    codes.given_count = 0;
    // Every length not given below is 0: the zeros are not stored one by one.
    std::memset(symbol_lengths, 0, sizeof symbol_lengths);
    in.refill();
    const std::uint32_t count = take_field(in, literal_count_bits);
    if (count == 0) {
        // One symbol for the whole segment; its symbols take no bits.
        const std::uint32_t single = take_field(in, literal_count_bits);
        if (single >= static_cast<std::uint32_t>(literal_symbols)) {
            refuse_single_value(why, single, literal_symbols);
            return -1;
        }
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
        // Each step gives at least one length, so at most `count` steps
        // (510) write each row, and index i stays below the count. A step
        // stores its length (0 for a run, whose zeros are there already)
        // and its symbol index in the row of that length, whatever the
        // symbol, so that lengths and runs take one path. Gives false when
        // a run goes past the alphabet (refused).
        std::uint32_t i = 0;
        const auto step = [&](std::uint32_t word) {
            std::uint32_t symbol = aux_table[word >> (16 - aux_table_bits)];
            std::uint32_t run = 0;
            if ((symbol & whole_entry) != 0) [[likely]] {
                // 16 bits at most: the count's bits follow the code's
                // within `word`.
                const std::uint32_t bits = symbol & whole_bits_mask;
                const std::uint32_t code_bits = symbol >> whole_code_shift & whole_field_mask;
                run = (word << code_bits & 0xFFFF) >> (16 - (bits - code_bits));
                in.skip(bits);
                symbol = symbol >> whole_symbol_shift & 31;
            } else {
                // A code-length code of more than 8 bits walks the tree on
                // the next 8 bits (0 bits past them); a symbol whose code
                // and count take more than 16 bits (a long run's 8-bit code)
                // has its plain symbol here. Either takes the symbol's
                // length of bits, and its count after a refill.
                for (std::uint32_t mask = 1u << (15 - aux_table_bits);
                     symbol >= static_cast<std::uint32_t>(code_length_symbols); mask >>= 1)
                    symbol = (word & mask) != 0 ? right_child[symbol] : left_child[symbol];
                const code_length_meaning meaning = code_length_meaning_table.of[symbol];
                if (aux_lengths[symbol] == 0 && meaning.count_bits == 0) {
                    // A symbol of no bits (a code of one value, or a free
                    // pattern, symbol 0) and no run count: no bit has moved,
                    // so every length left is given by it too, all at once
                    // here.
                    const std::uint32_t length = meaning.length;
                    if (length != 0) {
                        std::memset(symbol_lengths + i, static_cast<int>(length), count - i);
                        for (; i < count; ++i) codes.by_length[length][length_count[length]++] = static_cast<std::uint16_t>(i);
                    }
                    i = count;
                    return true;
                }
                in.skip(aux_lengths[symbol]);
                in.refill();
                run = take_field(in, meaning.count_bits);
            }
            const code_length_meaning meaning = code_length_meaning_table.of[symbol];
            symbol_lengths[i] = meaning.length;
            codes.by_length[meaning.length][length_count[meaning.length]++] = static_cast<std::uint16_t>(i);
            i += meaning.steps + run;
            if (i > static_cast<std::uint32_t>(literal_symbols)) [[unlikely]] {
                refuse_length_count(why, i);
                return false;
            }
            return true;
        };
        in.refill();
        std::uint32_t word = in.peek();
        while (i < count) {
            if (!step(word)) return -1;
            if (i >= count) break;
            if (!step(in.peek())) return -1;
            word = in.peek();
            in.refill();
        }
        length_count[0] = 0;
        for (int length = 1; length <= max_code_length; ++length) codes.given_count += length_count[length];
        // Code-length symbols give lengths of 1 to 16 only, as counted. The
        // fast decoder reads neither the table nor the tree of this code
        // (its longer codes are looked up from the lengths): the codes are
        // only checked for it (see check_code_space).
        if (short_entries ? !build_decode_table(why, literal_symbols, symbol_lengths, literal_table_bits, symbol_table,
                                                short_entries, length_count)
                          : !check_code_space(why, literal_symbols, length_count))
            return -1;
    }
    if (!read_small_code(in, why, distance_symbols, distance_count_bits, -1, short_entries, false, codes.distance_value))
        return -1;
    return size;
}

// Reads one segment header. Gives the segment size (0 to 65,535), or -1
// when a code is refused, with the reason in `why`. `codes` receives what
// the tables do not hold; `short_entries` as for build_decode_table. Both
// settings read and refuse the same. The fields are read on a copy of the
// reader, which no store of a length can alias (a byte store may alias
// anything whose address is out), so its bits stay in registers.
template <typename Reader>
[[nodiscard]] std::int32_t read_segment_header(Reader& reader, refusal& why, bool short_entries, header_codes& codes) {
    Reader in = reader;
    const std::int32_t size = read_header_fields(in, why, short_entries, codes);
    reader = in;
    return size;
}
