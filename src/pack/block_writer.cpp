#include "pack/block_writer.h"

namespace {

constexpr std::size_t no_run_index = 0;
constexpr std::uint32_t max_small_run = 3;
constexpr std::uint32_t short_run_max = short_run_bias + 15;  // 18
constexpr std::uint32_t max_stream_length = 0xFFFFFF;

void put_symbol(bit_writer& writer, const huffman_code& code, std::uint32_t symbol) {
    put_bits(writer, code.codes[symbol], code.lengths[symbol]);  // nothing for a single value
}

// One of the two small codes: a count, then either a single value (count 0)
// or that many lengths, each 3 bits (0 to 6) or 111 followed by one 1 bit
// per unit above 7 and a closing 0; after length number `run_index` (0:
// none) a 2-bit run of zero lengths. (The count always fits: the
// code-length code has 19 symbols for its 5 bits, the distance code's
// sent lengths stop at symbol 14.)
void put_small_code(bit_writer& writer, const huffman_code& code, unsigned count_bits,
                    std::size_t run_index) {
    if (code.is_single) {
        put_bits(writer, 0, count_bits);
        put_bits(writer, code.single, count_bits);
        return;
    }
    std::size_t count = sent_length_count(code);
    put_bits(writer, static_cast<std::uint32_t>(count), count_bits);
    for (std::size_t i = 0; i < count;) {
        std::uint32_t length = code.lengths[i];
        if (length < small_length_escape) {
            put_bits(writer, length, small_length_bits);
        } else {
            put_bits(writer, small_length_escape, small_length_bits);
            for (std::uint32_t k = small_length_escape; k < length; ++k) put_bits(writer, 1, 1);
            put_bits(writer, 0, 1);
        }
        ++i;
        if (i == run_index) {
            std::uint32_t zeros = 0;
            while (zeros < max_small_run && i + zeros < count && code.lengths[i + zeros] == 0) ++zeros;
            put_bits(writer, zeros, small_run_bits);
            i += zeros;
        }
    }
}

huffman_code symbol_code;
huffman_code distance_code;
huffman_code length_code;

// The literal/length lengths as code-length symbols, zero runs folded.
struct length_item {
    std::uint32_t symbol;
    std::uint32_t extra;
    unsigned extra_bits;
};
length_item length_items[symbol_count + 1];

}  // namespace

void put_bits(bit_writer& writer, std::uint32_t value, unsigned width) {
    if (width == 0) return;
    writer.pending = (writer.pending << width) | (value & ((1u << width) - 1));
    writer.pending_bits += width;
    while (writer.pending_bits >= 8) {
        writer.pending_bits -= 8;
        if (writer.used < writer.capacity)
            writer.out[writer.used++] = static_cast<std::uint8_t>(writer.pending >> writer.pending_bits);
        else
            writer.overflow = true;
    }
    writer.pending &= (1u << writer.pending_bits) - 1;
}

void flush_bits(bit_writer& writer) {
    if (writer.pending_bits > 0) put_bits(writer, 0, 8 - writer.pending_bits);
}

void put_segment(bit_writer& writer, const token* segment, std::uint32_t count, const code_limits& limits,
                 pack_report& report) {
    symbol_counts counts{};
    for (std::uint32_t k = 0; k < count; ++k) count_token(counts, segment[k]);
    make_code(symbol_code, counts.symbols, symbol_count, limits.symbol);
    make_code(distance_code, counts.distances, distance_count, limits.small);

    put_bits(writer, count, segment_size_bits);

    if (symbol_code.is_single) {
        // The code-length code is read but unused: a single value 0. Then a
        // symbol-length count of 0 and the one symbol.
        std::uint32_t none[code_length_count] = {};
        make_code(length_code, none, code_length_count, limits.small);
        put_small_code(writer, length_code, code_length_count_bits, code_length_run_index);
        put_bits(writer, 0, literal_count_bits);
        put_bits(writer, symbol_code.single, literal_count_bits);
        ++report.single_symbol_codes;
        ++report.single_code_length_codes;
    } else {
        std::size_t item_count = 0;
        std::size_t sent = sent_length_count(symbol_code);
        for (std::size_t i = 0; i < sent;) {
            if (symbol_code.lengths[i] != 0) {
                length_items[item_count++] = {symbol_code.lengths[i] + length_symbol_bias, 0, 0};
                ++i;
                continue;
            }
            std::uint32_t run = 0;
            while (i + run < sent && symbol_code.lengths[i + run] == 0) ++run;
            i += run;
            if (run == short_run_max + 1) {  // 19: one zero, then a run of 18
                length_items[item_count++] = {0, 0, 0};
                run -= 1;
            }
            if (run < short_run_bias) {
                for (std::uint32_t k = 0; k < run; ++k) length_items[item_count++] = {0, 0, 0};
            } else if (run <= short_run_max) {
                length_items[item_count++] = {short_zero_run, run - short_run_bias, short_run_bits};
            } else {
                length_items[item_count++] = {long_zero_run, run - long_run_bias, long_run_bits};
            }
        }
        std::uint32_t length_frequencies[code_length_count] = {};
        for (std::size_t k = 0; k < item_count; ++k) ++length_frequencies[length_items[k].symbol];
        make_code(length_code, length_frequencies, code_length_count, limits.small);
        put_small_code(writer, length_code, code_length_count_bits, code_length_run_index);
        put_bits(writer, static_cast<std::uint32_t>(sent), literal_count_bits);
        for (std::size_t k = 0; k < item_count; ++k) {
            put_symbol(writer, length_code, length_items[k].symbol);
            put_bits(writer, length_items[k].extra, length_items[k].extra_bits);
            ++report.code_length_symbols[length_items[k].symbol];
        }
        if (length_code.is_single) ++report.single_code_length_codes;
        if (longest(symbol_code) > report.longest_symbol_code) report.longest_symbol_code = longest(symbol_code);
        if (longest(length_code) > report.longest_code_length_code)
            report.longest_code_length_code = longest(length_code);
    }

    // Distance code: no zero-run field; symbol 15 only as a single value
    // (the parses see to that).
    put_small_code(writer, distance_code, distance_count_bits, no_run_index);
    if (distance_code.is_single) ++report.single_distance_codes;
    else if (longest(distance_code) > report.longest_distance_code)
        report.longest_distance_code = longest(distance_code);

    for (std::uint32_t k = 0; k < count; ++k) {
        const token& t = segment[k];
        put_symbol(writer, symbol_code, t.symbol);
        if (t.symbol < first_match_symbol) {
            ++report.literals;
            continue;
        }
        std::uint32_t p = distance_symbol(t.distance);
        put_symbol(writer, distance_code, p);
        if (p >= 2) put_bits(writer, t.distance - (1u << (p - 1)), p - 1);
        ++report.matches;
        ++report.distance_symbols[p];
        ++report.match_lengths[t.symbol - match_length_bias];
    }
    ++report.segments;
}

void put_final_segment(bit_writer& writer, std::uint8_t last_byte, const code_limits& limits,
                       pack_report& report) {
    const token last{last_byte, 0};
    put_segment(writer, &last, 1, limits, report);
}

std::int64_t frame_block(std::uint8_t* out, std::size_t capacity, std::int64_t stream_length) {
    if (stream_length > max_stream_length) return pack_stream_too_long;
    std::size_t size = static_cast<std::size_t>(stream_length) + header_size;
    for (int k = 0; k < 4; ++k)
        out[k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(stream_length) >> (8 * k));
    while (size % 4 != 0) {
        if (size >= capacity) return pack_no_room;
        out[size++] = 0;
    }
    return static_cast<std::int64_t>(size);
}
