// The canonical Huffman decode tables of a segment, shared by both decoders:
// the segment header reader (segment_header.h) builds them, the plain
// decoder decodes through them, the fast decoder derives its own tables
// from them and walks their trees for codes longer than its tables.
//
// Every code is decoded by one lookup of its first bits in a direct table
// (12 bits wide for the literal/length code, 8 bits for the two small
// codes); only codes longer than the table walk the overflow tree in
// `left_child` / `right_child`.
//
// All state is process-wide, so one block is decoded at a time. Internal
// to src/unpack/ (and its tests).
#pragma once

#include <cstdint>

#include "unpack/format.h"

constexpr std::int16_t literal_table_bits = 12;
constexpr std::int16_t aux_table_bits = 8;
constexpr std::int32_t literal_table_size = 1 << literal_table_bits;  // 4,096
constexpr std::int32_t aux_table_size = 1 << aux_table_bits;          // 256

// Tree nodes are numbered from the alphabet size up; the literal/length code
// needs at most 2 x 510 - 1 numbers. The two small codes share the arrays
// but stay far below 510 (at most 19 + 19 x 8 numbers), so rebuilding them
// never touches the literal/length tree.
constexpr std::int32_t tree_node_count = 2 * literal_symbols - 1;  // 1,019

// The tree of a canonical code of n symbols of at most 16 bits below a
// 12-bit table has fewer than n x 15/16 + 4 nodes: at depth t (12 to 15)
// one for each t-bit prefix of the codes longer than t, which lie side by
// side, so that each code of L bits adds 1 - 2^(12 - L) nodes, and each
// depth at most one more for its last prefix, which they may fill only in
// part. So the literal/length code never needs more nodes than are kept:
// the fast decoder, which builds no tree of that code (check_code_space
// alone), refuses none of its codes that the plain decoder would.
static_assert(literal_symbols * 15 / 16 + 4 < tree_node_count - literal_symbols);

// The code-length code uses 19 entries, the distance code 16; a 5-bit count
// with a zero run can store lengths up to index 33.
constexpr std::int32_t aux_length_count = 128;

// The literal/length code: its table, and the length of each symbol's code.
extern std::uint16_t symbol_table[literal_table_size];
extern std::uint8_t symbol_lengths[literal_symbols];
// The code-length code while the header is read, then the distance code.
extern std::uint16_t aux_table[aux_table_size];
extern std::uint8_t aux_lengths[aux_length_count];
extern std::uint16_t left_child[tree_node_count];   // taken on a 0 bit
extern std::uint16_t right_child[tree_node_count];  // taken on a 1 bit

// Table entries written by build_decode_table and by the fast decoder's
// own tables since the program started (the work of segment headers,
// which tests bound; see unpack_table_entries).
extern std::uint64_t table_entries_written;

// The first entry of a table of 2^table_bits entries past every code, for
// codes whose counts of each length (1 to 16) are counts[1] to counts[16]
// and that do not over-subscribe: entries from there on decode no code.
inline std::uint32_t code_space_end(const std::uint32_t* counts, int table_bits) {
    std::uint32_t space = 0;  // in 16-bit patterns
    for (int length = 1; length <= max_code_length; ++length) space += counts[length] << (max_code_length - length);
    const std::uint32_t per_entry = 1u << (max_code_length - table_bits);
    return (space + per_entry - 1) / per_entry;
}

// Which entries of a table build_decode_table writes: all of them, for a
// decoder that looks every code up there (the plain one), or only those
// past the codes of at most table_bits bits and before code_space_end (the
// tree nodes), for the fast decoder, which keeps the short codes in tables
// of its own, takes the entries from code_space_end on as empty without
// reading them, and reads only the tree nodes' entries and the trees (of
// the small codes; of the literal/length code neither: check_code_space).
constexpr bool all_entries = true;
constexpr bool long_entries_only = false;

// Whether codes whose counts of each length (1 to 16) are counts[1] to
// counts[16] fit the code space: refuses lengths that over-subscribe the
// code (returns false, with the reason in `why`), as build_decode_table
// does, and builds nothing.
[[nodiscard]] bool check_code_space(refusal& why, std::int16_t symbol_count, const std::uint32_t* counts);

// Builds the canonical decode table `table` (2^table_bits entries) and its
// tree nodes from the `symbol_count` lengths at `lengths`. An entry holds a
// symbol, a tree node number (symbol_count or more) for longer codes, or 0
// where no code reaches; with long_entries_only the entries of the short
// codes and the empty entries past code_space_end are left as they were.
// `counts`, where the caller has them, gives how many lengths are 1 to 16
// (at counts[1] to counts[16]; every length must then be at most 16), else
// they are counted here. `short_values`, where given, is what the entries
// of each symbol's short code hold in place of the symbol (the tree's
// leaves still hold the symbol). Refuses, before writing any entry, a
// length over 16 and lengths that over-subscribe the code, and a code that
// needs more tree nodes than are kept: returns false then, with the reason
// in `why`.
[[nodiscard]] bool build_decode_table(refusal& why, std::int16_t symbol_count, const std::uint8_t* lengths,
                                      std::int16_t table_bits, std::uint16_t* table,
                                      bool short_entries = all_entries, const std::uint32_t* counts = nullptr,
                                      const std::uint16_t* short_values = nullptr);
