#include "pack/block_writer.h"

#include <algorithm>
#include <bit>
#include <cstring>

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

// Scratch output for measuring headers: the longest header (510 lengths of
// a 16-bit code-length code and a 9-bit run each, and the small codes) is
// below 2 KiB.
std::uint8_t header_scratch[4096];
huffman_code length_code;

// The literal/length lengths as code-length symbols, zero runs folded.
struct length_item {
    std::uint32_t symbol;
    std::uint32_t extra;
    unsigned extra_bits;
};
length_item length_items[symbol_count + 1];

// How many zero lengths follow from `i` on, before `sent`: eight at a time
// while they last (a short input's 510 lengths are mostly zero runs).
std::size_t zero_run(const std::uint8_t* lengths, std::size_t i, std::size_t sent) {
    std::size_t at = i;
    for (; at + 8 <= sent; at += 8) {
        std::uint64_t word;
        std::memcpy(&word, lengths + at, sizeof word);
        if (word == 0) continue;
        // The first non-zero length is the lowest byte in memory order.
        const int zero_bits =
            std::endian::native == std::endian::little ? std::countr_zero(word) : std::countl_zero(word);
        return at + static_cast<std::size_t>(zero_bits) / 8 - i;
    }
    while (at < sent && lengths[at] == 0) ++at;
    return at - i;
}

// The first `sent` literal/length lengths as code-length symbols into
// `items`: each non-zero length as its symbol, each whole run of zero
// lengths as `spell_run(run, items + count)` puts it (returning how many
// items it put); returns how many in all.
template <typename SpellRun>
std::size_t length_symbols(const std::uint8_t* lengths, std::size_t sent, length_item* items, SpellRun spell_run) {
    std::size_t item_count = 0;
    for (std::size_t i = 0; i < sent;) {
        if (lengths[i] != 0) {
            items[item_count++] = {lengths[i] + length_symbol_bias, 0, 0};
            ++i;
            continue;
        }
        const auto run = static_cast<std::uint32_t>(zero_run(lengths, i, sent));
        i += run;
        item_count += spell_run(run, items + item_count);
    }
    return item_count;
}

// The first `sent` literal/length lengths as code-length symbols into
// `items`, runs of zero lengths folded one way for each run length;
// returns how many.
std::size_t fold_lengths(const std::uint8_t* lengths, std::size_t sent, length_item* items) {
    return length_symbols(lengths, sent, items, [](std::uint32_t run, length_item* to) {
        std::size_t put = 0;
        if (run == short_run_max + 1) {  // 19: one zero, then a run of 18
            to[put++] = {0, 0, 0};
            run -= 1;
        }
        if (run < short_run_bias) {
            for (std::uint32_t k = 0; k < run; ++k) to[put++] = {0, 0, 0};
        } else if (run <= short_run_max) {
            to[put++] = {short_zero_run, run - short_run_bias, short_run_bits};
        } else {
            to[put++] = {long_zero_run, run - long_run_bias, long_run_bits};
        }
        return put;
    });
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

void header_naming_bits(const symbol_counts& counts, const code_limits& limits, std::uint32_t* symbol_bits,
                        std::uint32_t* distance_bits) {
    // The used symbols in order, their counts packed, and their code
    // lengths (the code of the packed counts is the segment's: the unused
    // symbols have no part in it).
    std::uint16_t used_symbol[symbol_count];
    std::uint32_t used_count[symbol_count];
    std::uint8_t used_length[symbol_count];
    std::size_t n = 0;
    static_assert(symbol_count % 2 == 0);
    for (std::size_t s = 0; s < symbol_count; s += 2) {
        if ((counts.symbols[s] | counts.symbols[s + 1]) == 0) continue;  // most of a short input's
        for (std::size_t t = s; t < s + 2; ++t) {
            used_symbol[n] = static_cast<std::uint16_t>(t);
            used_count[n] = counts.symbols[t];
            n += counts.symbols[t] != 0;
        }
    }
    quick_limited_lengths(used_count, n, limits.symbol, used_length);
    if (n < 2) n = 0;  // a single value: no lengths sent
    // The code-length symbols of those lengths, as fold_lengths gives
    // them: a length each, and the zero runs between.
    std::uint32_t item_frequencies[code_length_count] = {};
    std::size_t item_count = 0;
    auto count_run = [&](std::size_t run) {
        if (run == short_run_max + 1) ++item_frequencies[0], ++item_count, --run;
        if (run == 0) return;
        if (run < short_run_bias) item_frequencies[0] += static_cast<std::uint32_t>(run), item_count += run;
        else ++item_frequencies[run <= short_run_max ? short_zero_run : long_zero_run], ++item_count;
    };
    for (std::size_t k = 0; k < n; ++k) {
        count_run(used_symbol[k] - (k == 0 ? 0 : used_symbol[k - 1] + 1u));
        ++item_frequencies[used_length[k] + length_symbol_bias];
        ++item_count;
    }
    // The code-length code of those, each of its symbols' bits (one it
    // does not hold: its longest plus one), and the bits of the length a
    // symbol not yet in use would be given: that of the length most used.
    std::uint8_t item_lengths[code_length_count];
    quick_limited_lengths(item_frequencies, code_length_count, limits.small, item_lengths);
    std::uint32_t longest_item = 1, kinds = 0;
    for (std::size_t c = 0; c < code_length_count; ++c) {
        longest_item = std::max<std::uint32_t>(longest_item, item_lengths[c]);
        kinds += item_frequencies[c] != 0;
    }
    std::uint32_t item_bits[code_length_count];
    std::uint32_t new_length_bits = longest_item + 1, most_used = 0;
    for (std::size_t c = 0; c < code_length_count; ++c) {
        item_bits[c] = item_lengths[c] != 0 ? item_lengths[c] : longest_item + 1;
        if (c > long_zero_run && item_frequencies[c] > most_used) {
            most_used = item_frequencies[c];
            new_length_bits = item_bits[c];
        }
    }
    // A code-length code of one value (every length the same, as random
    // bytes give) sends its items in no bits: a new length makes it a code
    // of lengths, each item a bit at least, and the code's own lengths
    // (about 3 bits each for the 19 symbols) in place of its 5-bit value.
    if (kinds == 1)
        new_length_bits += static_cast<std::uint32_t>(item_count + small_length_bits * code_length_count -
                                                      code_length_count_bits);
    // The bits of a run of r zero lengths as fold_lengths sends it, for
    // every r (one table, not a branch per symbol).
    std::int32_t run_bits[symbol_count + 1];
    const auto single = static_cast<std::int32_t>(item_bits[0]);
    const auto short_run = static_cast<std::int32_t>(item_bits[short_zero_run] + short_run_bits);
    run_bits[0] = 0;
    for (std::uint32_t r = 1; r < short_run_bias; ++r) run_bits[r] = static_cast<std::int32_t>(r) * single;
    std::fill(run_bits + short_run_bias, run_bits + short_run_max + 1, short_run);
    run_bits[short_run_max + 1] = single + short_run;
    std::fill(run_bits + long_run_bias, run_bits + symbol_count + 1,
              static_cast<std::int32_t>(item_bits[long_zero_run] + long_run_bits));
    const auto new_length = static_cast<std::int32_t>(new_length_bits);
    // Used symbol by used symbol: `previous` is one past the used one
    // before, so the zero run before it is s - previous long.
    std::size_t previous = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const std::size_t s = used_symbol[k];
        const std::size_t next = k + 1 < n ? used_symbol[k + 1] : symbol_count;
        const std::size_t before = s - previous, after = k + 1 < n ? next - s - 1 : 0;
        // Without it, the runs on both sides join; the last used one takes
        // the run before it along.
        const std::int32_t with = run_bits[before] +
                                  static_cast<std::int32_t>(item_bits[used_length[k] + length_symbol_bias]) +
                                  run_bits[after];
        const std::int32_t own = std::max(0, with - (k + 1 == n ? 0 : run_bits[before + 1 + after]));
        symbol_bits[s] = static_cast<std::uint32_t>(own);
        // A symbol of the run before it splits the run in two; before the
        // last used one it would more likely stand in its place than
        // beside it, so it costs at least as much as that one.
        const std::int32_t least = k + 1 == n ? own : 0;
        for (std::size_t u = previous; u < s; ++u)
            symbol_bits[u] = static_cast<std::uint32_t>(
                std::max(least, run_bits[u - previous] + new_length + run_bits[s - u - 1] - run_bits[before]));
        previous = s + 1;
    }
    // Past the last used one: the zeros up to it and its length.
    for (std::size_t u = previous; u < symbol_count; ++u)
        symbol_bits[u] = static_cast<std::uint32_t>(run_bits[u - previous] + new_length);

    // The distance code: a used symbol's own 3 bits, none in the single
    // value's form; an unused one the lengths from the last used one to it,
    // or, beside a single value, the count and lengths up to the farther
    // of the two in place of the single value's 8 bits.
    std::uint32_t used = 0;
    std::size_t reach = 0;  // one past the last used distance symbol
    for (std::size_t p = 0; p < distance_count; ++p)
        if (counts.distances[p] != 0) ++used, reach = p + 1;
    for (std::size_t p = 0; p < distance_count; ++p) {
        const auto lengths_to = static_cast<std::uint32_t>(std::max(reach, p + 1));
        if (counts.distances[p] != 0) distance_bits[p] = used == 1 ? 0 : small_length_bits;
        else if (used == 0) distance_bits[p] = 0;
        else if (used == 1)
            distance_bits[p] = distance_count_bits + small_length_bits * lengths_to - 2 * distance_count_bits;
        else distance_bits[p] = small_length_bits * (lengths_to - static_cast<std::uint32_t>(reach));
    }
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

// The code-length symbols of the segment's literal/length lengths and the
// code they are sent by.
std::size_t length_item_count;
huffman_code respelled_code;
length_item respelled_items[symbol_count + 1];

// Bits of the code-length code and the items it sends.
std::uint64_t length_code_bits(const huffman_code& code, const length_item* items, std::size_t item_count) {
    std::uint64_t bits = small_code_bits(code.lengths, code.is_single ? 0 : sent_length_count(code),
                                         code_length_count_bits, code_length_run_index);
    for (std::size_t k = 0; k < item_count; ++k) bits += code.lengths[items[k].symbol] + items[k].extra_bits;
    return bits;
}

// The zero runs of the first `sent` lengths spelled in the fewest bits by
// `code` (which holds at least the symbols fold_lengths gives them): single
// zeros and short runs of 3 to 18 as they add up best, or one long run
// from 20 on (its 9-bit count takes any length, so one covers a run
// whole), instead of fold_lengths' one way for each run length. Into
// `items`; returns how many.
std::size_t respell_zero_runs(const std::uint8_t* lengths, std::size_t sent, const huffman_code& code,
                              length_item* items) {
    constexpr std::uint32_t unusable = 1u << 20;
    auto bits_of = [&](std::uint32_t symbol, unsigned extra) {
        return code.lengths[symbol] != 0 ? code.lengths[symbol] + extra : unusable;
    };
    const std::uint32_t single = bits_of(0, 0), short_run = bits_of(short_zero_run, short_run_bits),
                        long_run = bits_of(long_zero_run, long_run_bits);
    std::size_t longest_run = 0;
    for (std::size_t i = 0; i < sent;) {
        if (lengths[i] != 0) {
            ++i;
            continue;
        }
        const std::size_t run = zero_run(lengths, i, sent);
        longest_run = std::max(longest_run, run);
        i += run;
    }
    // fewest[r]: the bits of a run of r zeros; first[r]: the zeros its
    // first item takes (1, 3 to 18, or r for a long run).
    std::uint32_t fewest[symbol_count + 1];
    std::uint16_t first[symbol_count + 1];
    // Once short_run_max runs in a row (from long_run_bias on) are each
    // best one long run, so is every longer one: any other spelling of it
    // ends in a single zero or a short run after one of those, and spends
    // more. The table stops there (`whole`: longer runs are one long run);
    // the zero runs of a short input's 510 lengths reach 200 and more.
    std::size_t whole = longest_run;
    std::size_t long_in_a_row = 0;
    fewest[0] = 0;
    for (std::size_t r = 1; r <= longest_run; ++r) {
        fewest[r] = fewest[r - 1] + single;
        first[r] = 1;
        for (std::size_t k = short_run_bias; k <= short_run_max && k <= r; ++k) {
            if (fewest[r - k] + short_run < fewest[r]) {
                fewest[r] = fewest[r - k] + short_run;
                first[r] = static_cast<std::uint16_t>(k);
            }
        }
        if (r >= long_run_bias && long_run < fewest[r]) {
            fewest[r] = long_run;
            first[r] = static_cast<std::uint16_t>(r);
        }
        long_in_a_row = r >= long_run_bias && first[r] == r ? long_in_a_row + 1 : 0;
        if (long_in_a_row == short_run_max) {
            whole = r;
            break;
        }
    }
    return length_symbols(lengths, sent, items, [&](std::uint32_t run, length_item* to) {
        std::size_t put = 0;
        for (std::uint32_t k = 0; run > 0; run -= k) {
            k = run > whole ? run : first[run];
            if (k == 1) to[put++] = {0, 0, 0};
            else if (k <= short_run_max) to[put++] = {short_zero_run, k - short_run_bias, short_run_bits};
            else to[put++] = {long_zero_run, k - long_run_bias, long_run_bits};
        }
        return put;
    });
}

// length_items, length_item_count and length_code for the lengths of
// symbol_code: fold_lengths' items and their code, then the zero runs
// spelled again by that code and a code made for those, kept where the two
// together take fewer bits.
void make_length_code(const code_limits& limits) {
    std::uint32_t frequencies[code_length_count] = {};
    if (symbol_code.is_single) {
        // The code-length code is read but unused: a single value 0.
        length_item_count = 0;
        make_code(length_code, frequencies, code_length_count, limits.small);
        return;
    }
    const std::size_t sent = sent_length_count(symbol_code);
    length_item_count = fold_lengths(symbol_code.lengths, sent, length_items);
    for (std::size_t k = 0; k < length_item_count; ++k) ++frequencies[length_items[k].symbol];
    make_code(length_code, frequencies, code_length_count, limits.small);
    const std::size_t respelled = respell_zero_runs(symbol_code.lengths, sent, length_code, respelled_items);
    std::uint32_t respelled_frequencies[code_length_count] = {};
    for (std::size_t k = 0; k < respelled; ++k) ++respelled_frequencies[respelled_items[k].symbol];
    make_code(respelled_code, respelled_frequencies, code_length_count, limits.small);
    if (length_code_bits(respelled_code, respelled_items, respelled) <
        length_code_bits(length_code, length_items, length_item_count)) {
        length_code = respelled_code;
        std::copy(respelled_items, respelled_items + respelled, length_items);
        length_item_count = respelled;
    }
}

// The header of a segment of `count` symbols whose codes are in
// symbol_code, distance_code and length_code (with length_items, by
// make_length_code), with `code_length_padding` zero lengths after the
// last used one of the code-length code. Counts what it sends into
// `report` when not null.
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
