// The test encoder: turns any byte string into a packed block that the
// converter decodes back to exactly that string. Test code: it allocates.
//
// A packed block is a 4-byte stream length (24-bit little-endian value, the
// fourth byte 0), the bit stream (most significant bit first) and zero fill
// up to a multiple of 4 bytes. The stream is a series of segments, each a
// segment header with its own three codes and then its symbols:
// - LZ77 matches of 3 to 256 bytes found through hash chains, up to
//   `window` bytes back, with one step of lazy matching;
// - Huffman code lengths from the segment's symbol frequencies, limited to
//   16 bits (package-merge), sent through the code-length code with zero
//   runs; a code with one symbol is sent as a single value;
// - the distance code has a 4-bit count, so its lengths reach symbols 0 to
//   14 only: a distance symbol 15 (16,384 to 32,767, that is 16,385 to
//   32,768 bytes back) can only be the single value of a segment whose
//   matches all use it. A segment whose matches would mix symbol 15 with
//   others is parsed again with matches at most 16,384 bytes back.
// - the end rule: decoding stops at the first end test after a bit of the
//   stream's last byte has been consumed. The input's last byte therefore
//   comes alone in a final segment of one symbol whose three codes are
//   single values: its header (52 bits) fills the stream's last byte and the
//   symbol itself takes no bits. Empty input gives a stream of length 0.
#pragma once

#include <array>
#include <cstdint>

#include "tools/fixtures.h"

// What the encoder put into a stream, for tests that must be sure the
// stream exercises what they mean to exercise.
struct pack_report {
    std::uint32_t segments = 0;  // the final one-symbol segment included
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::array<std::uint32_t, 16> distance_symbols{};  // matches per distance symbol
    std::array<std::uint32_t, 257> match_lengths{};    // matches per length (3 to 256)
    std::array<std::uint32_t, 19> code_length_symbols{};  // uses per code-length symbol
    // Segments whose literal/length, code-length and distance codes are
    // single values (count 0), the final segment included.
    std::uint32_t single_symbol_codes = 0;
    std::uint32_t single_code_length_codes = 0;
    std::uint32_t single_distance_codes = 0;
    // Longest code sent, in bits, for each of the three codes.
    std::uint32_t longest_symbol_code = 0;
    std::uint32_t longest_code_length_code = 0;
    std::uint32_t longest_distance_code = 0;
};

struct pack_options {
    // Farthest match, in bytes back: 1 to 32,768. 8,192 makes a valid LHA
    // -lh5- stream (distance symbols 0 to 13 only).
    std::uint32_t window = 32768;
    // Symbols per segment before the final one: 1 to 65,535.
    std::uint32_t segment_symbols = 16384;
    // false: literals only (no matches), for streams whose symbol
    // frequencies follow the input's byte frequencies.
    bool find_matches = true;
    // Filled in when not null.
    pack_report* report = nullptr;
};

// The bit stream alone, padded with zero bits to a whole byte (what an
// -lh5- member holds with window 8,192). Throws std::invalid_argument for
// options out of range.
bytes pack_stream(const bytes& data, const pack_options& options = {});

// The whole packed block: stream length, bit stream, fill. Throws
// std::invalid_argument for options out of range and std::length_error for
// a stream longer than 24 bits can say.
bytes pack_block(const bytes& data, const pack_options& options = {});
