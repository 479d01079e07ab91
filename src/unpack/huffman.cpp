#include "unpack/huffman.h"

#include <cstring>

std::uint16_t symbol_table[literal_table_size] = {};
std::uint8_t symbol_lengths[literal_symbols] = {};
std::uint16_t aux_table[aux_table_size] = {};
std::uint8_t aux_lengths[aux_length_count] = {};
std::uint16_t left_child[tree_node_count] = {};
std::uint16_t right_child[tree_node_count] = {};
std::uint64_t table_entries_written = 0;

namespace {

// Whether none of the 8 lengths at `lengths` (each at most 16) is over
// table_bits: adding 127 - table_bits to a byte sets its top bit exactly
// when it is, and carries into no other byte.
inline bool none_longer(const std::uint8_t* lengths, int table_bits) {
    std::uint64_t word;
    std::memcpy(&word, lengths, sizeof word);
    const std::uint64_t bias = 0x0101010101010101u * static_cast<std::uint64_t>(127 - table_bits);
    return ((word + bias) & 0x8080808080808080u) == 0;
}

}  // namespace

bool check_code_space(refusal& why, std::int16_t symbol_count, const std::uint32_t* counts) {
    // In 16-bit patterns: more than 65,536 would make codes overlap.
    std::uint32_t space = 0;
    for (int length = 1; length <= max_code_length; ++length) space += counts[length] << (max_code_length - length);
    if (space > 1u << max_code_length) {
        refuse_over_subscribed(why, symbol_count);
        return false;
    }
    return true;
}

bool build_decode_table(refusal& why, std::int16_t symbol_count, const std::uint8_t* lengths,
                        std::int16_t table_bits, std::uint16_t* table, bool short_entries,
                        const std::uint32_t* counts, const std::uint16_t* short_values) {
    std::uint32_t length_count[max_code_length + 1] = {};
    if (counts == nullptr) {
        for (std::int32_t i = 0; i < symbol_count; ++i) {
            if (lengths[i] > max_code_length) {
                refuse_code_length(why, lengths[i]);
                return false;
            }
            ++length_count[lengths[i]];
        }
        counts = length_count;
    }

    if (!check_code_space(why, symbol_count, counts)) return false;
    // First code of each length, left-aligned in 16 bits: codes are handed
    // out by increasing length, then increasing symbol, each one more than
    // the last.
    std::uint32_t first_code[max_code_length + 2];
    first_code[1] = 0;
    for (int length = 1; length <= max_code_length; ++length)
        first_code[length + 1] = first_code[length] + (counts[length] << (16 - length));

    // Entries past the codes of at most table_bits bits are 0 until a long
    // code's tree node is stored there. With no short code at all the whole
    // table starts at 0, so nothing of an earlier table is left. Without the
    // short codes' entries, those past every code are not written either:
    // their reader takes them as empty.
    const int shift = 16 - table_bits;
    const std::uint32_t zeros_end = short_entries ? 1u << table_bits : code_space_end(counts, table_bits);
    const std::uint32_t long_start = first_code[table_bits + 1] >> shift;
    for (std::uint32_t e = long_start; e < zeros_end; ++e) table[e] = 0;
    table_entries_written += zeros_end - long_start;

    // The codes of one length follow from its first code alone, so without
    // the short codes' entries only the long codes need be visited, none at
    // all when there are none, and eight lengths are passed over at once
    // where none of them is long.
    if (!short_entries && first_code[max_code_length + 1] == first_code[table_bits + 1]) return true;
    std::uint32_t next_node = static_cast<std::uint32_t>(symbol_count);
    for (std::int32_t symbol = 0; symbol < symbol_count; ++symbol) {
        if (!short_entries && symbol % 8 == 0 && symbol + 8 <= symbol_count && none_longer(lengths + symbol, table_bits)) {
            symbol += 7;
            continue;
        }
        const int length = lengths[symbol];
        if (length == 0 || (length <= table_bits && !short_entries)) continue;
        const std::uint32_t code = first_code[length];
        const std::uint32_t weight = 1u << (16 - length);
        first_code[length] = code + weight;
        if (length <= table_bits) {
            // A short code fills 2^(table_bits - length) consecutive entries.
            const auto value = short_values != nullptr ? short_values[symbol] : static_cast<std::uint16_t>(symbol);
            for (std::uint32_t e = code >> shift; e < (code + weight) >> shift; ++e) table[e] = value;
            table_entries_written += weight >> shift;
            continue;
        }
        // A long code: from its table entry, one tree step per bit past the
        // first table_bits, creating the nodes it needs on the way.
        std::uint16_t* slot = &table[code >> shift];
        for (std::uint32_t mask = 1u << (15 - table_bits); mask >= weight; mask >>= 1) {
            if (*slot == 0) {
                if (next_node >= static_cast<std::uint32_t>(tree_node_count)) {
                    refuse_tree_nodes(why, symbol_count, tree_node_count - symbol_count);
                    return false;
                }
                left_child[next_node] = 0;
                right_child[next_node] = 0;
                *slot = static_cast<std::uint16_t>(next_node++);
            }
            slot = (code & mask) != 0 ? &right_child[*slot] : &left_child[*slot];
        }
        *slot = static_cast<std::uint16_t>(symbol);
    }
    return true;
}
