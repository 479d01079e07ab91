// What the two match finders share: the hash of a position's first three
// bytes, which picks its chain (hash_chains.h) or its tree
// (binary_trees.h), and the comparison that measures a match. Internal to
// src/pack/.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "common/shared.h"

constexpr unsigned hash_bits = 16;
// The odd multiplier that mixes a key's bits into its top ones (about
// 2^32 over the golden ratio), for every hash of the match finders.
constexpr std::uint32_t hash_multiplier = 2654435761u;

inline std::uint32_t hash3(byte_span data, std::uint32_t at) {
    std::uint32_t key = get_u8(data, at) << 16 | get_u8(data, at + 1) << 8 | get_u8(data, at + 2);
    return (key * hash_multiplier) >> (32 - hash_bits);
}

// How many of the `limit` bytes from `a` and from `b` are equal, compared a
// word at a time (a match of 256 bytes is 32 words), the first `known` of
// them known to be equal already.
inline std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit,
                                   std::uint32_t known = 0) {
    std::uint32_t length = known;
    if constexpr (std::endian::native == std::endian::little) {
        while (length + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + length, 8);
            std::memcpy(&y, b + length, 8);
            if (x != y) return length + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 8;
            length += 8;
        }
    }
    while (length < limit && a[length] == b[length]) ++length;
    return length;
}
