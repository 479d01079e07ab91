// Packed blocks: a 4-byte stream length followed by an LZ77 bit stream coded
// with static canonical Huffman codes, in segments that each bring their own
// codes (the block format of LHA's static-Huffman methods, with a 32 KiB
// window, 510 literal/length symbols, a 19-symbol code-length code and a
// 16-symbol distance code sent with 4-bit counts).
#pragma once

#include <cstdint>

#include "common/shared.h"

// Decodes the packed block whose bytes start at `block.data` (its stream
// length) into `destination`, using the first 32,768 bytes of `window` as
// the LZ77 history. Bytes past `block.size` read as zero. Returns the
// number of bytes produced, or -1 when the block is refused: then one
// warning line has been printed through refuse() and the bytes of
// `destination` must not be used. Never writes past
// destination[destination_size - 1].
std::int32_t unpack_block(byte_span block, std::uint8_t* destination,
                          std::int32_t destination_size, std::uint8_t* window);
