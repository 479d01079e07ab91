// The plain packed block decoder (plain_decoder.cpp), kept as the oracle of
// unpack_block (unpack.cpp): one field at a time through its own 16-bit bit
// reader, output staged in a 32 KiB window of its own. unpack_block must
// give the same result, the same output bytes and the same refusal on every
// input; the tests and the differential fuzz target hold the two side by
// side.
// Both read segment headers through the one reader of segment_header.h;
// the symbol loops are their own.
//
// The shipped program does not hold any of this: it is built as the
// library timconv_oracle, which the tests, the fuzz targets and the
// benchmarks link. Internal to src/unpack/ (and its tests).
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/refusal.h"
#include "unpack/unpack.h"

// The same contract as unpack_block (unpack.h). The window is this file's
// own, so one block is decoded at a time.
unpack_result unpack_block_reference(byte_span block, std::uint8_t* destination, std::int32_t destination_size);

// ---- The 16-bit bit reader
//
// The bit stream is read most significant bit first through `bit_buffer`, a
// 16-bit look-ahead word: bit 15 is always the next unconsumed bit.

// The next 16 bits of the stream; bit 15 is the next bit.
extern std::uint16_t bit_buffer;
// The byte being fed into bit_buffer, left-aligned: its bits that have not
// entered bit_buffer stand at the top.
extern std::uint8_t pending_byte;
// How many bits of pending_byte have not entered bit_buffer (0 to 7
// between calls).
extern std::uint8_t pending_bits;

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

// Reads one of the small codes of a segment header (read_small_code of
// segment_header.h) with this reader, into aux_lengths and aux_table: a
// count of `count_bits` bits (at most 5), then either a single value (count
// 0) or that many lengths, with a 2-bit zero-run field after length number
// `run_index` (-1: none). The code of 19 symbols with its zero run after
// the third length is the code-length code, whose entries are then
// code_length_entry's. Returns false when the code is refused, with the
// reason in `why`.
[[nodiscard]] bool read_length_table(refusal& why, std::int16_t symbol_count, std::int16_t count_bits,
                                     std::int16_t run_index, byte_span block,
                                     std::int32_t& position);
