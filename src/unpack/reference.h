// The plain packed block decoder (unpack_reference.cpp): one field at a time
// through the 16-bit bit reader of bits.h, output staged in the 32 KiB
// window. unpack_block (unpack.cpp) must give the same result, the same
// output bytes and the same refusal on every input; the tests and the
// differential fuzz target hold the two side by side. Internal to
// src/unpack/ (and its tests).
#pragma once

#include <cstdint>

#include "common/shared.h"

// The same contract as unpack_block (unpack.h).
std::int32_t unpack_block_reference(byte_span block, std::uint8_t* destination,
                                    std::int32_t destination_size, std::uint8_t* window);

// Reads one segment header with the plain bit reader (bit_buffer,
// pending_byte, pending_bits and the caller's `position`): the segment size
// goes to `symbols_left`; the literal/length code into symbol_table,
// symbol_lengths and the tree; the distance code into aux_table and
// aux_lengths. Returns false when a code is refused (the reason has gone
// through refuse()). unpack_block reads its segment headers through this
// too, so both decoders build and refuse codes in one place.
[[nodiscard]] bool read_segment_header(byte_span block, std::int32_t& position, std::int32_t& symbols_left);
