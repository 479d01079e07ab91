// The plain packed block decoder (format.h gives the layout): its 16-bit bit
// reader, one field at a time, and the window as a ring that is also the
// staging area of the output. It is the oracle that unpack_block
// (unpack.cpp) must agree with on every input. Its segment headers go
// through the shared reader of segment_header.h on this file's 16-bit
// reader; its symbol loop is its own, written plainly.
#include "unpack/plain_decoder.h"

#include <cstring>

#include "unpack/format.h"
#include "unpack/huffman.h"
#include "unpack/segment_header.h"
#include "unpack/window.h"

// ---- The 16-bit bit reader

std::uint16_t bit_buffer = 0;
std::uint8_t pending_byte = 0;
std::uint8_t pending_bits = 0;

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

namespace {

// The reader of segment_header.h on bit_buffer: the next 16 bits are always
// there, so a refill has nothing to do.
struct plain_reader {
    byte_span block;
    std::int32_t* position;  // a pointer, so that the header reader can copy the reader

    std::uint32_t peek() const { return bit_buffer; }
    void skip(std::uint32_t n) { fetch_bits(static_cast<std::uint8_t>(n), block, *position); }
    void refill() {}
};

}  // namespace

bool read_length_table(refusal& why, std::int16_t symbol_count, std::int16_t count_bits, std::int16_t run_index,
                       byte_span block, std::int32_t& position) {
    plain_reader in{block, &position};
    std::uint32_t value = 0;  // in the table too
    const bool code_lengths = symbol_count == code_length_symbols && run_index == code_length_run_index;
    return read_small_code(in, why, symbol_count, static_cast<std::uint32_t>(count_bits), run_index, all_entries,
                           code_lengths, value);
}

namespace {

// The priming loads the two bytes after the 4-byte header; the bit reader
// then keeps `position` at 6 + ceil(bits consumed / 8), so it reaches the
// stream length + 6 exactly when a bit of the stream's last byte has been
// consumed.
constexpr std::int32_t end_offset = header_size + 2;

// The LZ77 history, and the output staged on its way to the destination.
std::uint8_t window[window_size];

// Decodes a literal/length symbol: one lookup for codes of up to 12 bits;
// a longer code consumes its first 12 bits, walks the tree on the bits that
// follow, then consumes the rest. The 8-bit count wraps the way the bit
// reader's count does.
std::uint16_t decode_literal_symbol(byte_span block, std::int32_t& position) {
    std::uint16_t symbol = symbol_table[bit_buffer >> (16 - literal_table_bits)];
    if (symbol < literal_symbols) {
        fetch_bits(symbol_lengths[symbol], block, position);
        return symbol;
    }
    fetch_bits(literal_table_bits, block, position);
    for (std::uint32_t mask = 0x8000; symbol >= literal_symbols; mask >>= 1)
        symbol = (bit_buffer & mask) != 0 ? right_child[symbol] : left_child[symbol];
    fetch_bits(static_cast<std::uint8_t>(symbol_lengths[symbol] - literal_table_bits), block, position);
    return symbol;
}

// Decodes a distance value (0 to 32,767; the match copies from value + 1
// bytes back): a distance symbol p, then for p of 2 or more p - 1 extra
// bits; the value is 0 for p = 0, else 2^(p - 1) plus the extra bits.
std::uint32_t decode_distance(byte_span block, std::int32_t& position) {
    std::uint16_t symbol = aux_table[bit_buffer >> (16 - aux_table_bits)];
    if (symbol < distance_symbols) {
        fetch_bits(aux_lengths[symbol], block, position);
    } else {
        fetch_bits(aux_table_bits, block, position);
        for (std::uint32_t mask = 0x8000; symbol >= distance_symbols; mask >>= 1)
            symbol = (bit_buffer & mask) != 0 ? right_child[symbol] : left_child[symbol];
        fetch_bits(static_cast<std::uint8_t>(aux_lengths[symbol] - aux_table_bits), block, position);
    }
    if (symbol == 0) return 0;
    const auto extra_bits = static_cast<std::uint8_t>(symbol - 1);
    return (1u << extra_bits) + read_field(extra_bits, block, position);
}

}  // namespace

unpack_result unpack_block_reference(byte_span block, std::uint8_t* destination, std::int32_t destination_size) {
    unpack_result result;
    result.produced = -1;
    result.why.text[0] = 0;
    const std::int32_t stream_end = static_cast<std::int32_t>(get_u24le(block, 0)) + end_offset;
    std::int32_t position = header_size;
    pending_bits = 0;
    pending_byte = 0;
    bit_buffer = 0;
    fetch_bits(16, block, position);

    // A reference before the block's first byte reads zeros, never what an
    // earlier block left.
    std::memset(window, 0, window_size);
    std::int32_t window_pos = 0;
    std::int32_t produced = 0;
    // A segment of size 0 runs this below zero, so its codes serve until
    // the end rule or the destination bound stops decoding.
    std::int32_t symbols_left = 0;

    // The stream bytes the block holds, and those past it that may be
    // taken; `position` - end_offset is the number of stream bytes that bits
    // have been consumed from.
    const std::int64_t stream_bytes =
        (block.size > header_size ? static_cast<std::int64_t>(block.size) - header_size : 0) +
        stream_bytes_past_the_end;
    while (position < stream_end) {
        if (position - end_offset > stream_bytes) {
            refuse_past_the_end(result.why, block.size);
            return result;
        }
        if (symbols_left == 0) {
            plain_reader in{block, &position};
            header_codes codes;  // of no use here: the tables hold it all
            symbols_left = read_segment_header(in, result.why, all_entries, codes);
            if (symbols_left < 0) return result;
        }
        --symbols_left;
        const std::uint16_t symbol = decode_literal_symbol(block, position);
        if (symbol < first_match_symbol) {
            window[window_pos++] = static_cast<std::uint8_t>(symbol);
            if (window_pos == window_size) {
                produced = flush_window(window, window_size, destination, destination_size, produced, result.why);
                if (produced < 0) return result;
                window_pos = 0;
            }
            continue;
        }
        // A match copies byte by byte, so a distance shorter than the
        // length repeats the bytes it has just written. Its source offsets
        // are taken from the window position at its start, so a flush in
        // the middle does not disturb it.
        const std::int32_t length = symbol - match_length_bias;
        const std::int32_t distance = static_cast<std::int32_t>(decode_distance(block, position));
        const std::int32_t source = window_pos - distance - 1;
        for (std::int32_t j = 0; j < length; ++j) {
            window[window_pos++] = window[(source + j) & window_mask];
            if (window_pos == window_size) {
                produced = flush_window(window, window_size, destination, destination_size, produced, result.why);
                if (produced < 0) return result;
                window_pos = 0;
            }
        }
    }

    result.produced = flush_window(window, window_pos, destination, destination_size, produced, result.why);
    return result;
}
