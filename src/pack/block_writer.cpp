#include "pack/block_writer.h"

#include <algorithm>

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
// `padding` more zero lengths after the last used one (a code with lengths
// only; the count must stay within its field) move the bits that follow.
void put_small_code(bit_writer& writer, const huffman_code& code, unsigned count_bits, std::size_t run_index,
                    std::size_t padding) {
    if (code.is_single) {
        put_bits(writer, 0, count_bits);
        put_bits(writer, code.single, count_bits);
        return;
    }
    const std::size_t sent = sent_length_count(code);
    const std::size_t count = sent + padding;
    auto length_at = [&](std::size_t i) -> std::uint32_t { return i < sent ? code.lengths[i] : 0; };
    put_bits(writer, static_cast<std::uint32_t>(count), count_bits);
    for (std::size_t i = 0; i < count;) {
        std::uint32_t length = length_at(i);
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
            while (zeros < max_small_run && i + zeros < count && length_at(i + zeros) == 0) ++zeros;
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

// The first `sent` literal/length lengths as code-length symbols into
// `items`, runs of zero lengths folded; returns how many.
std::size_t fold_lengths(const std::uint8_t* lengths, std::size_t sent, length_item* items) {
    std::size_t item_count = 0;
    for (std::size_t i = 0; i < sent;) {
        if (lengths[i] != 0) {
            items[item_count++] = {lengths[i] + length_symbol_bias, 0, 0};
            ++i;
            continue;
        }
        std::uint32_t run = 0;
        while (i + run < sent && lengths[i + run] == 0) ++run;
        i += run;
        if (run == short_run_max + 1) {  // 19: one zero, then a run of 18
            items[item_count++] = {0, 0, 0};
            run -= 1;
        }
        if (run < short_run_bias) {
            for (std::uint32_t k = 0; k < run; ++k) items[item_count++] = {0, 0, 0};
        } else if (run <= short_run_max) {
            items[item_count++] = {short_zero_run, run - short_run_bias, short_run_bits};
        } else {
            items[item_count++] = {long_zero_run, run - long_run_bias, long_run_bits};
        }
    }
    return item_count;
}

// Bits put_small_code spends on a code with these lengths, the first
// `sent` sent (0: a single value).
std::uint64_t small_code_bits(const std::uint8_t* lengths, std::size_t sent, unsigned count_bits,
                              std::size_t run_index) {
    if (sent == 0) return 2 * count_bits;
    std::uint64_t bits = count_bits;
    for (std::size_t i = 0; i < sent;) {
        const std::uint32_t length = lengths[i];
        bits += length < small_length_escape ? small_length_bits : small_length_bits + (length - small_length_escape) + 1;
        ++i;
        if (i == run_index) {
            bits += small_run_bits;
            for (std::uint32_t zeros = 0; zeros < max_small_run && i < sent && lengths[i] == 0; ++zeros) ++i;
        }
    }
    return bits;
}

std::size_t last_used(const std::uint8_t* lengths, std::size_t count) {
    while (count > 0 && lengths[count - 1] == 0) --count;
    return count;
}

}  // namespace

std::uint64_t estimate_segment_bits(const symbol_counts& counts, const code_limits& limits) {
    std::uint8_t symbol_lengths[symbol_count];
    std::uint8_t distance_lengths[distance_count];
    std::uint8_t item_lengths[code_length_count];
    quick_limited_lengths(counts.symbols, symbol_count, limits.symbol, symbol_lengths);
    quick_limited_lengths(counts.distances, distance_count, limits.small, distance_lengths);
    std::uint64_t bits = segment_size_bits;
    const std::size_t sent = last_used(symbol_lengths, symbol_count);
    if (sent == 0) {
        bits += 2 * code_length_count_bits + 2 * literal_count_bits;  // single values
    } else {
        static length_item items[symbol_count + 1];
        const std::size_t item_count = fold_lengths(symbol_lengths, sent, items);
        std::uint32_t item_frequencies[code_length_count] = {};
        for (std::size_t k = 0; k < item_count; ++k) ++item_frequencies[items[k].symbol];
        quick_limited_lengths(item_frequencies, code_length_count, limits.small, item_lengths);
        bits += small_code_bits(item_lengths, last_used(item_lengths, code_length_count), code_length_count_bits,
                                code_length_run_index);
        bits += literal_count_bits;
        for (std::size_t k = 0; k < item_count; ++k) bits += item_lengths[items[k].symbol] + items[k].extra_bits;
        for (std::size_t s = 0; s < sent; ++s) bits += std::uint64_t{counts.symbols[s]} * symbol_lengths[s];
    }
    bits += small_code_bits(distance_lengths, last_used(distance_lengths, distance_count), distance_count_bits,
                            no_run_index);
    for (std::size_t p = 0; p < distance_count; ++p) bits += std::uint64_t{counts.distances[p]} * distance_lengths[p];
    return bits;
}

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

namespace {

// The code-length code of symbol_code and its symbols (length_code,
// length_items, length_item_count), made once a segment: a segment that
// ends the stream has its header put up to nine times, for its padding.
std::size_t length_item_count;

void make_length_code(const code_limits& limits) {
    std::uint32_t length_frequencies[code_length_count] = {};
    length_item_count = 0;
    if (!symbol_code.is_single) {
        length_item_count = fold_lengths(symbol_code.lengths, sent_length_count(symbol_code), length_items);
        for (std::size_t k = 0; k < length_item_count; ++k) ++length_frequencies[length_items[k].symbol];
    }
    // A single symbol code reads a code-length code it does not use: a
    // single value 0.
    make_code(length_code, length_frequencies, code_length_count, limits.small);
}

// The header of a segment of `count` symbols whose codes are in
// symbol_code, distance_code and length_code (make_length_code), with
// `code_length_padding` zero lengths after the last used one of the
// code-length code. Counts what it sends into `report` when not null.
void put_header(bit_writer& writer, std::uint32_t count, std::size_t code_length_padding, pack_report* report) {
    put_bits(writer, count, segment_size_bits);
    if (symbol_code.is_single) {
        // The code-length code is read but unused: a single value 0. Then a
        // symbol-length count of 0 and the one symbol.
        put_small_code(writer, length_code, code_length_count_bits, code_length_run_index, 0);
        put_bits(writer, 0, literal_count_bits);
        put_bits(writer, symbol_code.single, literal_count_bits);
        if (report != nullptr) {
            ++report->single_symbol_codes;
            ++report->single_code_length_codes;
        }
    } else {
        put_small_code(writer, length_code, code_length_count_bits, code_length_run_index, code_length_padding);
        put_bits(writer, static_cast<std::uint32_t>(sent_length_count(symbol_code)), literal_count_bits);
        for (std::size_t k = 0; k < length_item_count; ++k) {
            put_symbol(writer, length_code, length_items[k].symbol);
            put_bits(writer, length_items[k].extra, length_items[k].extra_bits);
            if (report != nullptr) ++report->code_length_symbols[length_items[k].symbol];
        }
        if (report != nullptr) {
            if (length_code.is_single) ++report->single_code_length_codes;
            report->longest_symbol_code = std::max(report->longest_symbol_code, longest(symbol_code));
            report->longest_code_length_code = std::max(report->longest_code_length_code, longest(length_code));
        }
    }

    // Distance code: no zero-run field; symbol 15 only as a single value
    // (the parses see to that).
    put_small_code(writer, distance_code, distance_count_bits, no_run_index, 0);
    if (report == nullptr) return;
    if (distance_code.is_single) ++report->single_distance_codes;
    else report->longest_distance_code = std::max(report->longest_distance_code, longest(distance_code));
}

// Bits of one symbol by the segment's codes.
std::uint32_t token_bits(const token& t) {
    std::uint32_t bits = symbol_code.lengths[t.symbol];
    if (t.symbol < first_match_symbol) return bits;
    const std::uint32_t p = distance_symbol(t.distance);
    return bits + distance_code.lengths[p] + (p >= 2 ? p - 1 : 0);
}

void put_symbols(bit_writer& writer, const token* segment, std::uint32_t count, pack_report& report) {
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
        report.distance_bits += distance_code.lengths[p] + (p >= 2 ? p - 1 : 0);
        if (report.match_log != nullptr && report.match_log_size < report.match_log_capacity)
            report.match_log[report.match_log_size] = report.segments << 16 | t.distance;
        ++report.match_log_size;
        ++report.matches;
        ++report.distance_symbols[p];
        ++report.match_lengths[t.symbol - match_length_bias];
    }
    ++report.segments;
}

std::size_t bits_written(const bit_writer& writer) { return writer.used * 8 + writer.pending_bits; }

// The decoder stops at the first end test (before each symbol) after a bit
// of the stream's last byte has been consumed. A stream whose last symbol
// starts at bit `start` and ends before bit `end` therefore ends right
// there if that symbol holds the first bit of the stream's last byte: the
// byte of bit end - 1 begins at or after `start`.
bool ends_in_last_symbol(std::size_t start, std::size_t end) { return end > start && (end - 1) / 8 * 8 >= start; }

// Scratch output for measuring headers: the longest header (510 lengths of
// a 16-bit code-length code and a 9-bit run each, and the small codes) is
// below 2 KiB.
std::uint8_t header_scratch[4096];

// Zero lengths a small code may take after its last used one: its count
// field holds at most 2^bits - 1 lengths, and none is added to a single value.
std::size_t padding_room(const huffman_code& code, unsigned count_bits) {
    if (code.is_single) return 0;
    return ((std::size_t{1} << count_bits) - 1) - sent_length_count(code);
}

}  // namespace

namespace {

// The segment, or false when it is to end the stream and no padding puts
// the first bit of the stream's last byte into its last symbol.
bool try_segment(bit_writer& writer, const token* segment, std::uint32_t count, const code_limits& limits,
                 bool ends_stream, pack_report& report) {
    symbol_counts counts{};
    for (std::uint32_t k = 0; k < count; ++k) count_token(counts, segment[k]);
    make_code(symbol_code, counts.symbols, symbol_count, limits.symbol);
    make_code(distance_code, counts.distances, distance_count, limits.small);
    make_length_code(limits);
    std::size_t code_length_padding = 0;
    if (ends_stream) {
        // The stream must end with this segment's last symbol: zero lengths
        // of 3 bits each after the last used length of the code-length code
        // (at most 19 of its 31) move it until it holds the first bit of a
        // byte; 0 to 7 of them reach every position in a byte.
        std::size_t before_last = 0;
        for (std::uint32_t k = 0; k + 1 < count; ++k) before_last += token_bits(segment[k]);
        const std::size_t last = token_bits(segment[count - 1]);
        const std::size_t room = padding_room(length_code, code_length_count_bits);
        bool found = false;
        for (std::size_t pad = 0; pad < 8 && pad <= room && !found; ++pad) {
            bit_writer scratch{header_scratch, sizeof header_scratch, 0, writer.pending, writer.pending_bits, false};
            put_header(scratch, count, pad, nullptr);
            const std::size_t start = bits_written(scratch) + before_last;
            if (ends_in_last_symbol(start, start + last)) {
                found = true;
                code_length_padding = pad;
            }
        }
        if (!found) return false;
        report.end_padding = static_cast<std::uint32_t>(code_length_padding);
    }
    const std::size_t header_start = bits_written(writer);
    put_header(writer, count, code_length_padding, &report);
    report.header_bits += bits_written(writer) - header_start;
    put_symbols(writer, segment, count, report);
    return true;
}

}  // namespace

void put_segment(bit_writer& writer, const token* segment, std::uint32_t count, const code_limits& limits,
                 bool ends_stream, pack_report& report) {
    if (try_segment(writer, segment, count, limits, ends_stream, report)) return;
    // No padding ends the stream in this segment's last symbol (or that
    // symbol takes no bits): the last symbol goes alone into a segment of
    // its own whose three codes are single values. That segment's header
    // (52 bits) holds the first bit of the stream's last byte, so the
    // symbol after it is the last one decoded.
    report.last_symbol_alone = true;
    if (count > 1) try_segment(writer, segment, count - 1, limits, false, report);
    try_segment(writer, segment + count - 1, 1, limits, false, report);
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
