#include "stream_symbols.h"

#include <algorithm>
#include <array>

#include "common/shared.h"
#include "unpack/format.h"
#include "unpack/huffman.h"
#include "unpack/segment_header.h"

namespace {

using stream_bytes = std::vector<std::uint8_t>;

// A canonical prefix code decoded one bit at a time: codes of each length
// follow the shorter ones, in symbol order within a length. A code given as
// a single value takes no bits.
struct prefix_code {
    int single = -1;
    std::array<int, max_code_length + 1> count{};
    std::vector<int> by_code;  // symbols ordered by (length, symbol)

    // False if the lengths ask for more codes than there are patterns.
    bool build(const std::vector<int>& lengths) {
        single = -1;
        count.fill(0);
        by_code.clear();
        for (int length : lengths) {
            if (length < 0 || length > max_code_length) return false;
            ++count[static_cast<std::size_t>(length)];
        }
        count[0] = 0;
        long left = 1;
        for (int length = 1; length <= max_code_length; ++length) {
            left = 2 * left - count[static_cast<std::size_t>(length)];
            if (left < 0) return false;
        }
        for (int length = 1; length <= max_code_length; ++length)
            for (std::size_t s = 0; s < lengths.size(); ++s)
                if (lengths[s] == length) by_code.push_back(static_cast<int>(s));
        return true;
    }

    void make_single(int value) {
        single = value;
        by_code.clear();
    }

    // The next symbol, or -1 for a pattern that is no code.
    template <typename Bits>
    int decode(Bits& bits) const {
        if (single >= 0) return single;
        int code = 0, first = 0, index = 0;
        for (int length = 1; length <= max_code_length; ++length) {
            code |= static_cast<int>(bits.bit());
            const int n = count[static_cast<std::size_t>(length)];
            if (code - first < n) return by_code[static_cast<std::size_t>(index + code - first)];
            index += n;
            first = (first + n) << 1;
            code <<= 1;
        }
        return -1;
    }
};

// Most significant bit of each byte first; zeros past the end. Besides
// the walk's own bit() and field(), it is a reader for the decoders'
// segment header reader (segment_header.h): peek, skip and refill.
struct msb_first_bits {
    const stream_bytes* data;  // a pointer: the header reader copies its reader
    std::size_t position = 0;  // in bits

    std::uint32_t bit_at(std::size_t at) const {
        const std::size_t byte = at / 8;
        return byte < data->size() ? ((*data)[byte] >> (7 - at % 8)) & 1u : 0u;
    }
    std::uint32_t bit() { return bit_at(position++); }
    std::uint32_t field(std::uint32_t width) {
        std::uint32_t value = 0;
        for (std::uint32_t k = 0; k < width; ++k) value = value << 1 | bit();
        return value;
    }

    // The next 16 bits, the next one at bit 15, as that reader asks.
    std::uint32_t peek() const {
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < 16; ++k) value = value << 1 | bit_at(position + k);
        return value;
    }
    void skip(std::uint32_t n) { position += n; }
    void refill() {}

    // Further past the last byte than a decoder lets a stream go: the walk
    // has lost its way.
    bool overrun() const {
        return position > 8 * (data->size() + static_cast<std::size_t>(stream_bytes_past_the_end));
    }
};

// Least significant bit of each byte first; zeros past the end.
struct lsb_first_bits {
    const stream_bytes& data;
    std::size_t position = 0;

    std::uint32_t bit() {
        const std::size_t byte = position / 8;
        const std::uint32_t value = byte < data.size() ? (data[byte] >> (position % 8)) & 1u : 0u;
        ++position;
        return value;
    }
    std::uint32_t field(int width) {
        std::uint32_t value = 0;
        for (int k = 0; k < width; ++k) value |= bit() << k;
        return value;
    }
    bool overrun() const { return position > 8 * data.size() + 64; }
};

// A code as the segment header reader left it: `symbol_count` lengths,
// and for a code without lengths the value every pattern decodes to.
bool take_code(const std::uint8_t* lengths, std::int16_t symbol_count, std::uint32_t value, prefix_code& code) {
    const std::vector<int> given(lengths, lengths + symbol_count);
    if (std::all_of(given.begin(), given.end(), [](int length) { return length == 0; })) {
        code.make_single(static_cast<int>(value));
        return true;
    }
    return code.build(given);
}

// One segment header, read by the decoders' own reader into the tables of
// huffman.h and taken from there: the segment size, or -1 for a header the
// decoders refuse. A refusal only ends the walk; the reader prints
// nothing. The tables are process-wide, so no block is being decoded meanwhile (the
// benchmark walks its streams in the set-up).
std::int32_t read_header(msb_first_bits& bits, prefix_code& symbol_code, prefix_code& distance_code) {
    static header_codes codes;
    refusal why;
    const std::int32_t size = read_segment_header(bits, why, all_entries, codes);
    if (size < 0) return -1;
    if (!take_code(symbol_lengths, literal_symbols, codes.literal_value, symbol_code) ||
        !take_code(aux_lengths, distance_symbols, codes.distance_value, distance_code))
        return -1;
    return size;
}

}  // namespace

symbol_counts count_lh5_symbols(const stream_bytes& stream, std::size_t output_size) {
    symbol_counts counts;
    msb_first_bits bits{&stream};
    prefix_code symbol_code, distance_code;
    std::int64_t left = 0;  // a segment of size 0 never runs out
    while (counts.output() < output_size) {
        if (left == 0) {
            ++counts.segments;
            left = read_header(bits, symbol_code, distance_code);
            if (left < 0) return counts;
        }
        --left;
        const int symbol = symbol_code.decode(bits);
        if (symbol < 0 || bits.overrun()) return counts;
        if (symbol < static_cast<int>(first_match_symbol)) {
            ++counts.literals;
            continue;
        }
        // Distance symbol p: p - 1 extra bits from p = 2 on (format.h).
        const int p = distance_code.decode(bits);
        if (p < 0) return counts;
        if (p >= 2) bits.field(static_cast<std::uint32_t>(p - 1));
        ++counts.matches;
        counts.match_bytes += static_cast<std::uint64_t>(symbol) - match_length_bias;
    }
    counts.complete = true;
    return counts;
}

symbol_counts count_deflate_symbols(const stream_bytes& stream) {
    static constexpr int length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                            31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr int length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    static constexpr int code_length_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    symbol_counts counts;
    lsb_first_bits bits{stream};
    prefix_code literal_code, distance_code;
    bool last = false;
    while (!last) {
        last = bits.bit() == 1;
        const std::uint32_t type = bits.field(2);
        ++counts.segments;
        if (type == 0) {
            bits.position = (bits.position + 7) / 8 * 8;
            const std::uint32_t length = bits.field(16), inverse = bits.field(16);
            if ((length ^ 0xFFFFu) != inverse) return counts;
            bits.position += 8 * std::size_t{length};
            if (bits.position > 8 * stream.size()) return counts;
            counts.stored_bytes += length;
            continue;
        }
        if (type == 1) {
            std::vector<int> lengths(288, 8);
            for (int s = 144; s < 256; ++s) lengths[static_cast<std::size_t>(s)] = 9;
            for (int s = 256; s < 280; ++s) lengths[static_cast<std::size_t>(s)] = 7;
            literal_code.build(lengths);
            distance_code.build(std::vector<int>(30, 5));
        } else if (type == 2) {
            const std::uint32_t literal_count = bits.field(5) + 257, distance_count = bits.field(5) + 1;
            const std::uint32_t length_count = bits.field(4) + 4;
            std::vector<int> small(19, 0);
            for (std::uint32_t k = 0; k < length_count; ++k)
                small[static_cast<std::size_t>(code_length_order[k])] = static_cast<int>(bits.field(3));
            prefix_code length_code;
            if (!length_code.build(small)) return counts;
            std::vector<int> lengths;
            while (lengths.size() < literal_count + distance_count) {
                const int c = length_code.decode(bits);
                if (c < 0) return counts;
                if (c < 16) {
                    lengths.push_back(c);
                    continue;
                }
                int value = 0;
                std::uint32_t repeat = 0;
                if (c == 16) {
                    if (lengths.empty()) return counts;
                    value = lengths.back();
                    repeat = bits.field(2) + 3;
                } else if (c == 17) {
                    repeat = bits.field(3) + 3;
                } else {
                    repeat = bits.field(7) + 11;
                }
                lengths.insert(lengths.end(), repeat, value);
            }
            if (lengths.size() != literal_count + distance_count) return counts;
            if (!literal_code.build(std::vector<int>(lengths.begin(), lengths.begin() + literal_count)) ||
                !distance_code.build(std::vector<int>(lengths.begin() + literal_count, lengths.end())))
                return counts;
        } else {
            return counts;
        }
        for (;;) {
            const int symbol = literal_code.decode(bits);
            if (symbol < 0 || symbol > 285 || bits.overrun()) return counts;
            if (symbol < 256) {
                ++counts.literals;
                continue;
            }
            if (symbol == 256) break;
            const auto l = static_cast<std::size_t>(symbol - 257);
            const int length = length_base[l] + static_cast<int>(bits.field(length_extra[l]));
            const int d = distance_code.decode(bits);
            if (d < 0 || d > 29) return counts;
            if (d >= 4) bits.field(d / 2 - 1);
            ++counts.matches;
            counts.match_bytes += static_cast<std::uint64_t>(length);
        }
    }
    counts.complete = true;
    return counts;
}
