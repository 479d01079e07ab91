// The cost-driven parse's match finder: binary trees, and beside them the
// newest positions of each 3-byte hash.
//
// For each 4-byte hash, a binary search tree of the positions seen, ordered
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
// The trees are keyed by four bytes, not three: on 16-bit pictures most
// positions share their first three bytes with many others (a pixel's high
// byte and the next pixel's), and a tree of three-byte keys held them all,
// so that each walk passed several nodes that gave nothing longer than
// three bytes. A match of three bytes comes instead from the newest
// position of the same three bytes, found through a table of 3-byte hashes
// (nearest3) and looked at first: the nearest match of three bytes or more
// there is, as the root of a 3-byte tree was.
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
#include "pack/pack.h"
#include "pack/symbols.h"

constexpr std::uint32_t tree_slots = 2 * max_window;
// Nodes visited at most per position.
constexpr std::uint32_t tree_depth = 256;
// A match this long ends the walk, and the cost-driven parse searches no
// position inside it. Shorter (128, 160, 192) was faster on flat art but
// gave its streams 1 to 6 % more bytes.
constexpr std::uint32_t nice_length = longest_match;
// The trees' key: the first tree_key bytes of a position (as a little-endian
// number, `key4`), hashed.
constexpr std::uint32_t tree_key = 4;
inline std::uint32_t hash4(std::uint32_t key4) { return (key4 * hash_multiplier) >> (32 - hash_bits); }
// The first three bytes at `p` as a little-endian number (the caller has
// tested that they are in the input), and the four-byte key that adds the
// fourth.
inline std::uint32_t key3_at(const std::uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16; }
inline std::uint32_t key4_at(std::uint32_t key3, const std::uint8_t* p) {
    return key3 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The two newest positions of each 3-byte hash (nearest3, a bucket of two
// side by side) and, for each position (in a ring of tree_slots), the one
// before it of the same hash (nearest3_earlier), as entries: the position
// << check_bits | the key's check bits, or no_position. The 24-bit key is
// mixed one to one (times an odd number, modulo 2^24), its top
// nearest3_bits bits the hash and the rest the check bits, so that hash
// and check bits together tell the key exactly: a walk back along the links passes the other keys of the same
// hash without reading their bytes. At most nearest3_steps links are
// followed: a walk of 16 lost three-byte matches that the trees keyed by
// three bytes had (gradient16 44 bytes larger), 64 none on the bench's
// inputs; a table of the newest position alone, without links, lost 828
// bytes on steps8 at 65,536 entries and 4 at 262,144. The second newest
// beside the newest, in the same cache line, tells most positions of random
// bytes that no walk is needed without a load from the ring (callgrind: 3.1
// first-level misses a position against 3.6; 1.9 with the trees keyed by
// three bytes).
constexpr unsigned nearest3_bits = 16;
constexpr unsigned check_bits = 24 - nearest3_bits;
constexpr std::uint32_t check_mask = (std::uint32_t{1} << check_bits) - 1;
constexpr std::uint32_t nearest3_steps = 64;
constexpr std::uint32_t no_position = 0xFFFFFFFF;
// Every position's entry is below no_position, whose position part lies
// beyond any window from any position.
static_assert((std::uint64_t{pack_input_capacity} << check_bits) <= no_position >> check_bits << check_bits);
inline std::uint32_t key3_mix(std::uint32_t key3) { return (key3 * hash_multiplier) & 0xFFFFFF; }

// Defined in parse.cpp, as the hash chains' buffers are (hash_chains.h).
extern std::int32_t tree_root[std::size_t{1} << hash_bits];
extern std::uint32_t nearest3[std::size_t{2} << nearest3_bits];
extern std::uint32_t nearest3_earlier[tree_slots];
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
        for (std::uint32_t& n : nearest3) n = no_position;
        return;
    }
    // The keys as tree_matches reads them: three bytes there, a fourth
    // where the input has it.
    const std::uint8_t* const input = data.data;
    for (std::uint32_t at = first; at + min_match <= data.size && at < end; ++at) {
        const std::uint32_t key3 = key3_at(input + at);
        const std::uint32_t bucket = 2 * (key3_mix(key3) >> check_bits);
        nearest3[bucket] = nearest3[bucket + 1] = no_position;
        if (at + tree_key <= data.size) tree_root[hash4(key4_at(key3, input + at))] = -1;
    }
}

// Puts `at` into its tree and gives the matches met on the way in
// `candidates` (nearest first within the tree's order; see candidate), at
// most `window` back and not past `end`. With `collect` false the matches
// are not kept. With `three` false `at` goes into the table of three-byte
// keys as always but does not look there for its own match (it finds none
// of three bytes but those its tree gives).
inline std::uint32_t tree_matches(byte_span data, std::uint32_t at, std::uint32_t end, std::uint32_t window,
                                  bool collect, bool three = true) {
    const std::uint8_t* input = data.data;
    if (at + min_match > data.size) return 0;
    const std::uint32_t limit = end - at < longest_match ? (end > at ? end - at : 0) : longest_match;
    std::uint32_t count = 0;
    std::uint32_t best = min_match - 1;
    // The nearest position of the same first three bytes. Where its fourth
    // byte is this one's too, it is the newest node of the tree that agrees
    // with this position that far, and the walk meets it before any other
    // match (the nodes above it are newer, so they share fewer than three
    // bytes with it): the tree gives it. Else its three bytes are a match
    // that no tree holds, nearer than any the tree has. Three bytes are
    // there (tested above): read without the helper's tests.
    const std::uint8_t* const here = input + at;
    const std::uint32_t key3 = key3_at(here);
    const std::uint32_t mix = key3_mix(key3);
    const std::uint32_t check = mix & check_mask;
    std::uint32_t* const bucket = &nearest3[2 * (mix >> check_bits)];
    std::uint32_t entry = bucket[0];
    const std::uint32_t second = bucket[1];
    bucket[0] = at << check_bits | check;
    bucket[1] = entry;
    nearest3_earlier[at % tree_slots] = entry;
    if (three) {
        // Mostly (random bytes: nine positions in ten) the newest is out of
        // the window, or it is the match, or the second newest is out of the
        // window: told by tests without a branch on each, before any walk
        // along the links.
        const bool first_near = at - (entry >> check_bits) <= window;  // no_position: far beyond any window
        const bool second_near = first_near & (at - (second >> check_bits) <= window);
        if (collect && limit >= min_match && ((first_near & ((entry & check_mask) == check)) | second_near)) {
            for (std::uint32_t step = 0; at - (entry >> check_bits) <= window && step < nearest3_steps; ++step) {
                const std::uint32_t from = entry >> check_bits;
                if ((entry & check_mask) == check) {
                    if (limit == min_match || input[from + min_match] != here[min_match]) {
                        best = min_match;
                        candidates[count++] = {min_match, at - from};
                    }
                    break;
                }
                entry = nearest3_earlier[from % tree_slots];
            }
        }
    }
    // The last position with three bytes has no key of four: no tree.
    if (at + tree_key > data.size) return count;
    const std::uint32_t h = hash4(key4_at(key3, here));
    std::int32_t node = tree_root[h];
    tree_root[h] = static_cast<std::int32_t>(at);
    std::int32_t* smaller = &tree_child[2 * (at % tree_slots)];  // where the next smaller node goes
    std::int32_t* larger = smaller + 1;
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
