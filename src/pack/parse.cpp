#include "pack/parse.h"

#include <cmath>
#include <limits>

#include "pack/binary_trees.h"
#include "pack/hash_chains.h"
#include "pack/symbols.h"

// The match finders' buffers (hash_chains.h, binary_trees.h).
std::int32_t chain_earlier[pack_input_capacity];
std::int32_t chain_newest[std::size_t{1} << hash_bits];
std::int32_t tree_root[std::size_t{1} << hash_bits];
std::uint32_t nearest3[std::size_t{2} << nearest3_bits];
std::uint32_t nearest3_earlier[tree_slots];
std::int32_t tree_child[2 * tree_slots];
candidate candidates[longest_match + 1];

namespace {

// The parses' symbols of one segment, for put_segment.
token tokens[max_segment_symbols];

// ---- Lazy parse ----------------------------------------------------------------

// A match shorter than lazy_below is dropped for a literal when the next
// position has a longer one.
constexpr std::uint32_t lazy_below = 32;

struct segment_parse {
    std::uint32_t count = 0;  // tokens of the segment in `tokens`
    std::uint32_t next = 0;   // offset after the last byte covered
    bool has_far = false;     // a match with distance symbol 15
    bool has_near = false;    // a match with distance symbol 0 to 14
};

// Up to `count` symbols from `at` into `tokens`, matches at most `window`
// bytes back and not past `end`.
segment_parse lazy_segment(byte_span data, std::uint32_t end, std::uint32_t at, std::uint32_t count,
                           std::uint32_t window, bool find_matches) {
    segment_parse parse;
    match ahead;
    bool have_ahead = false;
    while (parse.count < count && at < end) {
        match here = have_ahead ? ahead : (find_matches ? find_match(data, end, at, window) : match{});
        have_ahead = false;
        if (here.length > 0 && here.length < lazy_below) {
            ahead = find_match(data, end, at + 1, window);
            have_ahead = true;
            if (ahead.length > here.length) here = match{};
        }
        if (here.length == 0) {
            tokens[parse.count++] = {static_cast<std::uint16_t>(get_u8(data, at)), 0};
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
// give (the longest match at each position first, then its own), so each
// pass prices by a parse closer to the final one. Costs are in 1/16 bit,
// plus one unit per symbol: among parses of (nearly) the same size the one
// with fewer symbols wins, and it also decodes faster.
//
// The matches are found once (binary_trees.h) and kept in a cache, in
// position order, for all passes. A match of nice_length or more is taken
// as found (when it is near, see put_path): the positions inside it go
// into the trees without a search for their matches, so they may only be reached by literals (on flat art the
// search at every position inside long matches was most of the time), and
// a tree walk stops at such a match. When the cache fills, the stretch ends
// there and the next one goes on with the same trees; each stretch is
// written (put_path) before the next fills the cache, so a segment also
// ends where a stretch does.
//
// The shortest path is found forwards over the cache: best_cost[i] is the
// cheapest coding of the bytes from the start of the stretch to i,
// arrival[i] the last symbol of it: where it starts (the low 16 bits of that
// position; a symbol is at most 256 bytes long, so i less those bits,
// modulo 2^16, is its length) | bytes back << 16 (0: a literal). All the
// lengths of a match at one position arrive by the same word, which the
// offers then store without working out a word a length. Going back from
// the end along those symbols leaves each symbol of the path in best_length
// and best_back at the position where it starts, so that a walk forward from
// the start gives the symbols in order, without storing them.
//
// best_cost holds each cost less 2^31, as a signed number: the costs keep
// their order (none reaches 2^32: a symbol, a byte or more, is priced some
// tens of bits, and the input is at most 2^20 bytes), and the build's vectors (SSE2)
// compare signed 32-bit numbers only, where an unsigned comparison took two
// subtractions and a copy more for each four lengths a match offers.

constexpr std::uint32_t cost_unit = 16;      // one bit
constexpr std::uint32_t symbol_penalty = 1;  // per symbol
// Passes over the cached matches of the whole stretch, the first priced by
// the longest matches, each next one by the path before it. Where segments
// end by cost, each segment then has one more at its own prices
// (price_by_segment), which took the place of the third pass over the
// stretch: the same time, 0.1 to 0.3 % smaller pictures.
constexpr unsigned cost_passes = 3;
constexpr unsigned cost_passes_before_segments = 2;
// A stretch shorter than this has its three passes over the whole stretch
// and no pass a segment: on the samples (576 to 12,832 bytes) the pass a
// segment made no block smaller, and it costs a price code of 510 symbols
// and a pass for each segment (ROOM.PAK#8 and RINGS.TIM 1.2 and 1.1 times
// their time for it).
constexpr std::uint32_t segment_pass_from = 16384;

std::int32_t best_cost[pack_input_capacity + 1];
constexpr std::int32_t cost_zero = std::numeric_limits<std::int32_t>::min();  // a cost of 0
constexpr std::int32_t unreached = std::numeric_limits<std::int32_t>::max();
inline std::int32_t add_cost(std::int32_t cost, std::uint32_t price) { return cost + static_cast<std::int32_t>(price); }
std::uint16_t best_length[pack_input_capacity];
std::uint16_t best_back[pack_input_capacity];

// The match cache: for each position of the stretch, how many matches it
// has, and the matches one after another (length << 16 | bytes back).
constexpr std::size_t cache_capacity = std::size_t{1} << 20;
std::uint8_t cached_count[pack_input_capacity];
std::uint32_t cached_matches[cache_capacity];

// Price of every literal/length symbol and every distance symbol (with its
// extra bits), in cost units.
std::uint32_t symbol_cost[symbol_count];
std::uint32_t distance_cost[distance_count];

// A symbol's code length also costs bits in the segment header, shared by
// its uses: a symbol used f times is priced named_symbol_bits / (f + 1)
// more, so that a pass leans to symbols already in use. 2 bits took 4 bytes
// off the blocks of 576 to 12,308 bytes and 184 off random data's (whose
// segments then name fewer match lengths); 0 to 12 bytes either way on the
// larger sets, and 4, 8 and 16 bits no better. Where the prices are those
// of one segment's header (each segment's own pass, and a stretch below
// segment_pass_from whose path has few symbols: one segment or a few), the
// share is instead what naming that symbol costs in that header
// (header_naming_bits): a length among used ones is cheap, one inside a
// long zero run costs the run split in two.
constexpr std::uint32_t named_symbol_bits = 2;

// Code lengths of a symbol mix: every symbol counts, the unseen ones as if
// they were rare, so that a pass may still choose them at a fair price.
// With every symbol counted, Huffman's code is longer than 12 bits on most
// inputs; the quick lengths fit it to the limit in a few steps, where
// package-merge over 510 symbols took about 30 us a pass (most of a
// 1,568-byte input's time). Their prices differ a little from the exact
// ones: text 260 bytes smaller, steps8 156, random data 36 larger.
// `naming`, where not null, is each symbol's header share in bits.
void price_code(const std::uint32_t* frequencies, std::size_t count, unsigned limit, const std::uint32_t* naming,
                std::uint32_t* cost) {
    std::uint32_t weights[symbol_count];
    std::uint8_t lengths[symbol_count];
    for (std::size_t s = 0; s < count; ++s) weights[s] = frequencies[s] * 16 + 1;
    quick_limited_lengths(weights, count, limit, lengths);
    // Every symbol's price as if unseen (its share whole), in a loop the
    // compiler does several symbols at a time; then the seen ones (a few
    // dozen of the 510 on a short input), whose share is divided.
    for (std::size_t s = 0; s < count; ++s)
        cost[s] = lengths[s] * cost_unit + symbol_penalty +
                  (naming != nullptr ? naming[s] : named_symbol_bits) * cost_unit;
    for (std::size_t s = 0; s < count; ++s) {
        const std::uint32_t f = frequencies[s];
        if (f == 0) continue;
        const std::uint32_t share = (naming != nullptr ? naming[s] : named_symbol_bits) * cost_unit;
        cost[s] = lengths[s] * cost_unit + symbol_penalty + share / (f + 1);
    }
}

// The prices of the symbols with these counts; `one_header`: the counts are
// those of one segment (or a few), priced by what their header spends.
void set_prices(const symbol_counts& counts, const code_limits& limits, bool one_header) {
    std::uint32_t symbol_naming[symbol_count];
    std::uint32_t distance_naming[distance_count];
    if (one_header) header_naming_bits(counts, limits, symbol_naming, distance_naming);
    price_code(counts.symbols, symbol_count, limits.symbol, one_header ? symbol_naming : nullptr, symbol_cost);
    price_code(counts.distances, distance_count, limits.small, one_header ? distance_naming : nullptr,
               distance_cost);
    for (std::uint32_t p = 2; p < distance_count; ++p) distance_cost[p] += (p - 1) * cost_unit;
}

// Whether a stretch's path (its longest matches, for the first pass) has
// no more symbols than the alphabet: most symbols then occur once or not at
// all and the header is as large as their codes, so the passes are priced
// by it. On longer paths it made no block smaller (PACKED.TIM, 4,126
// symbols, the same 5,048 bytes) and its prices, which move with every
// count, let fewer passes find their path already there (PACKED.TIM ran
// the third pass it skipped: 1.1 to 1.2 times its time).
bool few_symbols(const symbol_counts& counts) {
    std::uint32_t total = 0;
    for (const std::uint32_t f : counts.symbols) total += f;
    return total <= symbol_count;
}

// A match of at least this many bytes that reaches the end is taken as
// found, as one of nice_length is (fill_cache).
constexpr std::uint32_t end_skip_length = 64;

// After quiet_run positions in a row without a match, the next quiet_span
// positions do not look for matches of three bytes (tree_matches with
// `three` false: they still go into the table, for the positions after
// them), until a match turns up: random bytes have a match of three bytes
// every 600 positions or so and one of four about never, and those few
// matches cost their passes more than they saved (random-128KiB 48 bytes
// smaller without them, its later passes skipped). No input of the bench's
// has such a run but random data.
constexpr std::uint32_t quiet_run = 256;
constexpr std::uint32_t quiet_span = 4096;

// Finds the matches of the positions from `start` on (at most `window`
// back, not past `end`) into the cache, until `end` or until the cache
// might not hold one more position's. Returns where it stopped.
std::uint32_t fill_cache(byte_span data, std::uint32_t start, std::uint32_t end, std::uint32_t window) {
    std::size_t used = 0;
    std::uint32_t at = start;
    std::uint32_t quiet = 0;           // positions in a row without a match
    std::uint32_t quiet_until = start;  // up to here, the trees alone
    while (at < end && used + longest_match <= cache_capacity) {
        const std::uint32_t count = tree_matches(data, at, end, window, true, at >= quiet_until);
        if (count > 0) {
            quiet = 0;
            quiet_until = at + 1;
        } else if (at >= quiet_until && ++quiet == quiet_run) {
            quiet = 0;
            quiet_until = at + 1 + quiet_span;
        }
        cached_count[at] = static_cast<std::uint8_t>(count);
        for (std::uint32_t k = 0; k < count; ++k)
            cached_matches[used++] = candidates[k].length << 16 | candidates[k].back;
        const std::uint32_t longest = count > 0 ? candidates[count - 1].length : 0;
        ++at;
        // A match of end_skip_length or more that reaches the end is as
        // long as a match there can be, and the positions inside it would
        // each find the same one, a byte shorter: they are not searched
        // either (a 576-byte input spent
        // most of its search and its passes there). Inside a far match the
        // positions are searched all the same: a segment that cannot keep
        // it is coded again by the near matches of the cache, and those
        // positions need theirs.
        if ((longest < nice_length && (longest < end_skip_length || at - 1 + longest < end)) ||
            candidates[count - 1].back > near_window)
            continue;
        for (const std::uint32_t stop = at - 1 + longest; at < stop; ++at) {
            tree_matches(data, at, end, window, false);
            cached_count[at] = 0;
        }
    }
    return at;
}

// The symbol frequencies of the longest cached match at each position, for
// the first pass's prices.
void count_longest_matches(byte_span data, std::uint32_t start, std::uint32_t end, symbol_counts& counts) {
    std::size_t next = 0;
    for (std::uint32_t at = start, resume = start; at < end; ++at) {
        const std::uint32_t count = cached_count[at];
        next += count;
        if (at < resume) continue;
        if (count == 0) {
            ++counts.symbols[get_u8(data, at)];
            resume = at + 1;
            continue;
        }
        const std::uint32_t m = cached_matches[next - 1];
        const std::uint32_t length = std::min(m >> 16, end - at);
        if (length < min_match) {
            ++counts.symbols[get_u8(data, at)];
            resume = at + 1;
            continue;
        }
        count_token(counts, {static_cast<std::uint16_t>(length + match_length_bias),
                             static_cast<std::uint16_t>((m & 0xFFFF) - 1)});
        resume = at + length;
    }
}

// The cheapest coding of the bytes from `start` to `end` by the cached
// matches, into best_*: forwards, the cheapest way to reach each position
// and the symbol it arrives by, then back from `end` along those symbols.
std::uint32_t arrival[pack_input_capacity + 1];
static_assert(longest_match < 0x10000, "a symbol's length is its arrival less its start, modulo 2^16");
inline std::uint32_t arrival_tag(std::uint32_t from, std::uint32_t back) { return back << 16 | (from & 0xFFFF); }

// What the path in best_* was last made from by find_path: its bytes,
// window and prices. A pass over the same bytes at the same window and
// prices finds the same path again.
struct pass_record {
    bool made;
    std::uint32_t start, end, window;
    std::uint32_t symbol_cost[symbol_count];
    std::uint32_t distance_cost[distance_count];
};
pass_record last_pass;
// Passes run and skipped in this stream, for its report.
std::uint32_t passes_run, passes_skipped;

// Offers the lengths `length` to `longest` of a match `back` bytes back at
// `at` (its distance priced into `distance_price`, the cost so far
// included) to the positions they reach. One step per length, without a
// branch, so that the compiler does several lengths at a time: a long
// match offers up to 254 of them, and on flat art these steps were most of
// the parse.
inline void offer_lengths(std::uint32_t at, std::uint32_t length, std::uint32_t longest, std::uint32_t back,
                          std::int32_t distance_price) {
    std::int32_t* const cost = best_cost + at;
    std::uint32_t* const arrive = arrival + at;
    const std::uint32_t* const length_cost = symbol_cost + match_length_bias;
    const std::uint32_t tag = arrival_tag(at, back);
    for (; length <= longest; ++length) {
        const std::int32_t price = add_cost(distance_price, length_cost[length]);
        const bool better = price < cost[length];
        cost[length] = better ? price : cost[length];
        arrive[length] = better ? tag : arrive[length];
    }
}

void cheapest_path(byte_span data, std::uint32_t start, std::uint32_t end, std::size_t first_match,
                   std::uint32_t window) {
    const std::uint8_t* input = data.data;
    last_pass.made = false;
    ++passes_run;
    best_cost[start] = cost_zero;
    for (std::uint32_t at = start + 1; at <= end; ++at) best_cost[at] = unreached;
    std::size_t next = first_match;
    for (std::uint32_t at = start; at < end; ++at) {
        const std::int32_t here = best_cost[at];
        const std::int32_t literal = add_cost(here, symbol_cost[input[at]]);
        if (literal < best_cost[at + 1]) {
            best_cost[at + 1] = literal;
            arrival[at + 1] = arrival_tag(at, 0);
        }
        const std::uint32_t count = cached_count[at];
        std::uint32_t length = min_match;
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t m = cached_matches[next + k];
            const std::uint32_t back = m & 0xFFFF;
            if (back > window) break;  // the matches after it are farther still
            const std::uint32_t longest = std::min(m >> 16, end - at);
            offer_lengths(at, length, longest, back, add_cost(here, distance_cost[distance_symbol(back - 1)]));
            length = std::max(length, longest + 1);
        }
        next += count;
    }
    for (std::uint32_t at = end; at > start;) {
        const std::uint32_t arrived = arrival[at];
        const std::uint32_t length = (at - arrived) & 0xFFFF;
        at -= length;
        best_length[at] = static_cast<std::uint16_t>(length);
        best_back[at] = static_cast<std::uint16_t>(arrived >> 16);
    }
}

// The symbol of the path that starts at `at`.
token path_token(byte_span data, std::uint32_t at) {
    if (best_length[at] == 1) return {static_cast<std::uint16_t>(get_u8(data, at)), 0};
    return {static_cast<std::uint16_t>(best_length[at] + match_length_bias),
            static_cast<std::uint16_t>(best_back[at] - 1)};
}

// Whether the path from `start` to `end` is literals alone and no cached
// match (at most `window` back) is cheaper at the current prices than the
// literals it covers, at any of its lengths: then no path with a match
// costs as little as the literals do, and cheapest_path would find the
// literals again. On random data the passes found nothing else, and the
// few cached matches are all that is looked at; elsewhere the first match
// that pays ends the test.
bool literals_stay(byte_span data, std::uint32_t start, std::uint32_t end, std::size_t first_match,
                   std::uint32_t window) {
    const std::uint8_t* input = data.data;
    for (std::uint32_t at = start; at < end; ++at)
        if (best_length[at] != 1) return false;
    std::size_t next = first_match;
    for (std::uint32_t at = start; at < end; ++at) {
        const std::uint32_t count = cached_count[at];
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::uint32_t m = cached_matches[next + k];
            const std::uint32_t back = m & 0xFFFF;
            if (back > window) break;
            const std::uint32_t longest = std::min(m >> 16, end - at);
            const std::uint32_t distance_price = distance_cost[distance_symbol(back - 1)];
            std::uint32_t literals = 0;
            for (std::uint32_t length = 1; length <= longest; ++length) {
                literals += symbol_cost[input[at + length - 1]];
                if (length >= min_match && distance_price + symbol_cost[length + match_length_bias] <= literals)
                    return false;
            }
        }
        next += count;
    }
    return true;
}

// The path in best_* from `start` to `end` is the cheapest at the current
// prices and `window`.
void remember_pass(std::uint32_t start, std::uint32_t end, std::uint32_t window) {
    last_pass.made = true;
    last_pass.start = start;
    last_pass.end = end;
    last_pass.window = window;
    std::copy(symbol_cost, symbol_cost + symbol_count, last_pass.symbol_cost);
    std::copy(distance_cost, distance_cost + distance_count, last_pass.distance_cost);
}

// The cheapest path from `start` to `end` at the current prices, as
// cheapest_path makes it, but not made again where it is already there:
// the last one was made over the same bytes at the same window and
// prices (a short input's one segment is priced by the path before it,
// which the pass before found again), or the path is literals alone and
// stays so (literals_stay). Returns whether a pass was run.
bool find_path(byte_span data, std::uint32_t start, std::uint32_t end, std::size_t first_match,
               std::uint32_t window, bool skip_repeated) {
    if (!skip_repeated) {
        cheapest_path(data, start, end, first_match, window);
        return true;
    }
    const bool same = last_pass.made && last_pass.start == start && last_pass.end == end &&
                      last_pass.window == window &&
                      std::equal(symbol_cost, symbol_cost + symbol_count, last_pass.symbol_cost) &&
                      std::equal(distance_cost, distance_cost + distance_count, last_pass.distance_cost);
    if (same || literals_stay(data, start, end, first_match, window)) {
        ++passes_skipped;
        remember_pass(start, end, window);
        return false;
    }
    cheapest_path(data, start, end, first_match, window);
    remember_pass(start, end, window);
    return true;
}

// Symbol frequencies of the path from `start` to `end`.
void count_path(byte_span data, std::uint32_t start, std::uint32_t end, symbol_counts& counts) {
    for (std::uint32_t at = start; at < end; at += best_length[at]) count_token(counts, path_token(data, at));
}

// The matches cached from `start` on begin this far into cached_matches,
// for a cache filled from `cache_start`.
std::size_t cache_offset(std::uint32_t cache_start, std::uint32_t start) {
    std::size_t offset = 0;
    for (std::uint32_t at = cache_start; at < start; ++at) offset += cached_count[at];
    return offset;
}

// The path from `start` to `end`, cached from `cache_start` on, in segments
// of segment_symbols symbols. A segment that would mix distance symbol 15
// with others has its bytes coded again by the same cached matches, less
// those more than near_window bytes back (the matches nearer than a far one
// are all in the cache: only lengths that no near match reaches are lost),
// at the same prices, in as many segments as that takes.
void put_fixed_segments(bit_writer& writer, byte_span data, std::uint32_t cache_start, std::uint32_t start,
                        std::uint32_t end, std::uint32_t segment_symbols, const code_limits& limits,
                        pack_report& report) {
    for (std::uint32_t at = start; at < end && !writer.overflow;) {
        std::uint32_t from = at;
        std::uint32_t count = 0;
        bool has_far = false, has_near = false;
        for (; count < segment_symbols && at < end; at += best_length[at]) {
            token t = path_token(data, at);
            tokens[count++] = t;
            if (t.symbol < first_match_symbol) continue;
            if (distance_symbol(t.distance) == far_symbol) has_far = true;
            else has_near = true;
        }
        if (has_far && has_near) {
            // Only best_* from `from` to `at` change; the walk goes on at `at`.
            cheapest_path(data, from, at, cache_offset(cache_start, from), near_window);
            put_fixed_segments(writer, data, cache_start, from, at, segment_symbols, limits, report);
        } else {
            put_segment(writer, tokens, count, limits, at == data.size, report);
        }
    }
}

// ---- Segments ended by cost -------------------------------------------------------
//
// Each segment brings codes of its own, made for its symbols, at the price
// of a header (about 30 to 200 bytes). No one segment size suits every
// input: a picture whose halves differ codes smaller in short segments,
// text and random bytes in long ones. So the path is cut into chunks of
// chunk_symbols symbols (more on a long stretch, so that there are at most
// chunk_capacity of them), the symbol counts before each chunk kept, and
// the chunks of a piece of at most segment_symbols symbols are split in
// two where the two halves, each with its own codes and header
// (estimate_segment_bits), take fewer bits than the whole; each half is
// split again the same way, until no split pays.

constexpr std::uint32_t chunk_symbols = 512;
constexpr std::size_t chunk_capacity = 1024;

// Symbol counts of the path before chunk k, the byte where chunk k starts
// and the symbols before it.
symbol_counts chunk_counts[chunk_capacity + 1];
std::uint32_t chunk_at[chunk_capacity + 1];
std::uint32_t chunk_first[chunk_capacity + 1];
// The chosen segments' last chunks (one past), in order.
std::uint32_t segment_ends[chunk_capacity];
std::size_t segment_end_count;

// Symbols a chunk of the path from `start` to `end` holds.
std::uint32_t chunk_for(std::uint32_t start, std::uint32_t end) {
    return std::max<std::uint32_t>(chunk_symbols,
                                   static_cast<std::uint32_t>((end - start + chunk_capacity - 1) / chunk_capacity));
}

// Whether the path from `start` to `end` is written in segments ended by
// cost (else fixed ones).
bool ends_by_cost(std::uint32_t start, std::uint32_t end, const pack_options& options) {
    return options.segments_by_cost && chunk_for(start, end) <= options.segment_symbols;
}

// The estimates already made of the path's chunk ranges, where it has at
// most remembered_chunks chunks: splitting the halves again tries ranges
// the split before tried (a 4,640-byte input made 18 estimates where 13
// ranges were asked for). range_path numbers the paths cut into chunks
// (cut_chunks), so that an estimate of another path, or of other limits,
// never counts.
constexpr std::size_t remembered_chunks = 32;
struct remembered_range {
    std::uint64_t bits;
    std::uint32_t path;  // range_path when made; 0: never
};
remembered_range remembered[remembered_chunks][remembered_chunks + 1];
std::uint32_t range_path = 0;

// Cuts the path from `start` to `end` into chunks of `chunk` symbols (the
// last one shorter); returns how many.
std::size_t cut_chunks(byte_span data, std::uint32_t start, std::uint32_t end, std::uint32_t chunk) {
    // A new path: no estimate made before counts for it (after 2^32 paths
    // the numbers start again, with every one forgotten).
    if (++range_path == 0) {
        for (auto& row : remembered)
            for (remembered_range& r : row) r.path = 0;
        range_path = 1;
    }
    symbol_counts running{};
    std::size_t k = 0;
    std::uint32_t symbols = 0;
    for (std::uint32_t at = start; at < end; at += best_length[at], ++symbols) {
        if (symbols % chunk == 0) {
            chunk_counts[k] = running;
            chunk_at[k] = at;
            chunk_first[k] = symbols;
            ++k;
        }
        count_token(running, path_token(data, at));
    }
    chunk_counts[k] = running;
    chunk_at[k] = end;
    chunk_first[k] = symbols;
    return k;
}

// The estimated bits of chunks `first` to `last` (one past) as one segment.
std::uint64_t chunk_range_bits(std::size_t first, std::size_t last, const code_limits& limits) {
    remembered_range* known = last <= remembered_chunks ? &remembered[first][last] : nullptr;
    if (known != nullptr && known->path == range_path) return known->bits;
    symbol_counts counts;
    for (std::size_t s = 0; s < symbol_count; ++s)
        counts.symbols[s] = chunk_counts[last].symbols[s] - chunk_counts[first].symbols[s];
    for (std::size_t p = 0; p < distance_count; ++p)
        counts.distances[p] = chunk_counts[last].distances[p] - chunk_counts[first].distances[p];
    const std::uint64_t bits = estimate_segment_bits(counts, limits);
    if (known != nullptr) *known = {bits, range_path};
    return bits;
}

// Chunks `first` to `last` as one segment, or split in two where that pays
// (each half split again); `bits` is their estimate as one segment.
// The cuts tried: at most split_steps evenly spaced ones, then the chunks
// around the best of them one by one (on a piece of 128 chunks, 22 tries
// instead of 127).
constexpr std::size_t split_steps = 16;

void split_by_cost(std::size_t first, std::size_t last, std::uint64_t bits, const code_limits& limits) {
    std::uint64_t best = bits;
    std::size_t best_cut = 0;
    std::uint64_t best_left = 0, best_right = 0;
    auto try_cut = [&](std::size_t cut) {
        const std::uint64_t left = chunk_range_bits(first, cut, limits);
        if (left >= best) return;
        const std::uint64_t right = chunk_range_bits(cut, last, limits);
        if (left + right < best) {
            best = left + right;
            best_cut = cut;
            best_left = left;
            best_right = right;
        }
    };
    const std::size_t step = std::max<std::size_t>(1, (last - first) / split_steps);
    for (std::size_t cut = first + step; cut < last; cut += step) try_cut(cut);
    if (step > 1 && best_cut != 0) {
        const std::size_t middle = best_cut;
        for (std::size_t cut = std::max(first + 1, middle - step + 1); cut < std::min(last, middle + step); ++cut)
            if (cut != middle) try_cut(cut);
    }
    if (best_cut == 0) {
        segment_ends[segment_end_count++] = static_cast<std::uint32_t>(last);
        return;
    }
    split_by_cost(first, best_cut, best_left, limits);
    split_by_cost(best_cut, last, best_right, limits);
}

// A cut between chunks may lie up to a chunk from where the statistics
// change; each cut is then moved by steps of cut_step symbols within the
// chunks on either side of it, to where the two segments' estimates add up
// to the fewest bits. segment_to[k] receives the byte where segment k ends.
constexpr std::uint32_t cut_step = 32;
constexpr std::size_t longest_chunk = (pack_input_capacity + chunk_capacity - 1) / chunk_capacity;  // 1,024
std::uint32_t segment_to[chunk_capacity];
token cut_tokens[2 * longest_chunk];
std::uint32_t cut_at[2 * longest_chunk + 1];

void counts_between(std::size_t first, std::size_t last, symbol_counts& counts) {
    for (std::size_t s = 0; s < symbol_count; ++s)
        counts.symbols[s] = chunk_counts[last].symbols[s] - chunk_counts[first].symbols[s];
    for (std::size_t p = 0; p < distance_count; ++p)
        counts.distances[p] = chunk_counts[last].distances[p] - chunk_counts[first].distances[p];
}

// The estimate by which a cut is moved: what an ideal code would spend on
// the symbols (f log2(n / f) bits for a symbol used f times of n) and 4
// bits of header for each symbol used. Unlike estimate_segment_bits it
// follows symbols moved in and out one at a time.
struct entropy_tally {
    symbol_counts counts;
    std::uint32_t symbols;
    std::uint32_t matches;
    double symbol_sum;    // the sum of f log2 f over the literal/length symbols
    double distance_sum;  // the same over the distance symbols
    std::uint32_t used;
};

// f log2 f, from a table for the counts most symbols have.
constexpr std::uint32_t f_log_f_table_size = 4096;
double f_log_f_table[f_log_f_table_size];
bool f_log_f_ready = false;

double f_log_f(std::uint32_t f) {
    if (f < f_log_f_table_size) return f_log_f_table[f];
    return f * std::log2(static_cast<double>(f));
}

void make_tally(entropy_tally& t, const symbol_counts& counts) {
    if (!f_log_f_ready) {
        f_log_f_table[0] = 0;
        for (std::uint32_t f = 1; f < f_log_f_table_size; ++f) f_log_f_table[f] = f * std::log2(static_cast<double>(f));
        f_log_f_ready = true;
    }
    t.counts = counts;
    t.symbols = t.matches = t.used = 0;
    t.symbol_sum = t.distance_sum = 0;
    // An unused symbol adds nothing (f log2 f is 0 at 0, and adding 0 leaves
    // a sum as it is): only the used ones go into the sums, each sum a chain
    // of additions that waited on the next.
    for (std::size_t s = 0; s < symbol_count; ++s) {
        const std::uint32_t f = counts.symbols[s];
        if (f == 0) continue;
        t.symbols += f;
        t.symbol_sum += f_log_f(f);
        ++t.used;
    }
    for (std::size_t p = 0; p < distance_count; ++p) {
        const std::uint32_t f = counts.distances[p];
        if (f == 0) continue;
        t.matches += f;
        t.distance_sum += f_log_f(f);
        ++t.used;
    }
}

// One count of `f` moves by `step` (1 or -1).
inline void tally_one(std::uint32_t& f, int step, double& sum, std::uint32_t& used) {
    sum -= f_log_f(f);
    used -= f != 0;
    f = static_cast<std::uint32_t>(static_cast<int>(f) + step);
    sum += f_log_f(f);
    used += f != 0;
}

inline void tally_token(entropy_tally& t, const token& k, int step) {
    tally_one(t.counts.symbols[k.symbol], step, t.symbol_sum, t.used);
    t.symbols = static_cast<std::uint32_t>(static_cast<int>(t.symbols) + step);
    if (k.symbol < first_match_symbol) return;
    tally_one(t.counts.distances[distance_symbol(k.distance)], step, t.distance_sum, t.used);
    t.matches = static_cast<std::uint32_t>(static_cast<int>(t.matches) + step);
}

double tally_bits(const entropy_tally& t) {
    constexpr double header_bits_per_symbol = 4;
    return f_log_f(t.symbols) - t.symbol_sum + f_log_f(t.matches) - t.distance_sum + header_bits_per_symbol * t.used;
}

void move_cuts(byte_span data, const pack_options& options) {
    segment_to[segment_end_count - 1] = chunk_at[segment_ends[segment_end_count - 1]];
    if (segment_end_count == 1) return;  // no cut to move (nor tallies to make)
    // The segment left of the cut, from its start (where the cut before it
    // was moved to) to its chunk end, and its symbols.
    symbol_counts counts;
    counts_between(0, segment_ends[0], counts);
    static entropy_tally left, right, l, r;
    make_tally(left, counts);
    for (std::size_t k = 0; k + 1 < segment_end_count; ++k) {
        const std::size_t cut = segment_ends[k], right_last = segment_ends[k + 1];
        counts_between(cut, right_last, counts);
        make_tally(right, counts);
        // The symbols of the chunks on both sides of the cut, with their
        // bytes: cut_tokens[behind] is the first symbol after the cut.
        std::uint32_t n = 0;
        for (std::uint32_t at = chunk_at[cut - 1]; at < chunk_at[cut + 1]; at += best_length[at], ++n) {
            cut_at[n] = at;
            cut_tokens[n] = path_token(data, at);
        }
        cut_at[n] = chunk_at[cut + 1];
        const std::uint32_t behind = chunk_first[cut] - chunk_first[cut - 1];
        double best = tally_bits(left) + tally_bits(right);
        std::uint32_t best_cut = behind;
        // Back: the last symbols of the left segment go right; at least one
        // stays.
        l = left;
        r = right;
        for (std::uint32_t moved = cut_step; moved <= behind && moved < left.symbols; moved += cut_step) {
            if (right.symbols + moved > options.segment_symbols) break;
            for (std::uint32_t i = behind - moved; i < behind - moved + cut_step; ++i) {
                tally_token(l, cut_tokens[i], -1);
                tally_token(r, cut_tokens[i], 1);
            }
            const double bits = tally_bits(l) + tally_bits(r);
            if (bits < best) best = bits, best_cut = behind - moved;
        }
        // On: the first symbols of the right segment go left; at least one
        // stays.
        l = left;
        r = right;
        for (std::uint32_t moved = cut_step; behind + moved < n && moved < right.symbols; moved += cut_step) {
            if (left.symbols + moved > options.segment_symbols) break;
            for (std::uint32_t i = behind + moved - cut_step; i < behind + moved; ++i) {
                tally_token(l, cut_tokens[i], 1);
                tally_token(r, cut_tokens[i], -1);
            }
            const double bits = tally_bits(l) + tally_bits(r);
            if (bits < best) best = bits, best_cut = behind + moved;
        }
        segment_to[k] = cut_at[best_cut];
        // The right segment, as moved, is the next cut's left one.
        for (std::uint32_t i = std::min(best_cut, behind); i < std::max(best_cut, behind); ++i)
            tally_token(right, cut_tokens[i], best_cut < behind ? 1 : -1);
        left = right;
    }
}

// The extra bits of the distances of the path from `start` to `end`.
std::uint64_t path_extra_bits(std::uint32_t start, std::uint32_t end) {
    std::uint64_t bits = 0;
    for (std::uint32_t at = start; at < end; at += best_length[at]) {
        if (best_length[at] == 1) continue;
        const std::uint32_t p = distance_symbol(best_back[at] - 1u);
        bits += p >= 2 ? p - 1 : 0;
    }
    return bits;
}

bool mixes_far_and_near(const symbol_counts& counts) {
    if (counts.distances[far_symbol] == 0) return false;
    for (std::uint32_t p = 0; p < far_symbol; ++p)
        if (counts.distances[p] != 0) return true;
    return false;
}

// The last pass, once a segment's ends are chosen: the bytes from `start`
// to `end` (their matches from `first_match` on in the cache) coded again
// at the prices of the segment's own symbols, the codes it will be sent
// with, instead of the whole stretch's. The new path is kept where its
// estimate (estimate_segment_bits and the extra bits) is smaller, it fits
// the segment and it mixes no far with near matches where the old one did
// not; else the old path is put back from `tokens`. Where the old path
// mixes them, the new one is made without far matches, and kept where it
// fits.
void price_by_segment(byte_span data, std::uint32_t start, std::uint32_t end, std::size_t first_match,
                      const pack_options& options, const code_limits& limits) {
    symbol_counts counts{};
    std::uint32_t count = 0;
    for (std::uint32_t at = start; at < end; at += best_length[at]) {
        tokens[count] = path_token(data, at);
        count_token(counts, tokens[count++]);
    }
    const std::uint64_t old_bits = estimate_segment_bits(counts, limits) + path_extra_bits(start, end);
    const bool old_mixes = mixes_far_and_near(counts);
    // A path that mixes far and near matches would be coded again without
    // the far ones (put_fixed_segments): this pass does that at once, priced
    // by the old path's symbols less its far distances, which the new path
    // cannot have (priced with them, gradient16 52 bytes larger, photo16
    // 36, text 16).
    if (old_mixes) counts.distances[far_symbol] = 0;
    set_prices(counts, limits, true);
    // The same path again (find_path) is the old path: kept as it is.
    if (!find_path(data, start, end, first_match, old_mixes ? near_window : options.window,
                   options.skip_repeated_passes))
        return;
    symbol_counts new_counts{};
    std::uint32_t new_count = 0;
    for (std::uint32_t at = start; at < end; at += best_length[at], ++new_count)
        count_token(new_counts, path_token(data, at));
    const bool keep = new_count <= options.segment_symbols &&
                      (old_mixes || (!mixes_far_and_near(new_counts) &&
                                     estimate_segment_bits(new_counts, limits) + path_extra_bits(start, end) < old_bits));
    if (keep) return;
    last_pass.made = false;  // best_* is the old path again
    std::uint32_t at = start;
    for (std::uint32_t k = 0; k < count; ++k) {
        const token& t = tokens[k];
        if (t.symbol < first_match_symbol) {
            best_length[at] = 1;
            at += 1;
            continue;
        }
        best_length[at] = static_cast<std::uint16_t>(t.symbol - match_length_bias);
        best_back[at] = static_cast<std::uint16_t>(t.distance + 1);
        at += best_length[at];
    }
}

// The path from `start` to `end`, cached from `cache_start` on, in
// segments ended by cost of at most segment_symbols symbols, each with a
// last pass at its own prices where `by_segment`; a segment that would mix
// far and near matches is coded again as in put_fixed_segments. Without
// options.segments_by_cost, or where a chunk would be longer than
// segment_symbols, fixed segments.
void put_path(bit_writer& writer, byte_span data, std::uint32_t cache_start, std::uint32_t start, std::uint32_t end,
              const pack_options& options, const code_limits& limits, pack_report& report, bool by_segment) {
    const std::uint32_t segment_symbols = options.segment_symbols;
    const std::uint32_t chunk = chunk_for(start, end);
    if (!ends_by_cost(start, end, options)) {
        put_fixed_segments(writer, data, cache_start, start, end, segment_symbols, limits, report);
        return;
    }
    const std::size_t chunks = cut_chunks(data, start, end, chunk);
    // Pieces of whole chunks of at most segment_symbols symbols, each split
    // by cost.
    segment_end_count = 0;
    for (std::size_t first = 0; first < chunks;) {
        std::size_t last = first + 1;
        while (last < chunks && chunk_first[last + 1] - chunk_first[first] <= segment_symbols) ++last;
        // A piece of one chunk has no cut to try: its estimate would go unused.
        if (last - first == 1) segment_ends[segment_end_count++] = static_cast<std::uint32_t>(last);
        else split_by_cost(first, last, chunk_range_bits(first, last, limits), limits);
        first = last;
    }
    move_cuts(data, options);
    std::uint32_t from = start;
    std::size_t cached = cache_offset(cache_start, start);
    for (std::size_t k = 0; k < segment_end_count && !writer.overflow; ++k) {
        const std::uint32_t to = segment_to[k];
        if (by_segment) price_by_segment(data, from, to, cached, options, limits);
        put_fixed_segments(writer, data, cache_start, from, to, segment_symbols, limits, report);
        cached += cache_offset(from, to);
        from = to;
    }
}

}  // namespace

// With options.find_matches false, literals only.
void put_lazy_parse(bit_writer& writer, byte_span data, std::uint32_t end, const pack_options& options,
                    const code_limits& limits, pack_report& report) {
    for (std::uint32_t at = 0; at < end && !writer.overflow;) {
        segment_parse parse =
            lazy_segment(data, end, at, options.segment_symbols, options.window, options.find_matches);
        if (parse.has_far && parse.has_near)
            parse = lazy_segment(data, end, at, options.segment_symbols, near_window, options.find_matches);
        put_segment(writer, tokens, parse.count, limits, parse.next == data.size, report);
        at = parse.next;
    }
}

// Stretch by stretch, as the cache holds their matches: each priced first
// by its longest matches and then by its own last path (cost_passes passes
// in all, or, where segments end by cost and the stretch is
// segment_pass_from bytes or more, cost_passes_before_segments and one a
// segment), and written before the cache is filled again.
void put_cost_parse(bit_writer& writer, byte_span data, std::uint32_t end, const pack_options& options,
                    const code_limits& limits, pack_report& report) {
    clear_trees(data, 0, end);
    last_pass.made = false;
    passes_run = passes_skipped = 0;
    for (std::uint32_t from = 0; from < end && !writer.overflow;) {
        const std::uint32_t to = fill_cache(data, from, end, options.window);
        symbol_counts counts{};
        count_longest_matches(data, from, to, counts);
        const bool one_header = to - from < segment_pass_from && few_symbols(counts);
        set_prices(counts, limits, one_header);
        const bool by_segment = ends_by_cost(from, to, options) && to - from >= segment_pass_from;
        const unsigned passes = by_segment ? cost_passes_before_segments : cost_passes;
        for (unsigned pass = 1;; ++pass) {
            // The first pass has no path of this stretch before it.
            if (pass == 1) {
                cheapest_path(data, from, to, 0, options.window);
                remember_pass(from, to, options.window);
            } else {
                find_path(data, from, to, 0, options.window, options.skip_repeated_passes);
            }
            if (pass == passes) break;
            counts = symbol_counts{};
            count_path(data, from, to, counts);
            set_prices(counts, limits, one_header);
        }
        put_path(writer, data, from, from, to, options, limits, report, by_segment);
        from = to;
    }
    report.passes = passes_run;
    report.passes_skipped = passes_skipped;
}
