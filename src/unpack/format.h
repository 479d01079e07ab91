// The packed block format: its layout, its constants and its refusals, for
// both decoders (unpack.cpp, the fast one; plain_decoder.cpp, the plain
// one) and the segment header reader they share (segment_header.h).
//
// Block layout: a 24-bit little-endian stream length (byte 3 is not part of
// it), the bit stream from byte 4, fill to a multiple of 4. The stream is
// read most significant bit first and is a sequence of segments without an
// end marker; each is a segment header followed by `size` symbols:
//
//   16 bits     size: the number of symbols of the segment (0: no end, its
//               codes serve until decoding stops)
//   5 bits      the code-length code: count n of lengths (0: a single
//               value of 5 bits follows, every symbol is it and takes no
//               bits); else n small lengths, with a 2-bit zero run after
//               the third
//   9 bits      count n of literal/length code lengths (0: a single value
//               of 9 bits follows, the same way); else code-length symbols
//               until n lengths are given (a zero run may go past n, not
//               past the alphabet)
//   4 bits      the distance code: count n (0: a single value of 4 bits);
//               else n small lengths, no zero run
//
// A small length is 0 to 6 in 3 bits; 7 and more are 111, a 1 bit per unit
// past 7 and a closing 0 bit. Every code is canonical (codes handed out by
// length, then by symbol) and given by its lengths alone.
//
// A symbol is a literal byte (0 to 255) or a match (256 to 509: length
// symbol - 253, 3 to 256 bytes) followed by a distance: a distance symbol p,
// then for p of 2 or more p - 1 extra bits; the match copies from 1 byte
// back for p = 0, else from 2^(p - 1) + extra + 1 bytes back, within the
// 32 KiB window. Decoding ends by the stream length alone: the end test
// stands at the top of the symbol loop, and decoding stops at the first end
// test after a bit of the stream's last byte has been consumed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/refusal.h"

// The bit stream starts after the 4-byte stream length.
constexpr std::int32_t header_size = 4;

// The LZ77 history: how far back a match may reach.
constexpr std::int32_t window_size = 32768;
constexpr std::int32_t window_mask = window_size - 1;

// Alphabets: 256 literals and 254 match lengths; the code-length code; the
// distance code.
constexpr std::int16_t literal_symbols = 510;
constexpr std::int16_t code_length_symbols = 19;
constexpr std::int16_t distance_symbols = 16;

constexpr std::uint32_t first_match_symbol = 256;
constexpr std::uint32_t match_length_bias = 253;  // symbol 256 copies 3 bytes
constexpr std::uint32_t longest_match = literal_symbols - 1 - match_length_bias;  // 256

// Distance symbol p >= 2 has p - 1 extra bits: 14 for the last one.
constexpr std::uint32_t max_extra_bits = distance_symbols - 2;

// No code is longer than 16 bits.
constexpr int max_code_length = 16;

// Segment header fields, in bits.
constexpr std::uint32_t segment_size_bits = 16;
constexpr std::uint32_t code_length_count_bits = 5;
constexpr std::uint32_t literal_count_bits = 9;
constexpr std::uint32_t distance_count_bits = 4;
// The code-length code's 2-bit zero run comes after its third length; the
// distance code has none.
constexpr std::int32_t code_length_run_index = 3;
constexpr std::uint32_t small_run_bits = 2;
// A small length: 3 bits, and 7 (111) goes on in unary.
constexpr std::uint32_t small_length_bits = 3;
constexpr std::uint32_t small_length_escape = 7;

// Code-length symbols: 0 is one zero length, 1 and 2 are runs of zeros with
// a 4-bit or 9-bit count, 3 to 18 are the lengths 1 to 16.
constexpr std::uint32_t short_zero_run = 1;
constexpr std::uint32_t long_zero_run = 2;
constexpr std::uint32_t short_run_bits = 4;
constexpr std::uint32_t long_run_bits = 9;
constexpr std::uint32_t short_run_bias = 3;
constexpr std::uint32_t long_run_bias = 20;
constexpr std::uint32_t length_symbol_bias = 2;

// ---- Refusals: each reason of a packed block is worded here once, into
// the refusal that the decoder returns.

// A code of one value whose value is not a symbol of the alphabet.
inline void refuse_single_value(refusal& why, std::uint32_t value, std::int32_t symbol_count) {
    set_refusal(why, "packed block: single value %u is not below %d", value, static_cast<int>(symbol_count));
}

// More literal/length code lengths than the alphabet has symbols.
inline void refuse_length_count(refusal& why, std::uint32_t count) {
    set_refusal(why, "packed block: %u symbol lengths are more than %d", count, static_cast<int>(literal_symbols));
}

// A code length the 16-bit codes cannot have.
inline void refuse_code_length(refusal& why, std::uint32_t length) {
    set_refusal(why, "packed block: code length %u is over %d", length, max_code_length);
}

// Lengths that give more codes than the patterns can hold.
inline void refuse_over_subscribed(refusal& why, std::int32_t symbol_count) {
    set_refusal(why, "packed block: code lengths over-subscribe the %d-symbol code", static_cast<int>(symbol_count));
}

// A code whose tree would need more nodes than are kept for it.
inline void refuse_tree_nodes(refusal& why, std::int32_t symbol_count, std::int32_t node_count) {
    set_refusal(why, "packed block: the %d-symbol code needs more than %d tree nodes", static_cast<int>(symbol_count),
                static_cast<int>(node_count));
}

// Output past the destination's end.
inline void refuse_too_long(refusal& why, std::int32_t destination_size) {
    set_refusal(why, "packed block: decoded data is longer than %d bytes", static_cast<int>(destination_size));
}

// The bits past the block read as zero, but a stream that goes on far
// past it would decode a run of zero bits again and again: far more
// output, and work, than a block of its size holds. A stream may take
// bits from this many bytes past the block's end; one more is refused.
constexpr std::int64_t stream_bytes_past_the_end = 64;

inline void refuse_past_the_end(refusal& why, std::size_t block_size) {
    set_refusal(why, "packed block: the stream runs more than %d bytes past the end of its %zu bytes",
                static_cast<int>(stream_bytes_past_the_end), block_size);
}
