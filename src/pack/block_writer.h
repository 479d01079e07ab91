// The packed block writer: the bit output, the segments (their headers,
// the codes made from each segment's own symbols, the symbols), the end of
// the stream, and the block around the stream. Internal to
// src/pack/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/codes.h"
#include "pack/pack.h"
#include "pack/symbols.h"

// Bit output, most significant bit first.
struct bit_writer {
    std::uint8_t* out;
    std::size_t capacity;
    std::size_t used;
    std::uint32_t pending;  // the low `pending_bits` bits wait for a whole byte
    unsigned pending_bits;
    bool overflow;          // a byte did not fit: the output is void
};

void put_bits(bit_writer& writer, std::uint32_t value, unsigned width);

// Pads the last byte with zero bits.
void flush_bits(bit_writer& writer);

// One segment of `count` symbols (1 to 65,535) with codes made from their
// frequencies, no longer than `limits` allow. A segment's distance code
// may give distance symbol 15 a code only as its single value: the parse
// sees to that. With `ends_stream`, the stream ends with this segment's
// last symbol (the end rule in pack.h): zero lengths after the last used
// length of the code-length code move that symbol until it holds the first
// bit of a byte; where they cannot (a single value, or a last symbol of no
// bits) it goes alone into one more segment, whose three codes are single
// values.
void put_segment(bit_writer& writer, const token* segment, std::uint32_t count, const code_limits& limits,
                 bool ends_stream, pack_report& report);

// About the bits a segment of symbols with these counts takes: its header
// and its symbols' codes, by quick_limited_lengths (the codes sent may be a
// little shorter), the distances' extra bits left out. What the
// cost-driven parse weighs when it chooses where its segments end.
std::uint64_t estimate_segment_bits(const symbol_counts& counts, const code_limits& limits);

// What naming each symbol costs in the header of a segment of symbols with
// these counts, in bits: for a symbol in use, what its length and the zero
// runs around it take beyond the runs that would stand there without it;
// for one not in use, what giving it the length most used would add. The
// code-length code is that of the counts' lengths (by
// quick_limited_lengths); a code-length symbol it does not hold is priced
// as its longest code plus one bit. For the distance code: the 3-bit
// lengths up to the last used one, and the single value's form where only
// one symbol is in use. The cost-driven parse adds these to the prices of
// a segment's own passes.
void header_naming_bits(const symbol_counts& counts, const code_limits& limits, std::uint32_t* symbol_bits,
                        std::uint32_t* distance_bits);

// Makes the block of a stream of `stream_length` bytes already written at
// out + header_size: the 24-bit stream length (its fourth byte 0) in front,
// zero fill to a multiple of 4 after it. Returns the block's size, or
// pack_stream_too_long or pack_no_room.
std::int64_t frame_block(std::uint8_t* out, std::size_t capacity, std::int64_t stream_length);
