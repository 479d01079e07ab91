// Bit input and canonical Huffman decode tables of the packed block decoder.
//
// The bit stream is read most significant bit first through `bit_buffer`, a
// 16-bit look-ahead word: bit 15 is always the next unconsumed bit. Every
// code is a canonical prefix code given by its lengths alone and is decoded
// by one lookup in a direct table (12 bits wide for the literal/length
// code, 8 bits for the two small codes); only codes longer than the table
// walk the overflow tree in `left_child` / `right_child`.
//
// All state is process-wide, so one block is decoded at a time. Internal
// to src/unpack/ (and its tests).
#pragma once

#include <cstdint>

#include "common/shared.h"

// Alphabets: 256 literals and 254 match lengths; the code-length code; the
// distance code.
constexpr std::int16_t literal_symbols = 510;
constexpr std::int16_t code_length_symbols = 19;
constexpr std::int16_t distance_symbols = 16;

constexpr std::int16_t literal_table_bits = 12;
constexpr std::int16_t aux_table_bits = 8;
constexpr std::int32_t literal_table_size = 1 << literal_table_bits;  // 4,096
constexpr std::int32_t aux_table_size = 1 << aux_table_bits;          // 256

constexpr int max_code_length = 16;

// Tree nodes are numbered from the alphabet size up; the literal/length code
// needs at most 2 x 510 - 1 numbers. The two small codes share the arrays
// but stay far below 510 (at most 19 + 19 x 8 numbers), so rebuilding them
// never touches the literal/length tree.
constexpr std::int32_t tree_node_count = 2 * literal_symbols - 1;  // 1,019

// The code-length code uses 19 entries, the distance code 16; a 5-bit count
// with a zero run can store lengths up to index 33.
constexpr std::int32_t aux_length_count = 128;

// The next 16 bits of the stream; bit 15 is the next bit.
extern std::uint16_t bit_buffer;
// The byte being fed into bit_buffer, left-aligned: its bits that have not
// entered bit_buffer stand at the top.
extern std::uint8_t pending_byte;
// How many bits of pending_byte have not entered bit_buffer (0 to 7
// between calls).
extern std::uint8_t pending_bits;

extern std::uint16_t symbol_table[literal_table_size];
extern std::uint8_t symbol_lengths[literal_symbols];
extern std::uint16_t aux_table[aux_table_size];
extern std::uint8_t aux_lengths[aux_length_count];
extern std::uint16_t left_child[tree_node_count];   // taken on a 0 bit
extern std::uint16_t right_child[tree_node_count];  // taken on a 1 bit

// Consumes `bit_count` bits (any count from 0 to 255). `position` is the
// block offset of the next byte to load and is advanced by one per byte
// loaded; a byte is loaded only when one of its bits must enter bit_buffer.
// Bytes at or past block.size read as zero.
void fetch_bits(std::uint8_t bit_count, byte_span block, std::int32_t& position);

// Reads a field of `width` bits (0 to 16): the top bits of bit_buffer, then
// consumes them.
inline std::uint32_t read_field(std::uint8_t width, byte_span block, std::int32_t& position) {
    std::uint32_t value = std::uint32_t{bit_buffer} >> (16 - width);
    fetch_bits(width, block, position);
    return value;
}

// Reads one of the small codes of a segment header into aux_lengths and
// aux_table: a count of `count_bits` bits (at most 5), then either a single
// value (count 0) or that many lengths, with a 2-bit zero-run field after
// length number `run_index` (-1: none). Returns false when the code is
// refused (the reason has gone through refuse()).
[[nodiscard]] bool read_length_table(std::int16_t symbol_count, std::int16_t count_bits,
                                     std::int16_t run_index, byte_span block,
                                     std::int32_t& position);

// Builds the canonical decode table `table` (2^table_bits entries) and its
// tree nodes from the `symbol_count` lengths at `lengths`. An entry holds a
// symbol, a tree node number (symbol_count or more) for longer codes, or 0
// where no code reaches. Refuses, before writing any entry, a length over
// 16 and lengths that over-subscribe the code; returns false then.
[[nodiscard]] bool build_decode_table(std::int16_t symbol_count, const std::uint8_t* lengths,
                                      std::int16_t table_bits, std::uint16_t* table);
