// The two parses, one function each: both turn the input's bytes up to
// `end` (all of it; the segment that reaches it ends the stream) into
// literals and matches and write them in segments of at most
// options.segment_symbols symbols. Internal to src/pack/.
//
// The lazy parse takes the longest match it finds through the hash chains
// (hash_chains.h), one position ahead of time; the cost-driven parse takes
// the literals and matches whose codes add up to the fewest bits, its
// matches found in binary trees (binary_trees.h), and ends its segments
// where new codes pay for their header (parse.cpp).
//
// Both code a segment again with near matches where it would mix distance
// symbol 15 with others (pack.h).
#pragma once

#include <cstdint>

#include "common/shared.h"
#include "pack/block_writer.h"
#include "pack/codes.h"
#include "pack/pack.h"

// The lazy parse expects the hash chains of `data` built (build_hash_chains).
void put_lazy_parse(bit_writer& writer, byte_span data, std::uint32_t end, const pack_options& options,
                    const code_limits& limits, pack_report& report);
void put_cost_parse(bit_writer& writer, byte_span data, std::uint32_t end, const pack_options& options,
                    const code_limits& limits, pack_report& report);
