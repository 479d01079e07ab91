// The plain packed block decoder: the bit reader of bits.h, one field at a
// time, and the window as a ring that is also the staging area of the
// output. It is the reference that unpack_block (unpack.cpp) must agree
// with on every input, and it reads the segment headers for it.
//
// Block layout: a 24-bit little-endian stream length (byte 3 is not part of
// it), the bit stream from byte 4, fill to a multiple of 4. The stream is a
// sequence of segments without an end marker; each is a segment header
// (size, code-length code, literal/length code lengths, distance code)
// followed by `size` symbols. A symbol is a literal byte (0 to 255) or a
// match (256 to 509: length symbol - 253, 3 to 256 bytes) followed by a
// distance. Decoding ends by the stream length alone: the end test stands
// at the top of the symbol loop, and decoding stops at the first end test
// after a bit of the stream's last byte has been consumed.
#include "unpack/reference.h"

#include <cstring>

#include "unpack/bits.h"

namespace {

// The LZ77 history: a ring of 32 KiB that is also the staging area of the
// output, copied to the destination whenever it fills.
constexpr std::int32_t window_size = 32768;
constexpr std::int32_t window_mask = window_size - 1;

constexpr std::int32_t first_match_symbol = 256;
constexpr std::int32_t match_length_bias = 253;  // symbol 256 copies 3 bytes

// The priming loads the two bytes after the 4-byte header; the bit reader
// then keeps `position` at 6 + ceil(bits consumed / 8), so it reaches the
// stream length + 6 exactly when a bit of the stream's last byte has been
// consumed.
constexpr std::int32_t header_size = 4;
constexpr std::int32_t end_offset = header_size + 2;

// Code-length symbols: 0 is one zero length, 1 and 2 are runs of zeros with
// a 4-bit or 9-bit count, 3 to 18 are the lengths 1 to 16.
constexpr std::uint16_t short_zero_run = 1;
constexpr std::uint16_t long_zero_run = 2;
constexpr std::uint32_t short_run_bias = 3;
constexpr std::uint32_t long_run_bias = 20;
constexpr std::uint16_t length_symbol_bias = 2;

// Decodes a code-length symbol. The first 8 bits index aux_table; longer
// codes walk the tree on the bits after them before anything is consumed.
std::uint16_t decode_code_length_symbol(byte_span block, std::int32_t& position) {
    std::uint16_t symbol = aux_table[bit_buffer >> (16 - aux_table_bits)];
    for (std::uint32_t mask = 1u << (15 - aux_table_bits); symbol >= code_length_symbols; mask >>= 1)
        symbol = (bit_buffer & mask) != 0 ? right_child[symbol] : left_child[symbol];
    fetch_bits(aux_lengths[symbol], block, position);
    return symbol;
}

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

bool read_segment_header(byte_span block, std::int32_t& position, std::int32_t& symbols_left) {
    symbols_left = static_cast<std::int32_t>(read_field(16, block, position));
    if (!read_length_table(code_length_symbols, 5, 3, block, position)) return false;

    const std::uint32_t count = read_field(9, block, position);
    if (count == 0) {
        // One symbol for the whole segment; its symbols take no bits.
        const std::uint32_t single = read_field(9, block, position);
        if (single >= static_cast<std::uint32_t>(literal_symbols)) {
            refuse("packed block: single value %u is not below %d", single, literal_symbols);
            return false;
        }
        std::memset(symbol_lengths, 0, sizeof symbol_lengths);
        for (std::int32_t e = 0; e < literal_table_size; ++e)
            symbol_table[e] = static_cast<std::uint16_t>(single);
    } else {
        // At least `count` lengths in symbol order; a zero run may carry
        // them past the count, which ends them too, but not past the
        // alphabet.
        if (count > static_cast<std::uint32_t>(literal_symbols)) {
            refuse("packed block: %u symbol lengths are more than %d", count, literal_symbols);
            return false;
        }
        std::uint32_t i = 0;
        while (i < count) {
            const std::uint16_t symbol = decode_code_length_symbol(block, position);
            if (symbol > long_zero_run) {
                symbol_lengths[i++] = static_cast<std::uint8_t>(symbol - length_symbol_bias);
                continue;
            }
            std::uint32_t zeros = 1;
            if (symbol == short_zero_run) zeros = read_field(4, block, position) + short_run_bias;
            if (symbol == long_zero_run) zeros = read_field(9, block, position) + long_run_bias;
            if (i + zeros > static_cast<std::uint32_t>(literal_symbols)) {
                refuse("packed block: %u symbol lengths are more than %d", i + zeros, literal_symbols);
                return false;
            }
            std::memset(symbol_lengths + i, 0, zeros);
            i += zeros;
        }
        std::memset(symbol_lengths + i, 0, static_cast<std::size_t>(literal_symbols) - i);
        if (!build_decode_table(literal_symbols, symbol_lengths, literal_table_bits, symbol_table))
            return false;
    }
    return read_length_table(distance_symbols, 4, -1, block, position);
}

namespace {

// Copies the full window to the destination, or refuses when it does not fit.
bool flush_window(const std::uint8_t* window, std::uint8_t* destination,
                  std::int32_t destination_size, std::int32_t& produced) {
    if (destination_size - produced < window_size) {
        refuse("packed block: decoded data is longer than %d bytes", destination_size);
        return false;
    }
    std::memcpy(destination + produced, window, window_size);
    produced += window_size;
    return true;
}

}  // namespace

std::int32_t unpack_block_reference(byte_span block, std::uint8_t* destination,
                                    std::int32_t destination_size, std::uint8_t* window) {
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

    while (position < stream_end) {
        if (symbols_left == 0 && !read_segment_header(block, position, symbols_left)) return -1;
        --symbols_left;
        const std::uint16_t symbol = decode_literal_symbol(block, position);
        if (symbol < first_match_symbol) {
            window[window_pos++] = static_cast<std::uint8_t>(symbol);
            if (window_pos == window_size) {
                if (!flush_window(window, destination, destination_size, produced)) return -1;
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
                if (!flush_window(window, destination, destination_size, produced)) return -1;
                window_pos = 0;
            }
        }
    }

    if (window_pos > destination_size - produced) {
        refuse("packed block: decoded data is longer than %d bytes", destination_size);
        return -1;
    }
    std::memcpy(destination + produced, window, static_cast<std::size_t>(window_pos));
    return produced + window_pos;
}
