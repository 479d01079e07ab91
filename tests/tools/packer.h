// The packed block encoder of the program (src/pack/pack.h) for test code:
// byte strings in and out, and exceptions instead of status codes.
#pragma once

#include "pack/pack.h"
#include "tools/fixtures.h"

// The bit stream alone, padded with zero bits to a whole byte (what an
// -lh5- member holds with window 8,192). Throws std::invalid_argument for
// options out of range and std::length_error for an input over
// pack_input_capacity.
bytes pack_stream(const bytes& data, const pack_options& options = {});

// The whole packed block: stream length, bit stream, fill. Throws as
// pack_stream does, and std::length_error for a stream longer than 24 bits
// can say.
bytes pack_block(const bytes& data, const pack_options& options = {});
