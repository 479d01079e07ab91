// Packed blocks: a 4-byte stream length followed by an LZ77 bit stream coded
// with static canonical Huffman codes, in segments that each bring their own
// codes (the block format of LHA's static-Huffman methods, with a 32 KiB
// window, 510 literal/length symbols, a 19-symbol code-length code and a
// 16-symbol distance code sent with 4-bit counts).
//
// The parts of src/unpack/:
//   unpack.h, unpack.cpp    unpack_block, the fast decoder the program uses
//   format.h                the block layout, constants and refusal texts
//   segment_header.h        the segment header reader of both decoders
//   huffman.h, huffman.cpp  the code tables and trees, build_decode_table
// and, in the library timconv_oracle that only the tests, the fuzz targets
// and the benchmarks link (not in the program):
//   plain_decoder.h, .cpp   the plain decoder and its 16-bit bit reader,
//                           the oracle of unpack_block
//   window.h, window.cpp    flush_window: the plain decoder's window to
//                           the destination
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "common/refusal.h"

// Bytes past the output that unpack_block may use as scratch.
constexpr std::int32_t unpack_scratch_bytes = 32;

// What a decoder gives. On success only why.text[0] is set (to 0): the
// rest of `why` is left as it was.
struct unpack_result {
    std::int32_t produced;  // bytes produced, or -1: refused
    refusal why;            // when refused: the reason, worded as it is printed after the path and entry
};

// Decodes the packed block whose bytes start at `block.data` (its stream
// length) into `destination`. Bytes past `block.size` read as zero; a
// match that reaches back before the block's first byte reads zeros.
// Prints nothing: a refused block gives produced -1 and its reason, and
// then the bytes of `destination` must not be used. Never writes past
// destination[destination_size - 1]; of the bytes past those produced it
// may change up to unpack_scratch_bytes. The output is its own history:
// no window is needed.
unpack_result unpack_block(byte_span block, std::uint8_t* destination, std::int32_t destination_size);

// The fast loop of unpack_block is built twice: with BMI2's shifts,
// SSSE3's byte shuffle and MOVBE's load, used where the processor has them,
// and portable. Chooses the BMI2 build if `wanted` and the processor has
// all three, else the
// portable one, and returns
// whether the BMI2 build is now in use. Both give the same bytes; the
// tests run each.
bool unpack_use_bmi2(bool wanted);

// How many symbols unpack_block has decoded one at a time with every test
// (outside its fast loop) since the program started: the work a hostile
// block can make it do, which tests bound.
std::uint64_t unpack_careful_steps();

// How many decode-table entries segment headers have had written since the
// program started (the tables of huffman.h, the fast decoder's own, and
// the canonical order of a segment of few symbols; the plain decoder's
// builds count too, so tests take the difference around one decoding):
// the other work a hostile block can make unpack_block do, which tests
// bound.
std::uint64_t unpack_table_entries();
