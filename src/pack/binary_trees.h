// The cost-driven parse's match finder: binary trees.
//
// For each 3-byte hash, a binary search tree of the positions seen, ordered
// by the bytes that follow them (smaller to the left), newest at the root.
// Putting a position in walks down from the root, and the positions it
// passes are those whose bytes share the longest beginnings with its own:
// each step compares the new position with a node as far as a match may
// go and turns left or right by the first byte that differs, so the walk
// meets ever longer matches. The tree is rebuilt around the new position
// on the way (the nodes passed go to its left or right subtree, as they
// sort before or after it), so it becomes the new root; a node equal to it
// as far as can be told leaves the tree, the new position taking its
// children. Unlike a hash chain the walk gives every match length that is
// best had at some distance, which the cost-driven parse weighs against
// each other, and it stays short on repetitive input, where a chain holds
// many positions of equal matches.
//
// Each position's node holds two children, in a ring of 2 x 32,768 slots:
// a node more than a window back is never visited again, so its slot is
// free by the time it is reused. Internal to src/pack/.
#pragma once

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <cstdint>

#include "common/shared.h"
#include "pack/match_bytes.h"
#include "pack/symbols.h"

constexpr std::uint32_t tree_slots = 2 * max_window;
// Nodes visited at most per position.
constexpr std::uint32_t tree_depth = 256;
// A match this long ends the walk, and the cost-driven parse searches no
// position inside it. Shorter (128, 160, 192) was faster on flat art but
// gave its streams 1 to 6 % more bytes.
constexpr std::uint32_t nice_length = longest_match;
// Defined in parse.cpp, as the hash chains' buffers are (hash_chains.h).
extern std::int32_t tree_root[std::size_t{1} << hash_bits];
extern std::int32_t tree_child[2 * tree_slots];  // [2 * slot]: smaller, [2 * slot + 1]: larger

// Matches at `at`: entry k is the nearest match longer than entry k - 1
// that the search found, so every length from entry k - 1's plus one to
// entry k's is best had at entry k's distance.
struct candidate {
    std::uint32_t length;
    std::uint32_t back;
};
extern candidate candidates[longest_match + 1];

// Empties the trees of the positions from `first` to `end`, the only ones
// a parse of them looks up: for fewer positions than there are trees, the
// roots of their own hashes (a 576-byte input clears a few hundred roots,
// not 65,536).
inline void clear_trees(byte_span data, std::uint32_t first, std::uint32_t end) {
    if (end - first >= std::size(tree_root)) {
        for (std::int32_t& r : tree_root) r = -1;
        return;
    }
    for (std::uint32_t at = first; at + min_match <= data.size && at < end; ++at) tree_root[hash3(data, at)] = -1;
}

// Puts `at` into its tree and gives the matches met on the way in
// `candidates` (nearest first within the tree's order; see candidate), at
// most `window` back and not past `end`. With `collect` false the matches
// are not kept.
inline std::uint32_t tree_matches(byte_span data, std::uint32_t at, std::uint32_t end, std::uint32_t window,
                                  bool collect) {
    const std::uint8_t* input = data.data;
    if (at + min_match > data.size) return 0;
    const std::uint32_t limit = end - at < longest_match ? (end > at ? end - at : 0) : longest_match;
    const std::uint32_t h = hash3(data, at);
    std::int32_t node = tree_root[h];
    tree_root[h] = static_cast<std::int32_t>(at);
    std::int32_t* smaller = &tree_child[2 * (at % tree_slots)];  // where the next smaller node goes
    std::int32_t* larger = smaller + 1;
    std::uint32_t count = 0;
    std::uint32_t best = min_match - 1;
    // How far the new position agrees with the last node put to its left
    // and to its right: every node below lies between those two in the
    // tree's order, so it agrees with the new position at least as far as
    // the smaller of the two, and the comparison starts there.
    std::uint32_t smaller_length = 0, larger_length = 0;
    for (std::uint32_t depth = 0; node >= 0 && at - static_cast<std::uint32_t>(node) <= window && depth < tree_depth;
         ++depth) {
        const std::uint32_t from = static_cast<std::uint32_t>(node);
        std::int32_t* children = &tree_child[2 * (from % tree_slots)];
        // Compared as far as the match may go; the order is decided by the
        // first byte that differs (or, equal that far, as if larger).
        const std::uint32_t known = std::min(smaller_length, larger_length);
        const std::uint32_t length = limit > 0 ? common_length(input + from, input + at, limit, known) : 0;
        if (collect && length > best) {
            best = length;
            candidates[count++] = {length, at - from};
        }
        if (length == limit || length >= nice_length) {
            // Equal as far as can be told, or far enough: `from` leaves the
            // tree, `at` takes its children (beyond nice_length the order
            // below may then be a little off, which only costs a match now
            // and then).
            *smaller = children[0];
            *larger = children[1];
            return count;
        }
        if (input[from + length] < input[at + length]) {
            *smaller = node;
            smaller = &children[1];
            node = children[1];
            smaller_length = length;
        } else {
            *larger = node;
            larger = &children[0];
            node = children[0];
            larger_length = length;
        }
    }
    *smaller = -1;
    *larger = -1;
    return count;
}

// The cheapest coding of the bytes from `start` to `end`, matches at most
// `window` bytes back (and not past `end`), into best_*: forwards, the
