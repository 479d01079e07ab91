#include "pack/codes.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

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

// Huffman's lengths, without a limit, of the `n` (at least 2) symbols in
// `used`, sorted by frequency, the first `once` of frequency 1: two queues,
// the leaves in order and the joined nodes, which come out by
// non-decreasing weight, so that the two lightest are always at the fronts
// (a leaf first among equals). Merge m makes join m, of the n - 1.
//
// Where the lighter front holds a run of nodes of one weight w, the merges
// that follow are known: a leaf run is taken before joins of weight w and
// a join run only when it is lighter than the next leaf, and each join of
// two of them (2w) goes behind the run, so the run's nodes are joined two
// by two in order, and an odd last one is merged like any other node. Such
// a run is one step here, without comparing weights, and the joins are
// kept as runs of one weight: the parse's prices give most of the 510
// symbols weight 1, and their joins (weight 2, then 4, ...) were most of
// the merges. Each step is kept as where its merges start and the fronts
// of both queues there.
//
// The depths then come by levels, not node by node: each queue gives up
// its nodes in order, and a node taken earlier is never shallower (its
// parent is made no later), so the nodes of one depth are a run of each
// queue. The children of the joins of depth d, made by merges [a, b), are
// the nodes those merges take: the leaves and the joins between the two
// fronts at merge a and at merge b. Returns the longest length.
struct weight_run {
    std::uint64_t weight;
    std::uint32_t count;
};
weight_run join_runs[symbol_count];

struct merge_step {
    std::uint32_t merge;                 // its first merge
    std::uint32_t leaf, join;            // the nodes taken from each queue before it
    std::uint32_t leaf_step, join_step;  // nodes of each queue a merge of it takes (a run: 2 and 0, or 0 and 2)
};
merge_step merge_steps[symbol_count];
// The leaves of each depth (1 to the longest length) of the last build.
std::uint32_t leaves_at_depth[symbol_count];

// The nodes taken from each queue before merge `m` (n - 1: after the last
// one), by the steps; `step` moves back from the last step as `m` falls.
void taken_before(std::uint32_t m, std::size_t& step, std::uint32_t& leaves_taken, std::uint32_t& joins_taken) {
    while (merge_steps[step].merge > m) --step;
    const merge_step& s = merge_steps[step];
    leaves_taken = s.leaf + (m - s.merge) * s.leaf_step;
    joins_taken = s.join + (m - s.merge) * s.join_step;
}

unsigned sorted_huffman_lengths(const std::uint32_t* frequencies, const std::uint32_t* used, std::size_t n,
                                std::size_t once, std::uint8_t* lengths) {
    const std::uint32_t merges = static_cast<std::uint32_t>(n - 1);
    std::uint32_t leaf = 0;                // leaves taken
    std::uint32_t made = 0, taken = 0;     // joins made and taken
    std::size_t front = 0, back = 0;       // the join runs not yet taken: [front, back)
    std::uint32_t front_taken = 0;         // joins taken of join_runs[front]
    std::size_t steps = 0;
    auto leaf_weight = [&](std::uint32_t k) { return std::uint64_t{frequencies[used[k]]}; };
    auto take_joins = [&](std::uint32_t count) {
        taken += count;
        front_taken += count;
        if (front_taken == join_runs[front].count) ++front, front_taken = 0;
    };
    auto add_joins = [&](std::uint64_t weight, std::uint32_t count) {
        made += count;
        if (back > front && join_runs[back - 1].weight == weight) join_runs[back - 1].count += count;
        else join_runs[back++] = {weight, count};
    };
    auto leaf_next = [&] { return leaf < n && (front == back || leaf_weight(leaf) <= join_runs[front].weight); };
    auto lightest = [&] {
        if (leaf_next()) return leaf_weight(leaf++);
        const std::uint64_t weight = join_runs[front].weight;
        take_joins(1);
        return weight;
    };
    while (made < merges) {
        merge_step& step = merge_steps[steps++];
        step = {made, leaf, static_cast<std::uint32_t>(taken), 0, 0};
        const bool from_leaves = leaf_next();
        std::uint32_t run = 0;
        if (!from_leaves) {
            run = join_runs[front].count - front_taken;
        } else if (leaf < once) {
            run = static_cast<std::uint32_t>(once) - leaf;
        } else {
            run = 1;
            while (leaf + run < n && leaf_weight(leaf + run) == leaf_weight(leaf)) ++run;
        }
        if (run >= 2) {
            const std::uint32_t pairs = run / 2;
            const std::uint64_t weight = from_leaves ? leaf_weight(leaf) : join_runs[front].weight;
            if (from_leaves) {
                leaf += 2 * pairs;
                step.leaf_step = 2;
            } else {
                take_joins(2 * pairs);
                step.join_step = 2;
            }
            add_joins(2 * weight, pairs);
            continue;
        }
        const std::uint64_t a = lightest();
        const std::uint64_t b = lightest();
        add_joins(a + b, 1);
    }
    // The root, made by the last merge, has depth 0; after it both queues
    // are empty but for the root.
    merge_steps[steps] = {merges, static_cast<std::uint32_t>(n), merges - 1, 0, 0};
    std::size_t step = steps;
    std::uint32_t from = merges - 1, to = merges;  // the merges that made the joins of this depth
    unsigned depth = 0;
    while (from < to) {
        ++depth;
        std::uint32_t leaves_to = 0, joins_to = 0, leaves_from = 0, joins_from = 0;
        taken_before(to, step, leaves_to, joins_to);
        taken_before(from, step, leaves_from, joins_from);
        for (std::uint32_t k = leaves_from; k < leaves_to; ++k) lengths[used[k]] = static_cast<std::uint8_t>(depth);
        leaves_at_depth[depth] = leaves_to - leaves_from;
        from = joins_from;
        to = joins_to;
    }
    return depth;
}

// The used symbols (frequency not 0) into `used`, by frequency, equal ones
// in symbol order; returns how many, and how many of them are used once
// into `once`. Those come first, in symbol order as they are met (the
// parse's prices give every unseen symbol weight 1: most of the 510). The
// others are met in symbol order too, so a stable sort by frequency alone
// gives the order: a few of them sorted as one 64-bit key each (frequency,
// then symbol), more of them (the 100 to 200 of a segment's estimate) by
// their frequencies' bytes, lowest byte first (std::sort took 5 % of a
// 4,640-byte input's instructions).
constexpr std::size_t few_to_sort = 64;
std::uint32_t sort_scratch[symbol_count];

std::size_t used_by_frequency(const std::uint32_t* frequencies, std::size_t count, std::uint32_t* used,
                              std::size_t& once) {
    std::uint32_t* more_used = sort_scratch;
    std::size_t more = 0;
    std::uint32_t highest = 0;
    once = 0;
    for (std::uint32_t s = 0; s < count; ++s) {
        const std::uint32_t f = frequencies[s];
        if (f == 1) {
            used[once++] = s;
        } else if (f != 0) {
            more_used[more++] = s;
            highest = std::max(highest, f);
        }
    }
    std::uint32_t* const sorted = used + once;
    if (more <= few_to_sort) {
        std::uint64_t keys[few_to_sort];
        for (std::size_t k = 0; k < more; ++k) keys[k] = std::uint64_t{frequencies[more_used[k]]} << 16 | more_used[k];
        std::sort(keys, keys + more);
        for (std::size_t k = 0; k < more; ++k) sorted[k] = static_cast<std::uint32_t>(keys[k] & 0xFFFF);
        return once + more;
    }
    // Byte by byte, each pass stable; the last one writes into `sorted`
    // (an even number of passes moves the list back to where it was).
    const unsigned passes = (static_cast<unsigned>(std::bit_width(highest)) + 7) / 8;
    std::uint32_t* from = passes % 2 == 0 ? sorted : more_used;
    std::uint32_t* to = passes % 2 == 0 ? more_used : sorted;
    if (passes % 2 == 0) std::copy(more_used, more_used + more, sorted);
    for (unsigned pass = 0; pass < passes; ++pass) {
        const unsigned shift = 8 * pass;
        std::uint32_t starts[256] = {};
        for (std::size_t k = 0; k < more; ++k) ++starts[(frequencies[from[k]] >> shift) & 0xFF];
        std::uint32_t total = 0;
        for (std::uint32_t& start : starts) {
            const std::uint32_t here = start;
            start = total;
            total += here;
        }
        for (std::size_t k = 0; k < more; ++k) to[starts[(frequencies[from[k]] >> shift) & 0xFF]++] = from[k];
        std::swap(from, to);
    }
    return once + more;
}

// The start both limited codes share: the symbols in use into `used`,
// rarest first, their count into `used_count`, and Huffman's lengths into
// `lengths` (zero for the others). True when those are the code already:
// fewer than two symbols (no bits needed), or Huffman's code keeps within
// the limit (it is then as good as any); else Huffman's longest length
// into `longest`, and its leaves of each length in leaves_at_depth.
bool huffman_settles(const std::uint32_t* frequencies, std::size_t count, unsigned limit, std::uint8_t* lengths,
                     std::uint32_t* used, std::size_t& used_count, unsigned& longest) {
    std::memset(lengths, 0, count);
    std::size_t once = 0;
    used_count = used_by_frequency(frequencies, count, used, once);
    if (used_count < 2) return true;
    longest = sorted_huffman_lengths(frequencies, used, used_count, once, lengths);
    return longest <= limit;
}

}  // namespace

unsigned huffman_lengths(const std::uint32_t* frequencies, std::size_t count, std::uint8_t* lengths) {
    std::uint32_t used[symbol_count];
    std::memset(lengths, 0, count);
    std::size_t once = 0;
    const std::size_t used_count = used_by_frequency(frequencies, count, used, once);
    return used_count < 2 ? 0 : sorted_huffman_lengths(frequencies, used, used_count, once, lengths);
}

void quick_limited_lengths(const std::uint32_t* frequencies, std::size_t count, unsigned limit,
                           std::uint8_t* lengths) {
    std::uint32_t used[symbol_count];
    std::size_t used_count = 0;
    unsigned huffman_longest = 0;
    if (huffman_settles(frequencies, count, limit, lengths, used, used_count, huffman_longest)) return;
    // Huffman's lengths fall (or stay) from the rarest symbol, used[0], to
    // the most frequent. Cut to the limit, they over-fill the code: the
    // Kraft sum, in units of 2^-limit, is above 2^limit. Each step then
    // makes one symbol a bit longer, the one that gives back the most room
    // per bit it adds (a symbol of length l and frequency f: 2^(limit-l-1)
    // units for f bits), without giving back more than the sum is over
    // where one can; within a length that is its rarest symbol, so the
    // order stays and the symbols of one length stay a run of used[]:
    // first[l] is the run's first. Then the most frequent symbols take
    // back a bit each where the room left allows it.
    const std::uint64_t capacity = std::uint64_t{1} << limit;
    std::uint64_t kraft = 0;
    constexpr std::size_t none = symbol_count;
    std::size_t first[max_code_length + 1];
    for (std::size_t& f : first) f = none;
    // The cut and the sum by lengths, not symbol by symbol: the symbols of
    // one length are a run of used[], the longest first. `start` is where
    // the run of each length begins.
    std::size_t start = 0;
    for (unsigned l = huffman_longest; l > limit; --l) start += leaves_at_depth[l];
    for (std::size_t k = 0; k < start; ++k) lengths[used[k]] = static_cast<std::uint8_t>(limit);
    start += leaves_at_depth[limit];
    kraft += start * (capacity >> limit);
    first[limit] = 0;  // the rarest symbol's length was over the limit
    for (unsigned l = limit - 1; l >= 1; --l) {
        kraft += leaves_at_depth[l] * (capacity >> l);
        if (leaves_at_depth[l] != 0) first[l] = start;
        start += leaves_at_depth[l];
    }
    while (kraft > capacity) {
        const std::uint64_t over = kraft - capacity;
        unsigned pick = 0;
        for (unsigned l = limit - 1; l >= 1; --l) {
            if (first[l] == none) continue;
            const std::uint64_t room = capacity >> (l + 1);
            if (pick == 0) {
                pick = l;
                continue;
            }
            const std::uint64_t pick_room = capacity >> (pick + 1);
            const bool fits = room <= over, pick_fits = pick_room <= over;
            if (fits != pick_fits) {
                if (fits) pick = l;
                continue;
            }
            if (!fits) continue;  // neither fits: the deepest (least room) stays
            if (room * frequencies[used[first[pick]]] > pick_room * frequencies[used[first[l]]]) pick = l;
        }
        const std::size_t k = first[pick];
        lengths[used[k]] = static_cast<std::uint8_t>(pick + 1);
        kraft -= capacity >> (pick + 1);
        if (first[pick + 1] == none) first[pick + 1] = k;
        first[pick] = k + 1 < used_count && lengths[used[k + 1]] == pick ? k + 1 : none;
    }
    for (std::size_t k = used_count; k-- > 0 && kraft < capacity;) {
        std::uint8_t& length = lengths[used[k]];
        while (length > 1 && kraft + (capacity >> length) <= capacity) {
            kraft += capacity >> length;
            --length;
        }
    }
}

void limited_lengths(const std::uint32_t* frequencies, std::size_t count, unsigned limit,
                     std::uint8_t* lengths) {
    // Huffman's code where it keeps within the limit, package-merge where
    // it does not.
    std::uint32_t used[symbol_count];
    std::size_t used_count = 0;
    unsigned huffman_longest = 0;
    if (huffman_settles(frequencies, count, limit, lengths, used, used_count, huffman_longest)) return;
    std::memset(lengths, 0, count);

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
    // With two used symbols or more, exactly those have lengths; with one or
    // none, no symbol has: that one is found from the frequencies. `single`
    // is the last used symbol either way.
    code.single = 0;
    for (std::uint32_t s = 0; s < size; ++s) {
        if (code.lengths[s] == 0) continue;
        code.codes[s] = static_cast<std::uint16_t>(next[code.lengths[s]]++);
        code.single = s;
    }
    code.is_single = count[0] == size;
    if (code.is_single)
        for (std::uint32_t s = 0; s < size; ++s)
            if (frequencies[s] != 0) code.single = s;
}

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
