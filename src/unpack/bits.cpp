#include "unpack/bits.h"

std::uint16_t bit_buffer = 0;
std::uint8_t pending_byte = 0;
std::uint8_t pending_bits = 0;

std::uint16_t symbol_table[literal_table_size] = {};
std::uint8_t symbol_lengths[literal_symbols] = {};
std::uint16_t aux_table[aux_table_size] = {};
std::uint8_t aux_lengths[aux_length_count] = {};
std::uint16_t left_child[tree_node_count] = {};
std::uint16_t right_child[tree_node_count] = {};

void fetch_bits(std::uint8_t bit_count, byte_span block, std::int32_t& position) {
    unsigned count = bit_count;
    // Whole bytes first: move what is left of pending_byte into bit_buffer
    // and load the next byte.
    while (count > pending_bits) {
        count -= pending_bits;
        bit_buffer = static_cast<std::uint16_t>(bit_buffer << pending_bits |
                                                pending_byte >> (8 - pending_bits));
        pending_byte = static_cast<std::uint8_t>(get_u8(block, static_cast<std::size_t>(position)));
        ++position;
        pending_bits = 8;
    }
    // The rest comes out of pending_byte, which has enough bits for it.
    pending_bits = static_cast<std::uint8_t>(pending_bits - count);
    bit_buffer = static_cast<std::uint16_t>(bit_buffer << count | pending_byte >> (8 - count));
    pending_byte = static_cast<std::uint8_t>(pending_byte << count);
}

bool read_length_table(std::int16_t symbol_count, std::int16_t count_bits, std::int16_t run_index,
                       byte_span block, std::int32_t& position) {
    const auto width = static_cast<std::uint8_t>(count_bits);
    std::uint32_t count = read_field(width, block, position);
    if (count == 0) {
        // A code of one value: every pattern decodes to it and takes no bits.
        std::uint32_t value = read_field(width, block, position);
        if (value >= static_cast<std::uint32_t>(symbol_count)) {
            refuse("packed block: single value %u is not below %d", value, symbol_count);
            return false;
        }
        for (std::int32_t i = 0; i < symbol_count; ++i) aux_lengths[i] = 0;
        for (std::int32_t e = 0; e < aux_table_size; ++e) aux_table[e] = static_cast<std::uint16_t>(value);
        return true;
    }
    // count < 2^count_bits <= 32, and the zero run adds at most 3, so every
    // index stays below aux_length_count.
    std::uint32_t i = 0;
    while (i < count) {
        // Lengths 0 to 6 take 3 bits. 7 and more are 111 followed by one 1
        // bit per unit past 7 and a closing 0 bit.
        std::uint32_t length = std::uint32_t{bit_buffer} >> 13;
        if (length == 7) {
            for (std::uint32_t mask = 1u << 12; mask != 0 && (bit_buffer & mask) != 0; mask >>= 1)
                ++length;
        }
        fetch_bits(static_cast<std::uint8_t>(length < 7 ? 3 : length - 3), block, position);
        aux_lengths[i++] = static_cast<std::uint8_t>(length);
        if (static_cast<std::int32_t>(i) == run_index) {
            // The code-length code skips up to three unused lengths here.
            std::uint32_t zeros = read_field(2, block, position);
            while (zeros-- > 0) aux_lengths[i++] = 0;
        }
    }
    // Lengths given past the alphabet are stored above and play no part.
    for (; static_cast<std::int32_t>(i) < symbol_count; ++i) aux_lengths[i] = 0;
    return build_decode_table(symbol_count, aux_lengths, aux_table_bits, aux_table);
}

bool build_decode_table(std::int16_t symbol_count, const std::uint8_t* lengths,
                        std::int16_t table_bits, std::uint16_t* table) {
    std::uint32_t length_count[max_code_length + 1] = {};
    for (std::int32_t i = 0; i < symbol_count; ++i) {
        if (lengths[i] > max_code_length) {
            refuse("packed block: code length %u is over %d", unsigned{lengths[i]}, max_code_length);
            return false;
        }
        ++length_count[lengths[i]];
    }

    // First code of each length, left-aligned in 16 bits: codes are handed
    // out by increasing length, then increasing symbol, each one more than
    // the last. The running value passes 65,536 only when the lengths
    // over-subscribe the code, which would make codes overlap.
    std::uint32_t first_code[max_code_length + 2];
    first_code[1] = 0;
    for (int length = 1; length <= max_code_length; ++length)
        first_code[length + 1] = first_code[length] + (length_count[length] << (16 - length));
    if (first_code[max_code_length + 1] > 1u << 16) {
        refuse("packed block: code lengths over-subscribe the %d-symbol code", symbol_count);
        return false;
    }

    // Entries past the codes of at most table_bits bits are 0 until a long
    // code's tree node is stored there. With no short code at all the whole
    // table starts at 0, so nothing of an earlier table is left.
    const int shift = 16 - table_bits;
    const std::uint32_t table_size = 1u << table_bits;
    for (std::uint32_t e = first_code[table_bits + 1] >> shift; e < table_size; ++e) table[e] = 0;

    std::uint32_t next_node = static_cast<std::uint32_t>(symbol_count);
    for (std::int32_t symbol = 0; symbol < symbol_count; ++symbol) {
        const int length = lengths[symbol];
        if (length == 0) continue;
        const std::uint32_t code = first_code[length];
        const std::uint32_t weight = 1u << (16 - length);
        first_code[length] = code + weight;
        if (length <= table_bits) {
            // A short code fills 2^(table_bits - length) consecutive entries.
            for (std::uint32_t e = code >> shift; e < (code + weight) >> shift; ++e)
                table[e] = static_cast<std::uint16_t>(symbol);
            continue;
        }
        // A long code: from its table entry, one tree step per bit past the
        // first table_bits, creating the nodes it needs on the way.
        std::uint16_t* slot = &table[code >> shift];
        for (std::uint32_t mask = 1u << (15 - table_bits); mask >= weight; mask >>= 1) {
            if (*slot == 0) {
                if (next_node >= static_cast<std::uint32_t>(tree_node_count)) {
                    refuse("packed block: the %d-symbol code needs more than %d tree nodes",
                           symbol_count, tree_node_count - symbol_count);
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
