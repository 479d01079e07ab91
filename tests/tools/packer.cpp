#include "tools/packer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::uint32_t max_window = 32768;
constexpr std::uint32_t max_segment_symbols = 65535;  // the 16-bit segment size
constexpr std::uint32_t min_match = 3;
constexpr std::uint32_t max_match = 256;
// Distance values below 16,384 (1 to 16,384 bytes back) have distance
// symbols 0 to 14, which the 4-bit count of the distance code can give
// lengths to.
constexpr std::uint32_t near_window = 16384;
constexpr std::uint32_t far_symbol = 15;
constexpr std::uint32_t max_stream_length = 0xFFFFFF;

constexpr std::size_t symbol_count = 510;  // 256 literals, then lengths 3 to 256
constexpr std::size_t code_length_count = 19;
constexpr std::size_t distance_count = 16;
constexpr std::uint32_t first_match_symbol = 256;
constexpr std::uint32_t length_bias = 253;  // symbol 256 is a match of 3
constexpr unsigned max_code_bits = 16;

// Code-length symbols: 0 one zero length, 1 a run of 3 to 18 zeros with a
// 4-bit count, 2 a run of 20 to 531 with a 9-bit count, 3 to 18 the lengths
// 1 to 16.
constexpr std::uint32_t short_run_symbol = 1;
constexpr std::uint32_t long_run_symbol = 2;
constexpr std::uint32_t short_run_min = 3;
constexpr std::uint32_t short_run_max = 18;
constexpr std::uint32_t long_run_min = 20;
constexpr std::uint32_t length_symbol_bias = 2;

// Small codes: the code-length code has a 5-bit count and a 2-bit zero-run
// field after its third length; the distance code a 4-bit count and no run.
constexpr unsigned code_length_count_bits = 5;
constexpr std::size_t code_length_run_index = 3;
constexpr std::uint32_t max_small_run = 3;
constexpr unsigned distance_count_bits = 4;
constexpr std::size_t no_run_index = 0;
constexpr std::uint32_t unary_from = 7;  // lengths 7 and up: 111, one 1 per extra unit, a 0

// Match finding: hash chains over 3-byte prefixes, at most this many
// candidates per position; a match shorter than lazy_below is dropped for a
// literal when the next position has a longer one.
constexpr unsigned hash_bits = 16;
constexpr std::uint32_t chain_limit = 128;
constexpr std::uint32_t lazy_below = 32;

// --- Bit output, most significant bit first ---------------------------------

struct bit_writer {
    bytes out;
    std::uint32_t pending = 0;  // the low `pending_bits` bits wait for a whole byte
    unsigned pending_bits = 0;
};

void put_bits(bit_writer& writer, std::uint32_t value, unsigned width) {
    if (width == 0) return;
    writer.pending = (writer.pending << width) | (value & ((1u << width) - 1));
    writer.pending_bits += width;
    while (writer.pending_bits >= 8) {
        writer.pending_bits -= 8;
        writer.out.push_back(static_cast<std::uint8_t>(writer.pending >> writer.pending_bits));
    }
    writer.pending &= (1u << writer.pending_bits) - 1;
}

// Pads the last byte with zero bits.
void flush_bits(bit_writer& writer) {
    if (writer.pending_bits > 0) put_bits(writer, 0, 8 - writer.pending_bits);
}

// --- Huffman codes -----------------------------------------------------------

// Code lengths of at most `limit` bits that minimise the coded size of
// symbols with these frequencies (package-merge). Symbols with frequency 0
// get length 0. With fewer than two used symbols every length is 0: such a
// code is sent as a single value.
std::vector<std::uint8_t> limited_lengths(const std::vector<std::uint32_t>& frequencies,
                                          unsigned limit) {
    std::vector<std::uint8_t> lengths(frequencies.size(), 0);
    std::vector<std::uint32_t> used;
    for (std::uint32_t s = 0; s < frequencies.size(); ++s)
        if (frequencies[s] != 0) used.push_back(s);
    if (used.size() < 2) return lengths;
    std::stable_sort(used.begin(), used.end(), [&](std::uint32_t a, std::uint32_t b) {
        return frequencies[a] < frequencies[b];
    });

    // An item is a leaf (one symbol) or a package of two items of the level
    // below; package-merge keeps, level by level, the cheapest items.
    struct item {
        std::uint64_t weight;
        std::int32_t first;   // the symbol of a leaf, else an item index
        std::int32_t second;  // -1 for a leaf
    };
    std::vector<item> items;
    std::vector<std::int32_t> leaves;
    for (std::uint32_t s : used) {
        leaves.push_back(static_cast<std::int32_t>(items.size()));
        items.push_back({frequencies[s], static_cast<std::int32_t>(s), -1});
    }
    auto lighter = [&](std::int32_t a, std::int32_t b) { return items[a].weight < items[b].weight; };
    std::vector<std::int32_t> level = leaves;
    for (unsigned depth = 1; depth < limit; ++depth) {
        std::vector<std::int32_t> packages;
        for (std::size_t k = 0; k + 1 < level.size(); k += 2) {
            packages.push_back(static_cast<std::int32_t>(items.size()));
            items.push_back({items[level[k]].weight + items[level[k + 1]].weight, level[k], level[k + 1]});
        }
        std::vector<std::int32_t> merged;
        std::merge(leaves.begin(), leaves.end(), packages.begin(), packages.end(),
                   std::back_inserter(merged), lighter);
        level = std::move(merged);
    }
    // The first 2m - 2 items of the last level; a symbol's length is the
    // number of times its leaf occurs in them.
    std::size_t take = 2 * used.size() - 2;
    if (level.size() < take) throw std::logic_error("package-merge: too few items for the limit");
    std::vector<std::int32_t> stack(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(take));
    while (!stack.empty()) {
        const item& it = items[stack.back()];
        stack.pop_back();
        if (it.second < 0) {
            ++lengths[it.first];
        } else {
            stack.push_back(it.first);
            stack.push_back(it.second);
        }
    }
    return lengths;
}

// Canonical codes: by increasing length, and by symbol within a length; the
// running value doubles from one length to the next.
std::vector<std::uint16_t> canonical_codes(const std::vector<std::uint8_t>& lengths) {
    std::vector<std::uint16_t> codes(lengths.size(), 0);
    std::uint32_t code = 0;
    for (unsigned length = 1; length <= max_code_bits; ++length) {
        for (std::size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == length) codes[s] = static_cast<std::uint16_t>(code++);
        code <<= 1;
    }
    return codes;
}

struct huffman_code {
    std::vector<std::uint8_t> lengths;  // all 0 for a single value
    std::vector<std::uint16_t> codes;
    std::uint32_t single = 0;           // the one used symbol (0 if none)
    bool is_single = false;             // at most one used symbol
};

huffman_code make_code(const std::vector<std::uint32_t>& frequencies) {
    huffman_code code;
    code.lengths = limited_lengths(frequencies, max_code_bits);
    code.codes = canonical_codes(code.lengths);
    std::size_t used = 0;
    for (std::uint32_t s = 0; s < frequencies.size(); ++s) {
        if (frequencies[s] == 0) continue;
        ++used;
        code.single = s;
    }
    code.is_single = used < 2;
    if (used == 0) code.single = 0;
    return code;
}

void put_symbol(bit_writer& writer, const huffman_code& code, std::uint32_t symbol) {
    put_bits(writer, code.codes[symbol], code.lengths[symbol]);  // nothing for a single value
}

// Number of lengths to send: up to the last non-zero one.
std::size_t sent_length_count(const std::vector<std::uint8_t>& lengths) {
    std::size_t count = lengths.size();
    while (count > 0 && lengths[count - 1] == 0) --count;
    return count;
}

std::uint32_t longest(const huffman_code& code) {
    return *std::max_element(code.lengths.begin(), code.lengths.end());
}

// One of the two small codes: a count, then either a single value (count 0)
// or that many lengths, each 3 bits (0 to 6) or 111 followed by one 1 bit
// per unit above 7 and a closing 0; after length number `run_index` (0:
// none) a 2-bit run of zero lengths.
void put_small_code(bit_writer& writer, const huffman_code& code, unsigned count_bits,
                    std::size_t run_index) {
    if (code.is_single) {
        put_bits(writer, 0, count_bits);
        put_bits(writer, code.single, count_bits);
        return;
    }
    std::size_t count = sent_length_count(code.lengths);
    if (count >= (std::size_t{1} << count_bits))
        throw std::logic_error("small code: more lengths than its count can say");
    put_bits(writer, static_cast<std::uint32_t>(count), count_bits);
    for (std::size_t i = 0; i < count;) {
        std::uint32_t length = code.lengths[i];
        if (length < unary_from) {
            put_bits(writer, length, 3);
        } else {
            put_bits(writer, 7, 3);
            for (std::uint32_t k = unary_from; k < length; ++k) put_bits(writer, 1, 1);
            put_bits(writer, 0, 1);
        }
        ++i;
        if (i == run_index) {
            std::uint32_t zeros = 0;
            while (zeros < max_small_run && i + zeros < count && code.lengths[i + zeros] == 0) ++zeros;
            put_bits(writer, zeros, 2);
            i += zeros;
        }
    }
}

// --- LZ77 parse --------------------------------------------------------------

// A literal (symbol below 256) or a match (length symbol with its distance
// value: the match copies from distance + 1 bytes back).
struct token {
    std::uint16_t symbol;
    std::uint16_t distance;
};

std::uint32_t distance_symbol(std::uint32_t distance) {
    return static_cast<std::uint32_t>(std::bit_width(distance));  // 0, 1, 2-3, 4-7, ...
}

struct match_finder {
    const bytes* data;
    std::uint32_t end;                  // matches stay below this offset
    std::vector<std::int32_t> earlier;  // previous offset with the same 3-byte hash, or -1
};

std::uint32_t hash3(const bytes& data, std::uint32_t at) {
    std::uint32_t key = std::uint32_t{data[at]} << 16 | std::uint32_t{data[at + 1]} << 8 | data[at + 2];
    return (key * 2654435761u) >> (32 - hash_bits);
}

match_finder make_finder(const bytes& data, std::uint32_t end) {
    match_finder finder{&data, end, std::vector<std::int32_t>(data.size(), -1)};
    std::vector<std::int32_t> newest(std::size_t{1} << hash_bits, -1);
    for (std::uint32_t at = 0; at + min_match <= data.size(); ++at) {
        std::uint32_t h = hash3(data, at);
        finder.earlier[at] = newest[h];
        newest[h] = static_cast<std::int32_t>(at);
    }
    return finder;
}

struct match {
    std::uint32_t length = 0;  // 0: none
    std::uint32_t back = 0;
};

// The longest match at `at` at most `window` bytes back, the nearest among
// equals.
match find_match(const match_finder& finder, std::uint32_t at, std::uint32_t window) {
    const bytes& data = *finder.data;
    match best;
    if (at + min_match > finder.end) return best;
    std::uint32_t limit = std::min(max_match, finder.end - at);
    std::uint32_t steps = 0;
    for (std::int32_t candidate = finder.earlier[at];
         candidate >= 0 && at - static_cast<std::uint32_t>(candidate) <= window && steps < chain_limit;
         candidate = finder.earlier[static_cast<std::uint32_t>(candidate)], ++steps) {
        std::uint32_t from = static_cast<std::uint32_t>(candidate);
        if (best.length > 0 && data[from + best.length] != data[at + best.length]) continue;
        std::uint32_t length = 0;
        while (length < limit && data[from + length] == data[at + length]) ++length;
        if (length > best.length) {
            best.length = length;
            best.back = at - from;
            if (length == limit) break;
        }
    }
    if (best.length < min_match) best = match{};
    return best;
}

struct segment_parse {
    std::vector<token> tokens;
    std::uint32_t next = 0;  // offset after the last byte covered
    bool has_far = false;    // a match with distance symbol 15
    bool has_near = false;   // a match with distance symbol 0 to 14
};

// Up to `count` symbols from `at`, matches at most `window` bytes back.
segment_parse parse_segment(const match_finder& finder, std::uint32_t at, std::uint32_t count,
                            std::uint32_t window, bool find_matches) {
    const bytes& data = *finder.data;
    segment_parse parse;
    match ahead;
    bool have_ahead = false;
    while (parse.tokens.size() < count && at < finder.end) {
        match here = have_ahead ? ahead : (find_matches ? find_match(finder, at, window) : match{});
        have_ahead = false;
        if (here.length > 0 && here.length < lazy_below) {
            ahead = find_match(finder, at + 1, window);
            have_ahead = true;
            if (ahead.length > here.length) here = match{};
        }
        if (here.length == 0) {
            parse.tokens.push_back({data[at], 0});
            at += 1;
            continue;
        }
        have_ahead = false;
        std::uint32_t distance = here.back - 1;
        parse.tokens.push_back({static_cast<std::uint16_t>(here.length + length_bias),
                                static_cast<std::uint16_t>(distance)});
        if (distance_symbol(distance) == far_symbol) parse.has_far = true;
        else parse.has_near = true;
        at += here.length;
    }
    parse.next = at;
    return parse;
}

// --- Segments ----------------------------------------------------------------

void put_segment(bit_writer& writer, const std::vector<token>& tokens, pack_report& report) {
    std::vector<std::uint32_t> symbol_frequencies(symbol_count, 0);
    std::vector<std::uint32_t> distance_frequencies(distance_count, 0);
    for (const token& t : tokens) {
        ++symbol_frequencies[t.symbol];
        if (t.symbol >= first_match_symbol) ++distance_frequencies[distance_symbol(t.distance)];
    }
    huffman_code symbols = make_code(symbol_frequencies);
    huffman_code distances = make_code(distance_frequencies);

    // Segment size.
    put_bits(writer, static_cast<std::uint32_t>(tokens.size()), 16);

    if (symbols.is_single) {
        // The code-length code is read but unused: a single value 0. Then a
        // symbol-length count of 0 and the one symbol.
        huffman_code unused = make_code(std::vector<std::uint32_t>(code_length_count, 0));
        put_small_code(writer, unused, code_length_count_bits, code_length_run_index);
        put_bits(writer, 0, 9);
        put_bits(writer, symbols.single, 9);
        ++report.single_symbol_codes;
        ++report.single_code_length_codes;
    } else {
        // The literal/length lengths as code-length symbols, zero runs folded.
        struct length_item {
            std::uint32_t symbol;
            std::uint32_t extra;
            unsigned extra_bits;
        };
        std::vector<length_item> items;
        std::size_t count = sent_length_count(symbols.lengths);
        for (std::size_t i = 0; i < count;) {
            if (symbols.lengths[i] != 0) {
                items.push_back({symbols.lengths[i] + length_symbol_bias, 0, 0});
                ++i;
                continue;
            }
            std::uint32_t run = 0;
            while (i + run < count && symbols.lengths[i + run] == 0) ++run;
            i += run;
            if (run == short_run_max + 1) {  // 19: one zero, then a run of 18
                items.push_back({0, 0, 0});
                run -= 1;
            }
            if (run < short_run_min) {
                for (std::uint32_t k = 0; k < run; ++k) items.push_back({0, 0, 0});
            } else if (run <= short_run_max) {
                items.push_back({short_run_symbol, run - short_run_min, 4});
            } else {
                items.push_back({long_run_symbol, run - long_run_min, 9});
            }
        }
        std::vector<std::uint32_t> length_frequencies(code_length_count, 0);
        for (const length_item& item : items) ++length_frequencies[item.symbol];
        huffman_code length_code = make_code(length_frequencies);
        put_small_code(writer, length_code, code_length_count_bits, code_length_run_index);
        put_bits(writer, static_cast<std::uint32_t>(count), 9);
        for (const length_item& item : items) {
            put_symbol(writer, length_code, item.symbol);
            put_bits(writer, item.extra, item.extra_bits);
            ++report.code_length_symbols[item.symbol];
        }
        if (length_code.is_single) ++report.single_code_length_codes;
        report.longest_symbol_code = std::max(report.longest_symbol_code, longest(symbols));
        report.longest_code_length_code = std::max(report.longest_code_length_code, longest(length_code));
    }

    // Distance code: no zero-run field; symbol 15 only as a single value.
    if (!distances.is_single && distance_frequencies[far_symbol] != 0)
        throw std::logic_error("segment mixes distance symbol 15 with others");
    put_small_code(writer, distances, distance_count_bits, no_run_index);
    if (distances.is_single) ++report.single_distance_codes;
    else report.longest_distance_code = std::max(report.longest_distance_code, longest(distances));

    for (const token& t : tokens) {
        put_symbol(writer, symbols, t.symbol);
        if (t.symbol < first_match_symbol) {
            ++report.literals;
            continue;
        }
        std::uint32_t p = distance_symbol(t.distance);
        put_symbol(writer, distances, p);
        if (p >= 2) put_bits(writer, t.distance - (1u << (p - 1)), p - 1);
        ++report.matches;
        ++report.distance_symbols[p];
        ++report.match_lengths[t.symbol - length_bias];
    }
    ++report.segments;
}

}  // namespace

bytes pack_stream(const bytes& data, const pack_options& options) {
    if (options.window < 1 || options.window > max_window)
        throw std::invalid_argument("pack_options.window must be 1 to 32,768");
    if (options.segment_symbols < 1 || options.segment_symbols > max_segment_symbols)
        throw std::invalid_argument("pack_options.segment_symbols must be 1 to 65,535");
    pack_report report;
    bit_writer writer;
    if (!data.empty()) {
        if (data.size() > UINT32_MAX / 2) throw std::length_error("input too long to pack");
        // Everything but the last byte in segments of segment_symbols
        // symbols; the last byte alone in the final segment.
        std::uint32_t end = static_cast<std::uint32_t>(data.size() - 1);
        match_finder finder = make_finder(data, end);
        for (std::uint32_t at = 0; at < end;) {
            segment_parse parse =
                parse_segment(finder, at, options.segment_symbols, options.window, options.find_matches);
            if (parse.has_far && parse.has_near)
                parse = parse_segment(finder, at, options.segment_symbols, near_window, options.find_matches);
            put_segment(writer, parse.tokens, report);
            at = parse.next;
        }
        put_segment(writer, {token{data[end], 0}}, report);
        flush_bits(writer);
    }
    if (options.report != nullptr) *options.report = report;
    return writer.out;
}

bytes pack_block(const bytes& data, const pack_options& options) {
    bytes stream = pack_stream(data, options);
    if (stream.size() > max_stream_length) throw std::length_error("stream longer than 24 bits can say");
    bytes block;
    append_u32le(block, static_cast<std::uint32_t>(stream.size()));
    block.insert(block.end(), stream.begin(), stream.end());
    while (block.size() % 4 != 0) block.push_back(0);
    return block;
}
