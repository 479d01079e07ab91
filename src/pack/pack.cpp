#include "pack/pack.h"

#include <bit>
#include <cstring>
#include <limits>

#include "unpack/format.h"
#include "unpack/huffman.h"

namespace {

constexpr std::uint32_t max_window = window_size;      // 32,768
constexpr std::uint32_t max_segment_symbols = 65535;  // the 16-bit segment size
constexpr std::uint32_t min_match = 3;
// Distance values below 16,384 (1 to 16,384 bytes back) have distance
// symbols 0 to 14, which the 4-bit count of the distance code can give
// lengths to.
constexpr std::uint32_t near_window = 16384;
constexpr std::uint32_t far_symbol = 15;
constexpr std::uint32_t max_stream_length = 0xFFFFFF;

constexpr std::size_t symbol_count = literal_symbols;          // 510
constexpr std::size_t code_length_count = code_length_symbols;  // 19
constexpr std::size_t distance_count = distance_symbols;        // 16
constexpr std::size_t no_run_index = 0;
constexpr std::uint32_t max_small_run = 3;
constexpr std::uint32_t short_run_max = short_run_bias + 15;  // 18

// The lazy parse's match finding: hash chains over 3-byte prefixes, at
// most this many candidates per position; a match shorter than lazy_below
// is dropped for a literal when the next position has a longer one.
constexpr unsigned hash_bits = 16;
constexpr std::uint32_t chain_limit = 128;
constexpr std::uint32_t lazy_below = 32;

// ---- Bit output, most significant bit first ---------------------------------

struct bit_writer {
    std::uint8_t* out;
    std::size_t capacity;
    std::size_t used;
    std::uint32_t pending;  // the low `pending_bits` bits wait for a whole byte
    unsigned pending_bits;
    bool overflow;          // a byte did not fit: the output is void
};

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

// Pads the last byte with zero bits.
void flush_bits(bit_writer& writer) {
    if (writer.pending_bits > 0) put_bits(writer, 0, 8 - writer.pending_bits);
}

// ---- Huffman codes ----------------------------------------------------------

// The longest code of each code, set from pack_options::table_codes for
// one encode: 16 bits, or the widths of the decoder's lookup tables.
unsigned symbol_code_limit = max_code_length;  // literal/length code
unsigned small_code_limit = max_code_length;   // distance and code-length codes

// Package-merge works on items: a leaf (one symbol) or a package of two
// items of the level below. Each level holds at most twice the symbols.
struct merge_item {
    std::uint64_t weight;
    std::int32_t first;   // the symbol of a leaf, else an item index
    std::int32_t second;  // -1 for a leaf
};
constexpr std::size_t max_items = symbol_count * (max_code_length + 1);
constexpr std::size_t max_level = 2 * symbol_count;

merge_item items[max_items];
std::int32_t leaves[symbol_count];
std::int32_t level[max_level];
std::int32_t packages[symbol_count];
std::int32_t merged[max_level];
std::int32_t item_stack[max_items + max_level];

// Code lengths of at most `limit` bits that minimise the coded size of
// `count` symbols with these frequencies (package-merge). Symbols with
// frequency 0 get length 0. With fewer than two used symbols every length
// is 0: such a code is sent as a single value.
void limited_lengths(const std::uint32_t* frequencies, std::size_t count, unsigned limit,
                     std::uint8_t* lengths) {
    std::memset(lengths, 0, count);
    std::uint32_t used[symbol_count];
    std::size_t used_count = 0;
    for (std::uint32_t s = 0; s < count; ++s)
        if (frequencies[s] != 0) used[used_count++] = s;
    if (used_count < 2) return;
    // By frequency, equal ones in symbol order (an insertion sort is stable).
    for (std::size_t k = 1; k < used_count; ++k) {
        std::uint32_t s = used[k];
        std::size_t j = k;
        for (; j > 0 && frequencies[used[j - 1]] > frequencies[s]; --j) used[j] = used[j - 1];
        used[j] = s;
    }

    std::size_t item_count = 0;
    for (std::size_t k = 0; k < used_count; ++k) {
        leaves[k] = static_cast<std::int32_t>(item_count);
        items[item_count++] = {frequencies[used[k]], static_cast<std::int32_t>(used[k]), -1};
    }
    std::size_t level_size = used_count;
    std::memcpy(level, leaves, used_count * sizeof level[0]);
    for (unsigned depth = 1; depth < limit; ++depth) {
        std::size_t package_count = 0;
        for (std::size_t k = 0; k + 1 < level_size; k += 2) {
            packages[package_count++] = static_cast<std::int32_t>(item_count);
            items[item_count++] = {items[level[k]].weight + items[level[k + 1]].weight, level[k], level[k + 1]};
        }
        // Leaves and packages merged by weight, a leaf first among equals.
        std::size_t a = 0, b = 0, m = 0;
        while (a < used_count || b < package_count) {
            bool take_package =
                a == used_count || (b < package_count && items[packages[b]].weight < items[leaves[a]].weight);
            merged[m++] = take_package ? packages[b++] : leaves[a++];
        }
        std::memcpy(level, merged, m * sizeof level[0]);
        level_size = m;
    }
    // The first 2n - 2 items of the last level; a symbol's length is the
    // number of times its leaf occurs in them. (With n of at most 510 and
    // 16 levels the last level always holds that many.)
    std::size_t take = 2 * used_count - 2;
    std::size_t stack_size = 0;
    for (std::size_t k = 0; k < take && k < level_size; ++k) item_stack[stack_size++] = level[k];
    while (stack_size > 0) {
        const merge_item& it = items[item_stack[--stack_size]];
        if (it.second < 0) {
            ++lengths[it.first];
        } else {
            item_stack[stack_size++] = it.first;
            item_stack[stack_size++] = it.second;
        }
    }
}

struct huffman_code {
    std::uint8_t lengths[symbol_count];  // all 0 for a single value
    std::uint16_t codes[symbol_count];
    std::size_t size;                    // symbols of the alphabet
    std::uint32_t single;                // the one used symbol (0 if none)
    bool is_single;                      // at most one used symbol
};

// Canonical codes: by increasing length, and by symbol within a length; the
// running value doubles from one length to the next.
void make_code(huffman_code& code, const std::uint32_t* frequencies, std::size_t size, unsigned limit) {
    code.size = size;
    limited_lengths(frequencies, size, limit, code.lengths);
    // The first code of each length: after all shorter ones, doubled once
    // per length.
    std::uint32_t count[max_code_length + 1] = {};
    for (std::size_t s = 0; s < size; ++s) ++count[code.lengths[s]];
    std::uint32_t next[max_code_length + 1] = {};
    for (int length = 1; length < max_code_length; ++length) next[length + 1] = (next[length] + count[length]) << 1;
    for (std::size_t s = 0; s < size; ++s)
        if (code.lengths[s] != 0) code.codes[s] = static_cast<std::uint16_t>(next[code.lengths[s]]++);
    std::size_t used = 0;
    code.single = 0;
    for (std::uint32_t s = 0; s < size; ++s) {
        if (frequencies[s] == 0) continue;
        ++used;
        code.single = s;
    }
    code.is_single = used < 2;
}

void put_symbol(bit_writer& writer, const huffman_code& code, std::uint32_t symbol) {
    put_bits(writer, code.codes[symbol], code.lengths[symbol]);  // nothing for a single value
}

// Number of lengths to send: up to the last non-zero one.
std::size_t sent_length_count(const huffman_code& code) {
    std::size_t count = code.size;
    while (count > 0 && code.lengths[count - 1] == 0) --count;
    return count;
}

std::uint32_t longest(const huffman_code& code) {
    std::uint32_t most = 0;
    for (std::size_t s = 0; s < code.size; ++s)
        if (code.lengths[s] > most) most = code.lengths[s];
    return most;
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

// ---- LZ77 parse ---------------------------------------------------------------

// A literal (symbol below 256) or a match (length symbol with its distance
// value: the match copies from distance + 1 bytes back).
struct token {
    std::uint16_t symbol;
    std::uint16_t distance;
};

std::uint32_t distance_symbol(std::uint32_t distance) {
    return static_cast<std::uint32_t>(std::bit_width(distance));  // 0, 1, 2-3, 4-7, ...
}

// For every position, the previous one with the same 3-byte hash, or -1.
std::int32_t earlier[pack_input_capacity];
std::int32_t newest[std::size_t{1} << hash_bits];

struct match_finder {
    byte_span data;
    std::uint32_t end;  // matches stay below this offset
};

std::uint32_t hash3(byte_span data, std::uint32_t at) {
    std::uint32_t key = get_u8(data, at) << 16 | get_u8(data, at + 1) << 8 | get_u8(data, at + 2);
    return (key * 2654435761u) >> (32 - hash_bits);
}

match_finder make_finder(byte_span data, std::uint32_t end) {
    for (std::int32_t& n : newest) n = -1;
    for (std::uint32_t at = 0; at < data.size; ++at) earlier[at] = -1;
    for (std::uint32_t at = 0; at + min_match <= data.size; ++at) {
        std::uint32_t h = hash3(data, at);
        earlier[at] = newest[h];
        newest[h] = static_cast<std::int32_t>(at);
    }
    return match_finder{data, end};
}

// How many of the `limit` bytes from `a` and from `b` are equal, compared a
// word at a time (a match of 256 bytes is 32 words).
std::uint32_t common_length(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
    std::uint32_t length = 0;
    if constexpr (std::endian::native == std::endian::little) {
        while (length + 8 <= limit) {
            std::uint64_t x, y;
            std::memcpy(&x, a + length, 8);
            std::memcpy(&y, b + length, 8);
            if (x != y) return length + static_cast<std::uint32_t>(std::countr_zero(x ^ y)) / 8;
            length += 8;
        }
    }
    while (length < limit && a[length] == b[length]) ++length;
    return length;
}

struct match {
    std::uint32_t length = 0;  // 0: none
    std::uint32_t back = 0;
};

// The longest match at `at` at most `window` bytes back, the nearest among
// equals.
match find_match(const match_finder& finder, std::uint32_t at, std::uint32_t window) {
    const std::uint8_t* data = finder.data.data;
    match best;
    if (at + min_match > finder.end) return best;
    std::uint32_t limit = finder.end - at < longest_match ? finder.end - at : longest_match;
    std::uint32_t steps = 0;
    for (std::int32_t candidate = earlier[at];
         candidate >= 0 && at - static_cast<std::uint32_t>(candidate) <= window && steps < chain_limit;
         candidate = earlier[static_cast<std::uint32_t>(candidate)], ++steps) {
        // Every offset read lies below at + limit <= end <= the data's size.
        std::uint32_t from = static_cast<std::uint32_t>(candidate);
        if (best.length > 0 && data[from + best.length] != data[at + best.length]) continue;
        std::uint32_t length = common_length(data + from, data + at, limit);
        if (length > best.length) {
            best.length = length;
            best.back = at - from;
            if (length == limit) break;
        }
    }
    if (best.length < min_match) best = match{};
    return best;
}

token tokens[max_segment_symbols];

struct segment_parse {
    std::uint32_t count = 0;  // tokens of the segment in `tokens`
    std::uint32_t next = 0;   // offset after the last byte covered
    bool has_far = false;     // a match with distance symbol 15
    bool has_near = false;    // a match with distance symbol 0 to 14
};

// Up to `count` symbols from `at` into `tokens`, matches at most `window`
// bytes back.
segment_parse parse_segment(const match_finder& finder, std::uint32_t at, std::uint32_t count,
                            std::uint32_t window, bool find_matches) {
    segment_parse parse;
    match ahead;
    bool have_ahead = false;
    while (parse.count < count && at < finder.end) {
        match here = have_ahead ? ahead : (find_matches ? find_match(finder, at, window) : match{});
        have_ahead = false;
        if (here.length > 0 && here.length < lazy_below) {
            ahead = find_match(finder, at + 1, window);
            have_ahead = true;
            if (ahead.length > here.length) here = match{};
        }
        if (here.length == 0) {
            tokens[parse.count++] = {static_cast<std::uint16_t>(get_u8(finder.data, at)), 0};
            at += 1;
            continue;
        }
        have_ahead = false;
        std::uint32_t distance = here.back - 1;
        tokens[parse.count++] = {static_cast<std::uint16_t>(here.length + match_length_bias),
                                 static_cast<std::uint16_t>(distance)};
        if (distance_symbol(distance) == far_symbol) parse.has_far = true;
        else parse.has_near = true;
        at += here.length;
    }
    parse.next = at;
    return parse;
}

// ---- Cost-driven parse -----------------------------------------------------------
//
// The lazy parse takes the longest match it sees; the cost-driven parse
// takes, over a whole stretch of input, the literals and matches whose
// codes add up to the fewest bits. Each symbol is priced by the code
// lengths that the symbol frequencies of an earlier parse of the same input
// give (the lazy parse's first, then its own), so each pass prices by a
// parse closer to the final one. Costs are in 1/16 bit, plus one unit per
// symbol: among parses of (nearly) the same size the one with fewer symbols
// wins, and it also decodes faster.
//
// The shortest path is found forwards, as the match finder meets the
// positions in order: best_cost[i] is the cheapest coding of the bytes from
// the start of the stretch to i, arrive_length[i] and arrive_back[i] the
// last symbol of it (length 1: a literal). Going back from the end along
// those symbols leaves each symbol of the path in best_length and best_back
// at the position where it starts, so that a walk forward from the start
// gives the symbols in order, without storing them.

constexpr std::uint32_t cost_unit = 16;      // one bit
constexpr std::uint32_t symbol_penalty = 1;  // per symbol
constexpr unsigned cost_passes = 2;
// A match this long (the longest there is) is taken without the shorter
// ones beside it.
constexpr std::uint32_t nice_length = longest_match;

std::uint32_t best_cost[pack_input_capacity + 1];
std::uint16_t best_length[pack_input_capacity];
std::uint16_t best_back[pack_input_capacity];

// Price of every literal/length symbol and every distance symbol (with its
// extra bits), in cost units.
std::uint32_t symbol_cost[symbol_count];
std::uint32_t distance_cost[distance_count];

// Code lengths of a symbol mix: every symbol counts, the unseen ones as if
// they were rare, so that a pass may still choose them at a fair price.
void price_code(const std::uint32_t* frequencies, std::size_t count, unsigned limit, std::uint32_t* cost) {
    std::uint32_t weights[symbol_count];
    std::uint8_t lengths[symbol_count];
    for (std::size_t s = 0; s < count; ++s) weights[s] = frequencies[s] * 16 + 1;
    limited_lengths(weights, count, limit, lengths);
    for (std::size_t s = 0; s < count; ++s) cost[s] = lengths[s] * cost_unit + symbol_penalty;
}

void set_prices(const std::uint32_t* symbol_frequencies, const std::uint32_t* distance_frequencies) {
    price_code(symbol_frequencies, symbol_count, symbol_code_limit, symbol_cost);
    price_code(distance_frequencies, distance_count, small_code_limit, distance_cost);
    for (std::uint32_t p = 2; p < distance_count; ++p) distance_cost[p] += (p - 1) * cost_unit;
}

// Matches at `at`: entry k is the nearest match longer than entry k - 1
// that the search found, so every length from entry k - 1's plus one to
// entry k's is best had at entry k's distance.
struct candidate {
    std::uint32_t length;
    std::uint32_t back;
};
candidate candidates[longest_match + 1];

// The match finder of the cost-driven parse: for each 3-byte hash, a binary
// search tree of the positions seen, ordered by the bytes that follow them
// (smaller to the left), newest at the root. Putting a position in walks
// down from the root, and the positions it passes are those whose bytes
// share the longest beginnings with its own; the tree is rebuilt around it
// on the way, so it becomes the new root. Each position's node holds two
// children, in a ring of 2 x 32,768 slots: a node more than a window back
// is never visited again, so its slot is free by the time it is reused.
constexpr std::uint32_t tree_slots = 2 * max_window;
// Nodes visited at most per position.
constexpr std::uint32_t tree_depth = 256;
std::int32_t tree_root[std::size_t{1} << hash_bits];
std::int32_t tree_child[2 * tree_slots];  // [2 * slot]: smaller, [2 * slot + 1]: larger

void clear_tree() {
    for (std::int32_t& r : tree_root) r = -1;
}

// Puts `at` into its tree and gives the matches met on the way (nearest
// first within the tree's order; see candidate), at most `window` back and
// not past `end`. With `collect` false the matches are not kept.
std::uint32_t tree_matches(const match_finder& finder, std::uint32_t at, std::uint32_t end,
                           std::uint32_t window, bool collect) {
    const std::uint8_t* data = finder.data.data;
    if (at + min_match > finder.data.size) return 0;
    const std::uint32_t limit = end - at < longest_match ? (end > at ? end - at : 0) : longest_match;
    const std::uint32_t h = hash3(finder.data, at);
    std::int32_t node = tree_root[h];
    tree_root[h] = static_cast<std::int32_t>(at);
    std::int32_t* smaller = &tree_child[2 * (at % tree_slots)];  // where the next smaller node goes
    std::int32_t* larger = smaller + 1;
    std::uint32_t count = 0;
    std::uint32_t best = min_match - 1;
    for (std::uint32_t depth = 0; node >= 0 && at - static_cast<std::uint32_t>(node) <= window && depth < tree_depth;
         ++depth) {
        const std::uint32_t from = static_cast<std::uint32_t>(node);
        std::int32_t* children = &tree_child[2 * (from % tree_slots)];
        // Compared as far as the match may go; the order is decided by the
        // first byte that differs (or, equal that far, as if larger).
        const std::uint32_t length = limit > 0 ? common_length(data + from, data + at, limit) : 0;
        if (collect && length > best) {
            best = length;
            candidates[count++] = {length, at - from};
        }
        if (length == limit) {
            // Equal as far as can be told: `from` leaves the tree, `at`
            // takes its children.
            *smaller = children[0];
            *larger = children[1];
            return count;
        }
        if (data[from + length] < data[at + length]) {
            *smaller = node;
            smaller = &children[1];
            node = children[1];
        } else {
            *larger = node;
            larger = &children[0];
            node = children[0];
        }
    }
    *smaller = -1;
    *larger = -1;
    return count;
}

// The cheapest coding of the bytes from `start` to `end`, matches at most
// `window` bytes back (and not past `end`), into best_*: forwards, the
// cheapest way to reach each position and the symbol it arrives by, then
// back from `end` along those symbols.
std::uint16_t arrive_length[pack_input_capacity + 1];
std::uint16_t arrive_back[pack_input_capacity + 1];

void cheapest_path(const match_finder& finder, std::uint32_t start, std::uint32_t end, std::uint32_t window) {
    const std::uint8_t* data = finder.data.data;
    clear_tree();
    // The window before `start` goes into the trees first, so that matches
    // may reach back into it.
    for (std::uint32_t at = start > window ? start - window : 0; at < start; ++at)
        tree_matches(finder, at, end, window, false);
    best_cost[start] = 0;
    for (std::uint32_t at = start + 1; at <= end; ++at) best_cost[at] = std::numeric_limits<std::uint32_t>::max();
    for (std::uint32_t at = start; at < end; ++at) {
        const std::uint32_t here = best_cost[at];
        const std::uint32_t literal = here + symbol_cost[data[at]];
        if (literal < best_cost[at + 1]) {
            best_cost[at + 1] = literal;
            arrive_length[at + 1] = 1;
            arrive_back[at + 1] = 0;
        }
        const std::uint32_t count = tree_matches(finder, at, end, window, true);
        std::uint32_t length = min_match;
        for (std::uint32_t k = 0; k < count; ++k) {
            const candidate& c = candidates[k];
            const std::uint32_t distance_price = here + distance_cost[distance_symbol(c.back - 1)];
            // A match as long as the longest there is needs no shorter
            // ones beside it.
            if (c.length >= nice_length) length = c.length;
            for (; length <= c.length; ++length) {
                const std::uint32_t price = distance_price + symbol_cost[length + match_length_bias];
                if (price < best_cost[at + length]) {
                    best_cost[at + length] = price;
                    arrive_length[at + length] = static_cast<std::uint16_t>(length);
                    arrive_back[at + length] = static_cast<std::uint16_t>(c.back);
                }
            }
        }
    }
    for (std::uint32_t at = end; at > start;) {
        const std::uint32_t length = arrive_length[at];
        at -= length;
        best_length[at] = static_cast<std::uint16_t>(length);
        best_back[at] = arrive_back[at + length];
    }
}

token path_token(const match_finder& finder, std::uint32_t at) {
    if (best_length[at] == 1) return {static_cast<std::uint16_t>(get_u8(finder.data, at)), 0};
    return {static_cast<std::uint16_t>(best_length[at] + match_length_bias),
            static_cast<std::uint16_t>(best_back[at] - 1)};
}

// Symbol frequencies of the path from `start` to `end`.
void count_path(const match_finder& finder, std::uint32_t start, std::uint32_t end,
                std::uint32_t* symbol_frequencies, std::uint32_t* distance_frequencies) {
    for (std::uint32_t at = start; at < end; at += best_length[at]) {
        token t = path_token(finder, at);
        ++symbol_frequencies[t.symbol];
        if (t.symbol >= first_match_symbol) ++distance_frequencies[distance_symbol(t.distance)];
    }
}

// ---- Segments -------------------------------------------------------------------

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

void put_segment(bit_writer& writer, const token* segment, std::uint32_t count, pack_report& report) {
    std::uint32_t symbol_frequencies[symbol_count] = {};
    std::uint32_t distance_frequencies[distance_count] = {};
    for (std::uint32_t k = 0; k < count; ++k) {
        ++symbol_frequencies[segment[k].symbol];
        if (segment[k].symbol >= first_match_symbol) ++distance_frequencies[distance_symbol(segment[k].distance)];
    }
    make_code(symbol_code, symbol_frequencies, symbol_count, symbol_code_limit);
    make_code(distance_code, distance_frequencies, distance_count, small_code_limit);

    put_bits(writer, count, segment_size_bits);

    if (symbol_code.is_single) {
        // The code-length code is read but unused: a single value 0. Then a
        // symbol-length count of 0 and the one symbol.
        std::uint32_t none[code_length_count] = {};
        make_code(length_code, none, code_length_count, small_code_limit);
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
        make_code(length_code, length_frequencies, code_length_count, small_code_limit);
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
    // (parse_segment's callers see to that).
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

// The path from `start` to `end` in segments of segment_symbols symbols. A
// segment that would mix distance symbol 15 with others has its bytes
// coded again with matches at most near_window bytes back, in as many
// segments as that takes.
void put_path(bit_writer& writer, const match_finder& finder, std::uint32_t start, std::uint32_t end,
              std::uint32_t segment_symbols, pack_report& report) {
    for (std::uint32_t at = start; at < end && !writer.overflow;) {
        std::uint32_t from = at;
        std::uint32_t count = 0;
        bool has_far = false, has_near = false;
        for (; count < segment_symbols && at < end; at += best_length[at]) {
            token t = path_token(finder, at);
            tokens[count++] = t;
            if (t.symbol < first_match_symbol) continue;
            if (distance_symbol(t.distance) == far_symbol) has_far = true;
            else has_near = true;
        }
        if (has_far && has_near) {
            // Only best_* from `from` to `at` change; the walk goes on at `at`.
            cheapest_path(finder, from, at, near_window);
            put_path(writer, finder, from, at, segment_symbols, report);
        } else {
            put_segment(writer, tokens, count, report);
        }
    }
}

// Prices for the first cost-driven pass: the lazy parse's symbol mix.
void price_by_lazy_parse(const match_finder& finder, std::uint32_t window) {
    std::uint32_t symbol_frequencies[symbol_count] = {};
    std::uint32_t distance_frequencies[distance_count] = {};
    for (std::uint32_t at = 0; at < finder.end;) {
        segment_parse parse = parse_segment(finder, at, max_segment_symbols, window, true);
        for (std::uint32_t k = 0; k < parse.count; ++k) {
            ++symbol_frequencies[tokens[k].symbol];
            if (tokens[k].symbol >= first_match_symbol) ++distance_frequencies[distance_symbol(tokens[k].distance)];
        }
        at = parse.next;
    }
    set_prices(symbol_frequencies, distance_frequencies);
}

void put_cost_parse(bit_writer& writer, const match_finder& finder, const pack_options& options,
                    pack_report& report) {
    price_by_lazy_parse(finder, options.window);
    for (unsigned pass = 1;; ++pass) {
        cheapest_path(finder, 0, finder.end, options.window);
        if (pass == cost_passes) break;
        std::uint32_t symbol_frequencies[symbol_count] = {};
        std::uint32_t distance_frequencies[distance_count] = {};
        count_path(finder, 0, finder.end, symbol_frequencies, distance_frequencies);
        set_prices(symbol_frequencies, distance_frequencies);
    }
    put_path(writer, finder, 0, finder.end, options.segment_symbols, report);
}

}  // namespace

std::int64_t encode_stream(byte_span data, std::uint8_t* out, std::size_t capacity,
                           const pack_options& options) {
    if (options.window < 1 || options.window > max_window) return pack_bad_options;
    if (options.segment_symbols < 1 || options.segment_symbols > max_segment_symbols) return pack_bad_options;
    if (data.size > pack_input_capacity) return pack_input_too_long;
    pack_report report;
    symbol_code_limit = options.table_codes ? literal_table_bits : max_code_length;
    small_code_limit = options.table_codes ? aux_table_bits : max_code_length;
    bit_writer writer{out, capacity, 0, 0, 0, false};
    if (data.size > 0) {
        // Everything but the last byte in segments of segment_symbols
        // symbols; the last byte alone in the final segment.
        std::uint32_t end = static_cast<std::uint32_t>(data.size - 1);
        match_finder finder = make_finder(data, end);
        if (options.find_matches && options.cost_parse) {
            put_cost_parse(writer, finder, options, report);
        } else {
            for (std::uint32_t at = 0; at < end && !writer.overflow;) {
                segment_parse parse =
                    parse_segment(finder, at, options.segment_symbols, options.window, options.find_matches);
                if (parse.has_far && parse.has_near)
                    parse = parse_segment(finder, at, options.segment_symbols, near_window, options.find_matches);
                put_segment(writer, tokens, parse.count, report);
                at = parse.next;
            }
        }
        token last{static_cast<std::uint16_t>(get_u8(data, end)), 0};
        put_segment(writer, &last, 1, report);
        flush_bits(writer);
    }
    if (writer.overflow) return pack_no_room;
    if (options.report != nullptr) *options.report = report;
    return static_cast<std::int64_t>(writer.used);
}

std::int64_t encode_block(byte_span data, std::uint8_t* out, std::size_t capacity,
                          const pack_options& options) {
    if (capacity < static_cast<std::size_t>(header_size)) return pack_no_room;
    std::int64_t length = encode_stream(data, out + header_size, capacity - header_size, options);
    if (length < 0) return length;
    if (length > max_stream_length) return pack_stream_too_long;
    std::size_t size = static_cast<std::size_t>(length) + header_size;
    for (int k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(length) >> (8 * k));
    while (size % 4 != 0) {
        if (size >= capacity) return pack_no_room;
        out[size++] = 0;
    }
    return static_cast<std::int64_t>(size);
}
