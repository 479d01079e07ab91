// The lazy parse's match finder: hash chains.
//
// Every position of the input is linked to the previous position whose
// first three bytes have the same hash, so that the positions of one hash
// form a chain from the newest back to the oldest; the chains are built for
// the whole input before the parse starts. The longest match at a position
// is sought by walking its chain back, nearest first, until the window or
// chain_limit candidates have been passed; a candidate that differs from
// the position at the byte just past the best length so far cannot beat it
// and is skipped without comparing the rest. The walk stops early at a
// match as long as can be (256 bytes, or up to the end). Internal to
// src/pack/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/shared.h"
#include "pack/match_bytes.h"
#include "pack/pack.h"
#include "pack/symbols.h"

// Candidates compared at most per position.
constexpr std::uint32_t chain_limit = 128;

// The finder's buffers are defined once, in parse.cpp: a header's inline
// variable would be bytes of the executable in a Windows one, not
// zero-filled space.
// For every position, the previous one with the same 3-byte hash, or -1.
extern std::int32_t chain_earlier[pack_input_capacity];
// For every hash, the newest position with it (while building), or -1.
extern std::int32_t chain_newest[std::size_t{1} << hash_bits];

// Links every position of `data` that has three bytes into its chain.
inline void build_hash_chains(byte_span data) {
    for (std::int32_t& n : chain_newest) n = -1;
    for (std::uint32_t at = 0; at < data.size; ++at) chain_earlier[at] = -1;
    for (std::uint32_t at = 0; at + min_match <= data.size; ++at) {
        std::uint32_t h = hash3(data, at);
        chain_earlier[at] = chain_newest[h];
        chain_newest[h] = static_cast<std::int32_t>(at);
    }
}

struct match {
    std::uint32_t length = 0;  // 0: none
    std::uint32_t back = 0;
};

// The longest match at `at` at most `window` bytes back and not past `end`,
// the nearest among equals.
inline match find_match(byte_span data, std::uint32_t end, std::uint32_t at, std::uint32_t window) {
    const std::uint8_t* input = data.data;
    match best;
    if (at + min_match > end) return best;
    std::uint32_t limit = end - at < longest_match ? end - at : longest_match;
    std::uint32_t steps = 0;
    for (std::int32_t candidate = chain_earlier[at];
         candidate >= 0 && at - static_cast<std::uint32_t>(candidate) <= window && steps < chain_limit;
         candidate = chain_earlier[static_cast<std::uint32_t>(candidate)], ++steps) {
        // Every offset read lies below at + limit <= end <= the data's size.
        std::uint32_t from = static_cast<std::uint32_t>(candidate);
        if (best.length > 0 && input[from + best.length] != input[at + best.length]) continue;
        std::uint32_t length = common_length(input + from, input + at, limit);
        if (length > best.length) {
            best.length = length;
            best.back = at - from;
            if (length == limit) break;
        }
    }
    if (best.length < min_match) best = match{};
    return best;
}
