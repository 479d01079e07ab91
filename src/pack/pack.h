// The packed block encoder: turns a byte string into a packed block that
// unpack_block decodes back to exactly that string. timpack packs the
// pictures it puts back with it; the tests and benchmarks make their packed
// blocks with it (through tests/tools/packer.h).
//
// The block layout is that of src/unpack/format.h. What the encoder does:
// - LZ77 matches of 3 to 256 bytes, up to `window` bytes back; by default
//   the parse with the fewest bits by the code lengths an earlier parse of
//   the input gives (the longest match at each position prices the first
//   pass, then each pass the next), its matches found once in binary trees
//   of the positions by their bytes and kept for all passes; or a lazy
//   parse with one step of lookahead, its matches found through hash
//   chains;
// - segments (each with codes of its own and a header) ended where new
//   codes pay for their header by the cost-driven parse (the path cut in
//   chunks, split in two where the halves' estimates add up to less than
//   the whole, each cut then moved to where the two sides take the fewest
//   bits), or filled to a fixed size;
// - Huffman code lengths from each segment's symbol frequencies, limited to
//   the widths of the decoder's tables by default, else to the format's 16
//   bits (package-merge), sent through the code-length code with zero
//   runs; a code with one symbol is sent as a single value;
// - the distance code has a 4-bit count, so its lengths reach symbols 0 to
//   14 only: a distance symbol 15 (16,385 to 32,768 bytes back) can only be
//   the single value of a segment whose matches all use it. A segment whose
//   matches would mix symbol 15 with others is parsed again with matches at
//   most 16,384 bytes back.
// - the end rule: decoding stops at the first end test (before each
//   symbol) after a bit of the stream's last byte has been consumed, so the
//   last symbol must hold the first bit of the stream's last byte. The last
//   segment's header is padded to see to that: up to 7 zero lengths (3 bits
//   each) after the last used length of its code-length code, which the
//   decoder reads and gives no code. Where they cannot (a single value, a
//   last symbol of no bits) the
//   last symbol goes alone into one more segment whose three codes are
//   single values: its header (52 bits) holds the first bit of the stream's
//   last byte. Empty input gives a stream of length 0.
//
// The encoder works in fixed buffers of its own (about 19 MiB, for inputs
// up to pack_input_capacity bytes); it allocates nothing and is not
// reentrant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/shared.h"

// Longest input the encoder takes.
constexpr std::size_t pack_input_capacity = std::size_t{1} << 20;

// What the encoder put into a stream, for tests that must be sure the
// stream exercises what they mean to exercise.
struct pack_report {
    std::uint32_t segments = 0;
    std::uint32_t literals = 0;
    std::uint32_t matches = 0;
    std::array<std::uint32_t, 16> distance_symbols{};  // matches per distance symbol
    std::array<std::uint32_t, 257> match_lengths{};    // matches per length (3 to 256)
    std::array<std::uint32_t, 19> code_length_symbols{};  // uses per code-length symbol
    // Segments whose literal/length, code-length and distance codes are
    // single values (count 0).
    std::uint32_t single_symbol_codes = 0;
    std::uint32_t single_code_length_codes = 0;
    std::uint32_t single_distance_codes = 0;
    // Longest code sent, in bits, for each of the three codes.
    std::uint32_t longest_symbol_code = 0;
    std::uint32_t longest_code_length_code = 0;
    std::uint32_t longest_distance_code = 0;
    // How the stream ends (the end rule above): zero lengths added to the
    // last segment's code-length code, or the last symbol alone in a
    // segment of its own.
    std::uint32_t end_padding = 0;
    bool last_symbol_alone = false;
    // Passes of the cost-driven parse over the cached matches: run, and
    // not run because their path was already there (skip_repeated_passes).
    std::uint32_t passes = 0;
    std::uint32_t passes_skipped = 0;
    // Bits the stream spends on the matches' distances (distance codes and
    // extra bits) and on the segment headers.
    std::uint64_t distance_bits = 0;
    std::uint64_t header_bits = 0;
    // When not null, the caller's room for `match_log_capacity` entries:
    // each match's segment number (modulo 65,536) << 16 | its distance value (bytes back
    // less one), in stream order, `match_log_size` of them (the ones past
    // the room are counted, not kept). The benchmark prices the same
    // matches by other distance codes with it.
    std::uint32_t* match_log = nullptr;
    std::size_t match_log_capacity = 0;
    std::size_t match_log_size = 0;
};

struct pack_options {
    // Farthest match, in bytes back: 1 to 32,768. 8,192 makes a valid LHA
    // -lh5- stream (distance symbols 0 to 13 only).
    std::uint32_t window = 32768;
    // Symbols per segment at most: 1 to 65,535 (one more segment of one
    // symbol where the stream cannot end otherwise, and fewer where the
    // cost-driven parse codes a segment's bytes again without far matches
    // and they take more symbols). The lazy parse fills every segment but
    // the last; the cost-driven parse ends a segment where new codes pay
    // for their header (chunks of 512 symbols or more), or fills each one
    // where segment_symbols is below its chunks.
    std::uint32_t segment_symbols = 65535;
    // false: literals only (no matches), for streams whose symbol
    // frequencies follow the input's byte frequencies.
    bool find_matches = true;
    // With find_matches: true, the parse that codes the input in the fewest
    // bits by the code lengths of an earlier parse (slower, smaller, fewer
    // symbols to decode); false, the lazy parse alone.
    bool cost_parse = true;
    // With cost_parse: true, segments end where new codes pay for their
    // header (see segment_symbols); false, each one holds segment_symbols
    // symbols but the last.
    bool segments_by_cost = true;
    // With cost_parse: true, a pass is not run where it would find the path
    // already there: the last pass was over the same bytes at the same
    // prices, or the path is literals alone and no cached match is cheaper
    // than the literals it covers. The stream is the same either way;
    // false runs every pass.
    bool skip_repeated_passes = true;
    // true: literal/length codes of at most 12 bits and distance and
    // code-length codes of at most 8, so that the decoder resolves every
    // code with one lookup in its tables (a stream a little larger); false:
    // codes of up to 16 bits, the most the format allows.
    bool table_codes = true;
    // Filled in when not null.
    pack_report* report = nullptr;
};

// What encode_stream and encode_block return when they make nothing.
constexpr std::int64_t pack_bad_options = -1;    // window or segment_symbols out of range
constexpr std::int64_t pack_input_too_long = -2; // over pack_input_capacity
constexpr std::int64_t pack_no_room = -3;        // the output does not fit `capacity`
constexpr std::int64_t pack_stream_too_long = -4; // longer than the 24-bit stream length says

// Writes the bit stream of `data` alone, padded with zero bits to a whole
// byte (what an -lh5- member holds with window 8,192), into `out`
// (`capacity` bytes). Returns its length, or one of the codes above.
std::int64_t encode_stream(byte_span data, std::uint8_t* out, std::size_t capacity,
                           const pack_options& options);

// Writes the whole packed block of `data` into `out`: the stream length
// (its fourth byte 0), the stream, zero fill to a multiple of 4. Returns
// its size, or one of the codes above.
std::int64_t encode_block(byte_span data, std::uint8_t* out, std::size_t capacity,
                          const pack_options& options);
