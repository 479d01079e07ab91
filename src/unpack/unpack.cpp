// The packed block decoder (format.h gives the layout).
//
// This is the fast decoder. It gives exactly what the plain one in
// plain_decoder.cpp gives (result, output bytes and refusals), and differs
// only in how:
// - The bit reader keeps 56 to 63 bits in a 64-bit word and refills it a
//   word at a time, once per symbol, or in the fast loop once per two
//   literals or combined matches.
// - One lookup gives a symbol's kind, value and code length together, and
//   for most matches their distance symbol and extra bits' place too; the
//   other matches take one more lookup for the distance. Literal/length
//   codes longer than the table take one more lookup, of the 4 bits after
//   the 12 (long_symbols); distance codes longer than theirs walk the tree
//   of huffman.h; both in the fast loop too.
// - Segment headers are read by the reader of segment_header.h, which the
//   plain decoder runs too, here on the 64-bit word, into the tables of
//   huffman.h (so codes are read, built and refused in one place), less
//   the entries of short codes, which the fast tables, derived from the
//   lengths, hold instead.
// - The output goes straight to the destination, which is the history
//   too: there is no window to copy out (the plain decoder stages its
//   output in a 32 KiB window; a block too long for the destination is
//   refused where it refuses it). Up to copy_slack bytes past the output
//   are scratch: copies may run past a match's end (and read such bytes
//   only to write them past the output again).
// - Match copies go 16 bytes at a time wherever source and destination do
//   not overlap within 16 bytes; a shorter distance repeats a pattern of
//   its bytes, 16 bytes long (32 with SSSE3).
// - A fast loop decodes while the end rule, the block's end, the
//   destination's end and the segment's end are all far. It takes a
//   literal and a match whose distance lies in the same lookup as one kind
//   of step, without a branch between them, and looks the next symbol up
//   before the refill. In segments of literal runs literals take a branch
//   of their own instead, and in long ones of those an entry holds two
//   literals where both codes fit in the table's bits; in segments of few
//   literals a literal branches off only after the next lookup. In long
//   segments of the shared step an entry holds a literal and the match
//   after it where both fit, the step the same for all three.
//   One symbol at a time with every test is decoded elsewhere.
// - The fast loop is compiled twice, portable and with BMI2's shifts,
//   SSSE3's byte shuffle (for short-distance patterns) and MOVBE's
//   byte-swapping load (the refill), and the BMI2 build runs where the
//   processor has all three (unpack_use_bmi2).
// - A refusal is worded into the result only on the paths that refuse,
//   all outside the fast loop.
#include "unpack/unpack.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "unpack/format.h"
#include "unpack/huffman.h"
#include "unpack/segment_header.h"

namespace {

// ---- Bit input ------------------------------------------------------------
//
// The unconsumed stream bits stand at the top of `bits`, the next one at
// bit 63, and `count` of them are valid (0 to 63). Below them `bits` holds
// zeros or the true stream bits that follow: a word refill loads a few bits
// more than it counts, and a later refill ORs the same bits in again.
// `next` is the block offset of the first byte not yet counted, so the
// number of bits consumed since byte 4 is 8 x (next - 4) - count.
struct bit_input {
    std::uint64_t bits;
    std::uint32_t count;
    std::size_t next;
};

// Refills stop at 56 bits or more.
constexpr std::uint32_t refill_bits = 56;

// Eight bytes as one number, the first byte most significant.
inline std::uint64_t load_be64(const std::uint8_t* p) {
    return std::uint64_t{p[0]} << 56 | std::uint64_t{p[1]} << 48 | std::uint64_t{p[2]} << 40 |
           std::uint64_t{p[3]} << 32 | std::uint64_t{p[4]} << 24 | std::uint64_t{p[5]} << 16 |
           std::uint64_t{p[6]} << 8 | std::uint64_t{p[7]};
}

// A word refill, where `next` + 8 is within the block (the caller's test;
// the bytes are read without get_u8): as many whole bytes counted as fit.
// Of count = 8a + b bits, 7 - a bytes are counted, giving 56 + b: the same
// as setting the bits of 56 (0b111000) in count, as b is below 8.
// Only the count's low six bits are read: in the fast loop the bits above
// them are left over from consume_field. Gives the bytes counted: 7 - a is
// bits 3-5 of the count's complement (63 - valid is ~valid's low six
// bits), three instructions where 7 - a takes four.
inline std::uint32_t refill_from(std::uint64_t& bits, std::uint32_t& count, const std::uint8_t* from) {
    const std::uint32_t valid = count & 63;
    bits |= load_be64(from) >> valid;
    const std::uint32_t counted = ~count >> 3 & 7;  // (63 - valid) / 8
    count |= refill_bits;
    return counted;
}
static_assert(refill_bits == 0b111000, "refill_from sets these bits in count");

inline void refill_word(bit_input& in, byte_span block) {
    in.next += refill_from(in.bits, in.count, block.data + in.next);
}

// The fast loop's reader: the same word and count, its place a pointer to
// the first byte not yet counted (one register, where an offset needs the
// block's start beside it).
struct word_input {
    std::uint64_t bits;
    std::uint32_t count;
    const std::uint8_t* at;
};

inline void refill_word(word_input& in) { in.at += refill_from(in.bits, in.count, in.at); }

// Near the block's end: one byte at a time, zero past the end. (The
// functions that are not inlined take and give the reader by value, so
// that the decoding loop can keep it in registers.)
bit_input refill_bytes(bit_input in, byte_span block) {
    while (in.count < refill_bits) {
        in.bits |= std::uint64_t{get_u8(block, in.next)} << (refill_bits - in.count);
        ++in.next;
        in.count += 8;
    }
    return in;
}

inline void refill(bit_input& in, byte_span block) {
    if (in.next + 8 <= block.size) [[likely]]
        refill_word(in, block);
    else
        in = refill_bytes(in, block);
}

// Consumes n bits, n at most `count` (and below 64).
template <typename Input>
inline void consume(Input& in, std::uint32_t n) {
    in.bits <<= n;
    in.count -= n;
}

// Consumes the bits of a table entry whose low six bits are their number
// (a literal/length or distance entry). The fast loop's reader shifts by
// the entry itself, as x86's shifts take a count's low six bits alone, and
// takes the whole entry off the count: its low six bits come out right
// (the count never goes below the bits taken), the bits above them are
// left over and read by nothing but the refill, which masks them off, and
// the fast loop's end. One instruction less a step than masking the entry.
inline void consume_field(bit_input& in, std::uint64_t field) {
    consume(in, static_cast<std::uint32_t>(field & 63));
}
inline void consume_field(word_input& in, std::uint64_t field) {
    in.bits <<= field & 63;
    in.count -= static_cast<std::uint32_t>(field);
}

// Consumes any number of bits (a code that an incomplete code's free
// pattern maps to can stand for up to 267).
bit_input skip_bits(bit_input in, byte_span block, std::uint32_t n) {
    while (n > 0) {
        refill(in, block);
        const std::uint32_t step = n < refill_bits ? n : refill_bits;
        consume(in, step);
        n -= step;
    }
    return in;
}

// ---- Decode tables --------------------------------------------------------
//
// Literal/length entries, indexed like symbol_table by the next 12 bits:
//   bits 0-4    bits to consume: the code's (0 to 16), or for a combined
//               match its code, its distance code and the distance's extra
//               bits together (at most 12 + 14)
//   bit 5       0, so that the entry's low six bits are its shift count
//               (see consume_entry)
//   bits 6-10   a combined match: the distance symbol; a literal: 16 (bit
//               10 is set in literals alone: the literal bit)
//   bits 11-18  a literal: the byte
//   bit 19      a match
//   bit 20      not for the fast step: a match whose distance code does
//               not lie within the 12 bits too (a separate match), a code
//               longer than 12 bits, a literal of more than 12 bits
//   bit 21      a code longer than 12 bits
//   bits 23-31  the length: 1 for a literal, 3 to 256 for a match
//   bits 22-31  for a longer code, in place of bits 23-31: its group in
//               long_symbols (see there; 0 in a segment of few symbols,
//               whose long codes are looked up from the rows)
// and in segments whose literals take a branch of their own before the
// next lookup (literals_apart, see segment_step), a literal whose code
// leaves room in the 12 bits for the whole code of the literal after it is
// a pair, both in one entry:
//   bits 0-4    the bits of both codes
//   bits 6-10   16 + the bits of the first code alone (the literal bit
//               stays set)
//   bits 11-18  the first byte
//   bit 22      a pair
//   bits 24-31  the second byte
// (the length field is not read for a literal on its branch; a single
// literal's bits 24-31 are 0). In segments of the shared step with many of
// them (shared_pairs), a literal whose code leaves room in the 12 bits for
// the length and distance codes of a combined match after it (distance
// symbol p of 1 or more) is a literal-match pair, both in one entry:
//   bits 0-4    the bits of both, the match's extra bits the last of them
//   bits 6-10   16 + p
//   bits 11-18  the literal's byte
//   bits 23-31  1 + the match's length: the bytes of both
// (no flag: the step stores the byte and copies the match after it, as it
// stores a literal's byte and copies scratch after it).
// A combined match is one whose distance code also lies within the 12
// bits, so that one lookup decodes both. The fast step decodes a literal
// and a combined match the same way, without a branch between them (on
// picture data the two come in no order that a branch could learn): the
// bits to consume, the extra bits as the last of them, bytes back from the
// distance symbol's base and mask (a literal's symbol 16 gives
// literal_source_back and no extra bits), then a copy.
constexpr std::uint32_t consume_mask = 31;
constexpr std::uint32_t symbol_shift = 6;
constexpr std::uint32_t literal_shift = 11;
constexpr std::uint32_t match_flag = 1u << 19;
constexpr std::uint32_t slow_flag = 1u << 20;
constexpr std::uint32_t long_flag = 1u << 21;
constexpr std::uint32_t node_shift = 22;
constexpr std::uint32_t length_shift = 23;
constexpr std::uint32_t literal_bit = 16u << symbol_shift;
constexpr std::uint32_t pair_shift = 22;
constexpr std::uint32_t pair_flag = 1u << pair_shift;
constexpr std::uint32_t second_literal_shift = 24;
constexpr std::uint32_t literal_step = literal_bit | 1u << length_shift;
// (The table itself, literal_entries, lies beside the distance rules:
// see step_tables below.)
// The codes longer than the 12 bits, by the 4 bits after them (the rest of
// a code of at most 16 bits): the entry of the 12 bits that such codes
// begin with names a group of 16 symbols here, indexed by those 4 bits, so
// that one lookup takes the place of a walk of the tree, one load a bit.
// A code of n bits stands in 2^(16 - n) places of its group; places that no
// code reaches hold 0 (an incomplete code's free pattern: symbol 0, as in
// the tree). The codes of 13 bits or more follow each other in canonical
// order from the first entry past the short codes, so the groups are the
// entries from there to code_space_end; each such code takes at most half
// a group, so there are at most half as many groups as symbols.
constexpr std::uint32_t long_bits = max_code_length - literal_table_bits;  // 4
constexpr std::uint32_t long_group = 1u << long_bits;
constexpr std::int32_t long_groups = (literal_symbols + 1) / 2;
std::uint16_t long_symbols[long_groups * long_group];
static_assert(long_groups < 1 << (32 - node_shift));
// A combined match's bits fit the consume field; the longest match fits
// the length field.
static_assert(literal_table_bits + max_extra_bits <= consume_mask);
static_assert(longest_match < 1u << (32 - length_shift));
// Bit 5 is free, the tree nodes fit their field.
static_assert(consume_mask < 32 && symbol_shift == 6 && tree_node_count <= 1 << (32 - node_shift));

// Distance entries, indexed like aux_table by the next 8 bits:
//   bits 0-5    bits the code and its extra bits take (0 to 30)
//   bits 8-13   bits the code alone takes (0 to 16)
//   bits 16-21  63 - the extra bits (p - 1 for distance symbol p >= 2)
//   bit 24      a code longer than 8 bits
//   bits 25-28  the distance symbol p
//   bits 32-63  bytes back before the extra bits are added (1 for p = 0,
//               2^(p - 1) + 1 for p >= 1), or the tree node to walk from
constexpr std::uint32_t length_mask = 63;
constexpr std::uint32_t code_shift = 8;
constexpr std::uint32_t extra_shift = 16;
constexpr std::uint64_t long_distance = std::uint64_t{1} << 24;
constexpr std::uint32_t distance_symbol_shift = 25;
constexpr std::uint32_t base_shift = 32;
std::uint64_t distance_entries[aux_table_size];
static_assert(max_code_length + max_extra_bits <= length_mask);

// A literal's 16-byte copy (scratch past its byte, which the next symbol
// writes over) comes from this many bytes back, as a match's would: bytes
// written so long before that their stores are done (from just behind the
// output, where the last symbols' stores still are, the load would wait
// for them). Before this many bytes are out a literal stores its byte
// alone.
constexpr std::uint32_t literal_source_back = 1024;

// By distance symbol: the extra bits' mask, the bytes back before the
// extra bits are added, and the symbols of the entry (1); for a literal
// (symbol 16) no extra bits and literal_source_back; for a literal and a
// combined match of distance symbol p (1 to 15) in one entry (a
// literal-match pair, see pair_literals), at 16 + p: p's mask, its base less 1 (the
// match's source counted from the literal, one byte before the match) and
// 2 symbols. Side by side, so that one address serves the loads.
struct counted_rule {
    std::uint32_t extra_mask;
    std::uint32_t base;
    std::uint32_t symbols;
    std::uint32_t unused;  // a size of 16 bytes, which an index reaches by a shift
};
constexpr std::uint32_t literal_rule = 16;
constexpr auto counted_rules = [] {
    std::array<counted_rule, 32> rules{};
    rules[0] = {0, 1, 1, 0};
    for (std::uint32_t p = 1; p < literal_rule; ++p) {
        const std::uint32_t extra = p >= 2 ? p - 1 : 0;
        rules[p] = {(1u << extra) - 1, (1u << extra) + 1, 1, 0};
        rules[literal_rule + p] = {(1u << extra) - 1, 1u << extra, 2, 0};
    }
    rules[literal_rule] = {0, literal_source_back, 1, 0};
    return rules;
}();
// The same without the count, 8 bytes each, for the kinds of step that
// need none (shorter to index).
struct distance_rule {
    std::uint32_t extra_mask;
    std::uint32_t base;
};
constexpr auto distance_rules = [] {
    std::array<distance_rule, 32> rules{};
    for (std::size_t p = 0; p < rules.size(); ++p) rules[p] = {counted_rules[p].extra_mask, counted_rules[p].base};
    return rules;
}();
static_assert(distance_rules[2].base == 3 && distance_rules[15].extra_mask == 16383 && distance_rules[15].base == 16385);
// The counted rules as 32-bit words, for the fast loop: there the entry's
// distance symbol field, shifted down two bits less far, is p's first word,
// so that the address's own scaling (by 4; x86 scales by 8 at most) takes
// the place of a shift and an add. (The 8-byte rules need no such form: p
// scaled by 8 reaches them.)
constexpr std::uint32_t counted_rule_shift = 2;  // 4 words a rule
constexpr auto counted_rule_words = [] {
    static_assert(sizeof(counted_rule) == 4u << counted_rule_shift);
    std::array<std::uint32_t, counted_rules.size() << counted_rule_shift> words{};
    for (std::size_t p = 0; p < counted_rules.size(); ++p) {
        words[p << counted_rule_shift] = counted_rules[p].extra_mask;
        words[(p << counted_rule_shift) + 1] = counted_rules[p].base;
        words[(p << counted_rule_shift) + 2] = counted_rules[p].symbols;
    }
    return words;
}();
// The literal/length table and the rules in one object, so that in the
// fast loop one address in a register reaches both (the next entry and
// the step's rule), where tables apart take one each.
struct step_tables {
    std::array<std::uint32_t, counted_rule_words.size()> counted_words;
    std::array<distance_rule, distance_rules.size()> distances;
    std::uint32_t literal_entries[literal_table_size];
};
constinit step_tables tables{counted_rule_words, distance_rules, {}};
std::uint32_t (&literal_entries)[literal_table_size] = tables.literal_entries;

// The literal/length entry for a value of symbol_table: a symbol, or a tree
// node. An empty entry (0, an incomplete code) is symbol 0 with symbol 0's
// length, as there.
inline std::uint32_t plain_entry(std::uint32_t value) {
    if (value < first_match_symbol) {
        const std::uint32_t wide = symbol_lengths[value] > literal_table_bits ? slow_flag : 0;
        return literal_step | value << literal_shift | wide | symbol_lengths[value];
    }
    if (value < static_cast<std::uint32_t>(literal_symbols))
        return (value - match_length_bias) << length_shift | match_flag | slow_flag | symbol_lengths[value];
    return value << node_shift | long_flag | slow_flag;
}

// A match whose code of `length` bits (0 to 12) leaves room in the 12 bits
// has its distance code begin in the bits after it (those past the 12
// taken as zero), at distance entry `d`. If that code fits too, whatever
// follows cannot change it, and the entry is a combined one: this gives
// its distance symbol and the bits the code and its extra bits take; else
// slow_flag, a separate match. Either, added to the match's entry without
// slow_flag, gives the table entry.
inline std::uint32_t distance_part(std::uint64_t d, std::uint32_t length) {
    const auto code = static_cast<std::uint32_t>(d >> code_shift & length_mask);
    if ((d & long_distance) != 0 || length + code > static_cast<std::uint32_t>(literal_table_bits)) return slow_flag;
    return static_cast<std::uint32_t>((d >> distance_symbol_shift & 15) << symbol_shift | (d & length_mask));
}

// The same value in `count` entries from `to` on; `count` is a power of
// two, so runs of four or more go four entries at a time, as wide stores,
// with no remainder.
template <typename Entry>
inline void fill_entries(Entry* to, std::uint32_t count, Entry value) {
    if (count < 4) {
        to[0] = value;
        if (count == 2) to[1] = value;
        return;
    }
    for (std::uint32_t k = 0; k < count; k += 4) {
        to[k] = value;
        to[k + 1] = value;
        to[k + 2] = value;
        to[k + 3] = value;
    }
}

// `base` plus the distance parts of a match code of `length` bits, for the
// 2^(12 - length) entries it fills, into to[0] on: in entry j its distance
// code starts at bits j << length of the 12. The distance entries below
// `whole_end` belong to codes of at most 8 bits, each an aligned run of
// 2^(8 - m) entries for a code of m bits, in canonical order; one that
// fits here is an aligned run of 2^(12 - length - m) entries, so those
// come first as runs, until a code that does not fit. The rest (longer
// codes, tree nodes, empty entries) go entry by entry.
void put_distance_parts(std::uint32_t* to, std::uint32_t length, std::uint32_t base, std::uint32_t whole_end) {
    const std::uint32_t run = static_cast<std::uint32_t>(literal_table_size) >> length;
    std::uint32_t j = 0;
    while (j < run) {
        const std::uint32_t after = (j << length) >> (literal_table_bits - aux_table_bits);
        if (after >= whole_end) break;
        const std::uint64_t d = distance_entries[after];
        const auto m = static_cast<std::uint32_t>(d >> code_shift & length_mask);
        if (length + m > static_cast<std::uint32_t>(literal_table_bits)) break;
        fill_entries(to + j, run >> m, base + distance_part(d, length));
        j += run >> m;
    }
    for (; j < run; ++j)
        to[j] = base + distance_part(distance_entries[(j << length) >> (literal_table_bits - aux_table_bits)], length);
}

// The kind of step the fast loop takes in a segment (decode_fast_steps'
// `kind`), by the segment's codes. A code of n bits stands for about 2^-n
// of the symbols, so the shares of the table's entries are about the
// shares of the segment's symbols.
// - literals_apart: each literal on a branch of its own, taken before the
//   next lookup, and literal pairs. It pays where literals are 60 % of the
//   symbols or more (they come in runs, and it is well predicted), or where
//   matches are 12 bytes long or more on the average (a miss of the branch
//   is paid for by many bytes of output).
// - literals_late: literals and matches share the step up to the next
//   lookup and refill, and only then does a literal branch off (its byte
//   stored, no copy). A miss of that branch no longer holds the lookups
//   up, as the next entry is already loaded; it costs the copy's work
//   alone. It pays where literals are fewer than a quarter of the
//   symbols: the branch goes the match's way at least three times in
//   four, and even a miss at every literal costs about what the step
//   saves (a third was measured too: text in jlha's streams, with about
//   30 % literals, lost 5 % by it).
// - shared: no branch between the two; where short matches and literals
//   alternate in about equal numbers (measured on pictures, text and
//   jlha's streams).
constexpr std::uint32_t literal_branch_entries = literal_table_size * 6 / 10;
constexpr std::uint32_t long_match_bytes = 12;
constexpr std::uint32_t late_literal_entries = literal_table_size / 4;
// - shared_pairs: the shared step in a segment whose literal-match pairs (a
//   literal and a combined match in one entry, see pair_literals) are
//   mixed_pair_entries of the table or more; each step counts its one or two
//   symbols, which costs the shared step about four instructions, paid
//   for where about one step in sixteen or more is a literal-match pair.
constexpr std::uint32_t mixed_pair_entries = literal_table_size / 16;
enum step_kind : int { shared = 0, literals_apart = 1, literals_late = 2, shared_pairs = 3 };
constexpr int step_kinds = 4;
step_kind segment_step = shared;

// The distance entry of distance symbol p, from its code length.
inline std::uint64_t distance_symbol_entry(std::uint64_t p) {
    const std::uint64_t code = aux_lengths[p];
    const std::uint64_t extra = p >= 2 ? p - 1 : 0;
    return std::uint64_t{distance_rules[p].base} << base_shift | p << distance_symbol_shift | (63 - extra) << extra_shift |
           code << code_shift | (code + extra);
}

// A segment of few symbols does not pay for tables of 4,096 and 256
// entries: its symbols are decoded one at a time (the careful step), each
// entry worked out where it is looked up, from the lengths in canonical
// order. What a segment of at most this many symbols reads in its header
// bounds the work: lengths sorted once, and no fill of the tables.
constexpr std::int32_t few_symbols = 64;

// The segment's codes in canonical order, for entries worked out one at a
// time: for each code of at most table_bits bits, its first entry, and the
// symbols of each length by increasing symbol. Entries from `short_end` to
// `code_end` are taken from aux_table (tree nodes) or, of the literal/
// length code, looked up from the rows (few_literal_entry); those past
// `code_end` are empty (symbol 0).
template <int table_bits, int symbols>
struct canonical_order {
    std::uint32_t run_start[table_bits + 2];  // the first entry of each length's codes
    std::uint32_t first[table_bits + 1];      // where each length's symbols begin in `symbol`
    std::uint16_t symbol[symbols];
    std::uint32_t short_end;
    std::uint32_t code_end;
};

struct few_symbol_codes {
    bool on;  // the segment's symbols are decoded this way
    std::uint32_t literal_value;   // as header_codes' (given_count 0: every entry is this symbol)
    bool literal_lengths;          // the literal/length code has lengths
    bool distance_lengths;         // the distance code has lengths
    std::uint32_t distance_value;
    canonical_order<literal_table_bits, literal_symbols> literals;
    canonical_order<aux_table_bits, distance_symbols> distances;
};
few_symbol_codes few;

// What the latest segment header gave besides the tables (its rows of
// symbols by length are 17 KB: not on the stack).
header_codes latest_codes;

// Puts the symbols of each length up to table_bits into `order`, from
// rows[L][0] to rows[L][counts[L] - 1] (increasing) for length L, one row
// after another: canonical order. Together the rows hold at most `symbols`.
template <int table_bits, int symbols>
void put_in_order(canonical_order<table_bits, symbols>& order, const std::uint16_t (*rows)[symbols],
                  const std::uint32_t* counts) {
    order.run_start[1] = 0;
    std::uint32_t at = 0;
    for (int length = 1; length <= table_bits; ++length) {
        order.run_start[length + 1] = order.run_start[length] + (counts[length] << (table_bits - length));
        order.first[length] = at;
        std::memcpy(order.symbol + at, rows[length], counts[length] * sizeof rows[0][0]);
        at += counts[length];
    }
    order.short_end = order.run_start[table_bits + 1];
    order.code_end = code_space_end(counts, table_bits);
    table_entries_written += at;
}

// The value an entry of symbol_table or aux_table would have, had all its
// entries been built: a symbol, a tree node, or 0.
template <int table_bits, int symbols>
std::uint32_t table_value(const canonical_order<table_bits, symbols>& order, const std::uint16_t* table,
                          std::uint32_t index) {
    if (index >= order.code_end) return 0;
    if (index >= order.short_end) return table[index];
    int length = 1;
    while (index >= order.run_start[length + 1]) ++length;
    return order.symbol[order.first[length] + ((index - order.run_start[length]) >> (table_bits - length))];
}

// The literal/length entry at `index` of a segment of few symbols: a
// separate match, never a combined one; a code longer than 12 bits has an
// entry of no group, as its symbol is looked up from the rows
// (long_code_symbol). symbol_table holds nothing of the segment's.
std::uint32_t few_literal_entry(std::uint32_t index) {
    if (!few.literal_lengths) return plain_entry(few.literal_value);
    if (index >= few.literals.short_end && index < few.literals.code_end) return long_flag | slow_flag;
    return plain_entry(table_value(few.literals, symbol_table, index));
}

std::uint64_t few_distance_entry(std::uint32_t index) {
    if (!few.distance_lengths) return distance_symbol_entry(few.distance_value);
    const std::uint32_t p = table_value(few.distances, aux_table, index);
    return p >= static_cast<std::uint32_t>(distance_symbols) ? std::uint64_t{p} << base_shift | long_distance
                                                             : distance_symbol_entry(p);
}

// The entries the careful step looks up.
inline std::uint32_t literal_entry(std::uint32_t index) {
    return few.on ? few_literal_entry(index) : literal_entries[index];
}
inline std::uint64_t distance_entry(std::uint32_t index) {
    return few.on ? few_distance_entry(index) : distance_entries[index];
}

// A segment of at most few_symbols symbols whose codes are more than one
// literal for no bits: its codes put in canonical order, no table filled.
void order_codes(const header_codes& codes) {
    few.on = true;
    few.literal_value = codes.literal_value;
    few.literal_lengths = codes.given_count > 0;
    if (few.literal_lengths) put_in_order(few.literals, codes.by_length, codes.length_count);
    std::uint16_t by_length[max_code_length + 1][distance_symbols];
    std::uint32_t distance_count[max_code_length + 1] = {};
    for (std::uint16_t p = 0; p < static_cast<std::uint16_t>(distance_symbols); ++p) {
        const std::uint32_t length = aux_lengths[p];
        by_length[length][distance_count[length]++] = p;
    }
    few.distance_lengths = distance_count[0] < static_cast<std::uint32_t>(distance_symbols);
    few.distance_value = codes.distance_value;
    if (few.distance_lengths) put_in_order(few.distances, by_length, distance_count);
}

// In a segment whose literals take their branch, each literal entry below
// `short_end` (codes of at most 12 bits) whose code of L bits leaves room
// for the whole code of a literal after it becomes a pair; in a segment of
// the shared step (`kind`), one that leaves room for the codes of a
// combined match of distance symbol 1 or more, its length and its distance
// code, becomes a literal and that match, a literal-match pair (laid out
// as at the literal/length entries). The code after it starts at bit L of the 12 bits, so in
// entry j of the literal's run of 2^(12 - L) entries it is the one of entry
// j << L, whatever bits follow the 12, if its length (a match: with its
// distance code, the extra bits not counted) is at most 12 - L. So every
// literal of length L gains the same second part in entry j of its run:
// those parts are worked out once per length, as the differences between
// a two-symbol entry and a single literal's (0 where nothing fits), then
// added to every run.
// The pass costs up to 8,192 entries more, so only segments of at least
// 4,096 symbols (or one without an end, of which a block has at most one)
// have it: at most two entries a symbol decoded, whatever the header.
constexpr std::int32_t pair_symbols = literal_table_size;
std::uint32_t pair_parts[literal_table_size];

// Gives false where it has changed nothing: in a shared segment, where
// the literal-match pairs would be fewer than mixed_pair_entries.
bool pair_literals(const header_codes& codes, std::uint32_t short_end, step_kind kind) {
    constexpr std::uint32_t single_part = 1u << length_shift;  // of literal_step
    // The lengths of literal codes of 1 to 11 bits (bit L for L bits): a
    // literal of L bits has a row if the shortest literal code fits after
    // it (a pair), or if it leaves a bit for a match code (a literal-match pair:
    // the distance code may take none); where none has, nothing is done.
    // (A row's literals come before its matches.)
    std::uint32_t used = 0;
    for (std::uint32_t length = 1; length < static_cast<std::uint32_t>(literal_table_bits); ++length) {
        if (codes.length_count[length] > 0 && codes.by_length[length][0] < first_match_symbol) used |= 1u << length;
    }
    if (used == 0) return false;
    const auto longest_first = static_cast<std::uint32_t>(
        kind == literals_apart ? literal_table_bits - std::countr_zero(used) : literal_table_bits - 1);
    std::uint32_t row_start[literal_table_bits] = {};
    std::uint32_t at = 0;
    std::uint32_t two_symbol_entries = 0;
    for (std::uint32_t length = 1; length <= longest_first; ++length) {
        if ((used >> length & 1) == 0) continue;
        row_start[length] = at;
        const std::uint32_t run = static_cast<std::uint32_t>(literal_table_size) >> length;
        std::uint32_t literals = 0;  // of this length
        while (literals < codes.length_count[length] && codes.by_length[length][literals] < first_match_symbol) ++literals;
        for (std::uint32_t j = 0; j < run; ++j) {
            const std::uint32_t after = j << length;
            const std::uint32_t next = literal_entries[after];
            const std::uint32_t second = next & consume_mask;
            if (kind == literals_apart) {
                const bool fits = after < short_end && (next & (literal_bit | slow_flag)) == literal_bit &&
                                  length + second <= static_cast<std::uint32_t>(literal_table_bits);
                const std::uint32_t pair = (next >> literal_shift & 255) << second_literal_shift | pair_flag |
                                           length << symbol_shift | second;
                pair_parts[at + j] = fits ? pair - single_part : 0;
            } else {
                // A combined match: its distance symbol moves the literal's
                // 16 on to 16 + p, its bits and length are added (the
                // literal's length 1 stays, for its byte).
                const std::uint32_t p = next >> symbol_shift & 31;
                const std::uint32_t extra = p >= 2 ? p - 1 : 0;
                const bool fits = after < short_end && (next & (match_flag | slow_flag)) == match_flag && p >= 1 &&
                                  length + second - extra <= static_cast<std::uint32_t>(literal_table_bits);
                pair_parts[at + j] = fits ? next - match_flag : 0;
            }
            two_symbol_entries += pair_parts[at + j] != 0 ? literals : 0;
        }
        at += run;
    }
    table_entries_written += at;
    if (at == 0 || (kind != literals_apart && two_symbol_entries < mixed_pair_entries)) return false;
    // The runs of the literals, in canonical order as derive_tables laid
    // them out: row by row, a row's literals first.
    std::uint32_t* to = literal_entries;
    for (std::uint32_t length = 1; length <= longest_first; ++length) {
        const std::uint16_t* const row = codes.by_length[length];
        const std::uint32_t count = codes.length_count[length];
        const std::uint32_t run = static_cast<std::uint32_t>(literal_table_size) >> length;
        const std::uint32_t* const parts = pair_parts + row_start[length];
        std::uint32_t k = 0;
        for (; k < count && row[k] < first_match_symbol; ++k, to += run) {
            for (std::uint32_t j = 0; j < run; ++j) to[j] += parts[j];
        }
        table_entries_written += k * run;
        to += (count - k) * run;
    }
    return true;
}

// The groups of long_symbols for the codes of 13 to 16 bits, whose
// entries are literal_entries[short_end] to [code_end - 1]: the symbols of
// rows 13 to 16 in canonical order, each in its 2^(16 - length) places,
// and 0 in the places past the last code.
void put_long_groups(const header_codes& codes, std::uint32_t short_end, std::uint32_t code_end) {
    std::uint16_t* to = long_symbols;
    for (std::uint32_t length = literal_table_bits + 1; length <= static_cast<std::uint32_t>(max_code_length); ++length) {
        const std::uint16_t* const row = codes.by_length[length];
        const std::uint32_t count = codes.length_count[length];
        const std::uint32_t places = 1u << (max_code_length - length);
        for (std::uint32_t k = 0; k < count; ++k, to += places) fill_entries(to, places, row[k]);
    }
    std::uint16_t* const end = long_symbols + (code_end - short_end) * long_group;
    for (; to < end; ++to) *to = 0;
    table_entries_written += (code_end - short_end) * (long_group + 1);
    for (std::uint32_t k = short_end; k < code_end; ++k)
        literal_entries[k] = (k - short_end) << node_shift | long_flag | slow_flag;
}

// What put_row gives: how many of the row's symbols are literals (they
// come first), and the sum of its matches' lengths.
struct row_runs {
    std::uint32_t literals;
    std::uint32_t lengths_sum;
};

// The runs of one row of the header's symbols by length: `count` codes of
// `length` bits (1 to 12), each 2^(12 - length) entries (`run`, known
// here, so that each run is so many stores and no loop of its own), from
// `to` on. A code of at most 12 bits has its entry from the row's length
// alone (plain_entry's, without its loads): a literal's holds its byte,
// and the matches' entries differ only in their length field, so the
// first match of the row has its distance parts put, and the later ones
// copy its entries with the difference of their lengths added.
template <std::uint32_t length>
row_runs put_row(std::uint32_t* to, const std::uint16_t* row, std::uint32_t count, std::uint32_t whole_end) {
    constexpr std::uint32_t run = static_cast<std::uint32_t>(literal_table_size) >> length;
    constexpr std::uint32_t literal_base = literal_step | length;
    std::uint32_t k = 0;
    for (; k < count && row[k] < first_match_symbol; ++k, to += run) {
        const std::uint32_t entry = literal_base | std::uint32_t{row[k]} << literal_shift;
        for (std::uint32_t j = 0; j < run; ++j) to[j] = entry;
    }
    const std::uint32_t literals = k;
    if (k == count) return {literals, 0};
    const std::uint32_t* const first = to;
    const std::uint32_t first_symbol = row[k];
    put_distance_parts(to, length, (first_symbol - match_length_bias) << length_shift | match_flag | length, whole_end);
    std::uint32_t lengths_sum = first_symbol - match_length_bias;
    for (++k, to += run; k < count; ++k, to += run) {
        lengths_sum += row[k] - match_length_bias;
        const std::uint32_t difference = (row[k] - first_symbol) << length_shift;
        for (std::uint32_t j = 0; j < run; ++j) to[j] = first[j] + difference;
    }
    return {literals, lengths_sum};
}

using row_putter = row_runs (*)(std::uint32_t*, const std::uint16_t*, std::uint32_t, std::uint32_t);
template <std::size_t... lengths>
constexpr auto row_putters(std::index_sequence<lengths...>) {
    return std::array<row_putter, sizeof...(lengths)>{put_row<static_cast<std::uint32_t>(lengths)>...};
}
// By length, 1 to 12 (entry 0 unused: a row of no length has no runs).
constexpr auto put_row_of = [] {
    auto putters = row_putters(std::make_index_sequence<literal_table_bits + 1>{});
    putters[0] = nullptr;
    return putters;
}();

// Derives the tables from the header's `codes`, aux_lengths, symbol_lengths
// and the entries of aux_table past the short codes (tree nodes and empty
// entries; see long_entries_only), which the segment header has just
// rebuilt. Short codes fill runs of entries in canonical order (by length,
// then by symbol), as build_decode_table lays them out, so they are put
// here from the lengths, and the longer ones' groups from the rows.
// `index` is the entry that the segment's first symbol is looked up at.
// A segment of at most few_symbols symbols (`size`; 0 has no end) has its
// codes put in order instead (order_codes).
void derive_tables(const header_codes& codes, std::uint32_t index, std::int32_t size) {
    few.on = false;
    if (codes.given_count == 0 && codes.literal_value < first_match_symbol) {
        // No lengths and a literal (the segment's one symbol, or symbol 0),
        // for no bits: no bit moves until the next header, so every symbol
        // of the segment is looked up at `index`, and only that entry is
        // written. No match can come in the segment, so the distance
        // entries are not read and stay as they were.
        literal_entries[index] = plain_entry(codes.literal_value);
        segment_step = shared;
        ++table_entries_written;
        return;
    }
    if (size > 0 && size <= few_symbols) {
        order_codes(codes);
        return;
    }
    // The entry of each distance symbol, and how many have each length.
    std::uint64_t symbol_entry[distance_symbols];
    std::uint32_t distance_count[max_code_length + 1] = {};
    for (std::uint64_t p = 0; p < static_cast<std::uint64_t>(distance_symbols); ++p) {
        symbol_entry[p] = distance_symbol_entry(p);
        ++distance_count[aux_lengths[p]];
    }
    table_entries_written += aux_table_size + literal_table_size;
    // The end of the codes of at most 8 bits (see put_distance_parts).
    std::uint32_t whole_end = aux_table_size;
    if (distance_count[0] == static_cast<std::uint32_t>(distance_symbols)) {
        // No lengths: every entry is the one value (or symbol 0) for no bits.
        fill_entries(distance_entries, aux_table_size, symbol_entry[codes.distance_value]);
    } else {
        // Codes of at most 8 bits, each an aligned run of 2^(8 - length)
        // entries; past them tree nodes and empty entries, from aux_table.
        std::uint32_t run_start[aux_table_bits + 2];
        run_start[1] = 0;
        for (int length = 1; length <= aux_table_bits; ++length)
            run_start[length + 1] = run_start[length] + (distance_count[length] << (aux_table_bits - length));
        whole_end = run_start[aux_table_bits + 1];
        for (std::uint32_t p = 0; p < static_cast<std::uint32_t>(distance_symbols); ++p) {
            const std::uint32_t length = aux_lengths[p];
            if (length == 0 || length > static_cast<std::uint32_t>(aux_table_bits)) continue;
            const std::uint32_t run = static_cast<std::uint32_t>(aux_table_size) >> length;
            fill_entries(distance_entries + run_start[length], run, symbol_entry[p]);
            run_start[length] += run;
        }
        // aux_table holds the tree nodes up to the end of the codes; past
        // it the entries are empty.
        const std::uint32_t code_end = code_space_end(distance_count, aux_table_bits);
        for (std::uint32_t e = whole_end; e < code_end; ++e) {
            const std::uint32_t p = aux_table[e];
            distance_entries[e] =
                p >= static_cast<std::uint32_t>(distance_symbols) ? std::uint64_t{p} << base_shift | long_distance : symbol_entry[p];
        }
        for (std::uint32_t e = code_end; e < static_cast<std::uint32_t>(aux_table_size); ++e)
            distance_entries[e] = symbol_entry[0];
    }

    const std::uint32_t* const length_count = codes.length_count;
    if (codes.given_count == 0) {
        // No lengths and a match: every entry holds it for no bits, and its
        // distance code starts at once.
        put_distance_parts(literal_entries, 0, plain_entry(codes.literal_value) & ~slow_flag, whole_end);
        return;
    }
    // The short codes' runs in canonical order, one row of the header's
    // symbols by length after another: every run of a row has the same
    // size (so the fills' branches go the same way all along a row), and a
    // row's literals come before its matches. The first match of a row
    // has its distance parts put; the distance parts of every match of
    // that length are the same, so the later ones copy its entries, with
    // the difference of the two matches' entries added.
    std::uint32_t* to = literal_entries;
    std::uint32_t literal_space = 0;  // the entries of literals
    std::uint32_t match_space = 0;    // of matches
    std::uint32_t match_bytes = 0;    // of matches, each times its length
    for (std::uint32_t length = 1; length <= static_cast<std::uint32_t>(literal_table_bits); ++length) {
        const std::uint32_t count = length_count[length];
        if (count == 0) continue;
        const std::uint32_t run = static_cast<std::uint32_t>(literal_table_size) >> length;
        const row_runs r = put_row_of[length](to, codes.by_length[length], count, whole_end);
        to += count * run;
        literal_space += r.literals * run;
        if (r.literals == count) continue;
        match_space += (count - r.literals) * run;
        match_bytes += r.lengths_sum * run;
    }
    const auto short_end = static_cast<std::uint32_t>(to - literal_entries);
    segment_step = literal_space >= literal_branch_entries || match_bytes >= long_match_bytes * match_space
                       ? literals_apart
                   : literal_space < late_literal_entries ? literals_late
                                                          : shared;
    // Past them: the groups of longer codes, then empty entries.
    const std::uint32_t code_end = code_space_end(length_count, literal_table_bits);
    if (short_end < code_end) put_long_groups(codes, short_end, code_end);
    const std::uint32_t empty = plain_entry(0);
    for (std::uint32_t k = code_end; k < static_cast<std::uint32_t>(literal_table_size); ++k) literal_entries[k] = empty;
    if (segment_step != literals_late && (size == 0 || size >= pair_symbols) &&
        pair_literals(codes, short_end, segment_step) && segment_step == shared)
        segment_step = shared_pairs;
}

// The bytes back of a distance entry that is not long, from the next bits
// (its code and extra bits, at most 30, must be in the buffer); consumes
// them.
template <typename Input>
inline std::uint32_t take_distance(Input& in, std::uint64_t d) {
    // The extra bits are the top ones after the code: a shift right by 64
    // - extra in two steps, so that none extra (a shift by 64, which C++
    // leaves undefined) gives 0.
    const std::uint64_t extra_bits = ((in.bits << (d >> code_shift & length_mask)) >> 1) >> (d >> extra_shift & length_mask);
    static_assert(length_mask == 63);
    consume_field(in, d);
    return static_cast<std::uint32_t>((d >> base_shift) + extra_bits);
}

// A literal/length code longer than 12 bits, from the group its first 12
// bits name (nothing consumed yet, `count` at least 28; in a segment of few
// symbols from the rows, long_code_symbol): its symbol is the one of the
// first 16 bits, as the plain reader's 16-bit word gives them. Then 12
// bits are consumed and the rest of the symbol's length, counted in 8
// bits. Gives the symbol, with the buffer refilled.
struct decoded {
    bit_input in;
    std::uint32_t value;
};

// The walk alone, on a word whose top bits are the code (nothing is
// consumed): the symbol the tree node `node` leads to, in a code of
// `symbols` symbols whose table took the first `table_bits` bits.
template <std::int16_t symbols, int table_bits>
inline std::uint32_t walk_tree(std::uint64_t word, std::uint32_t node) {
    std::uint32_t s = node;
    for (std::uint32_t k = 0; s >= static_cast<std::uint32_t>(symbols); ++k) {
        const bool one = k < 16 && ((word << (table_bits + k)) >> 63) != 0;
        s = one ? right_child[s] : left_child[s];
    }
    return s;
}

inline std::uint32_t walk_distance(std::uint64_t word, std::uint32_t node) {
    return walk_tree<distance_symbols, aux_table_bits>(word, node);
}

// The symbol of a code longer than 12 bits on a word whose top bits are the
// code, from its group in long_symbols (nothing is consumed).
inline std::uint32_t long_symbol(std::uint64_t word, std::uint32_t group) {
    return long_symbols[group * long_group + static_cast<std::uint32_t>((word << literal_table_bits) >> (64 - long_bits))];
}

// The same symbol in a segment of few symbols, which has no groups: from
// the rows of the codes of 13 to 16 bits in canonical order, at the
// 16-bit pattern `code` (0 past the last code).
std::uint32_t long_code_symbol(const header_codes& codes, std::uint32_t code) {
    std::uint32_t start = 0;  // of the codes of `length` bits, in 16-bit patterns
    for (int length = 1; length <= literal_table_bits; ++length)
        start += codes.length_count[length] << (max_code_length - length);
    for (int length = literal_table_bits + 1; length <= max_code_length; ++length) {
        const std::uint32_t end = start + (codes.length_count[length] << (max_code_length - length));
        if (code < end) return codes.by_length[length][(code - start) >> (max_code_length - length)];
        start = end;
    }
    return 0;
}

decoded decode_long_symbol(bit_input in, byte_span block, std::uint32_t group) {
    const std::uint32_t s = few.on ? long_code_symbol(latest_codes, static_cast<std::uint32_t>(in.bits >> 48))
                                   : long_symbol(in.bits, group);
    in = skip_bits(in, block, literal_table_bits + static_cast<std::uint8_t>(symbol_lengths[s] - literal_table_bits));
    refill(in, block);
    return {in, s};
}

// A distance code longer than 8 bits, the same way (`count` at least 24),
// then its extra bits; gives the bytes back (distance value + 1). At least
// 42 bits are left in the buffer.
decoded decode_long_distance(bit_input in, byte_span block, std::uint32_t node) {
    const std::uint32_t p = walk_distance(in.bits, node);
    in = skip_bits(in, block, aux_table_bits + static_cast<std::uint8_t>(aux_lengths[p] - aux_table_bits));
    refill(in, block);
    if (p == 0) return {in, 1};
    const std::uint32_t extra = p - 1;
    // In two steps, as in take_distance: p = 1 has no extra bits.
    const auto extra_bits = static_cast<std::uint32_t>((in.bits >> 1) >> (63 - extra));
    consume(in, extra);
    return {in, (1u << extra) + extra_bits + 1};
}

// The bytes back of a distance entry, consuming its bits.
inline std::uint32_t take_any_distance(bit_input& in, byte_span block, std::uint64_t d) {
    if ((d & long_distance) == 0) [[likely]]
        return take_distance(in, d);
    const decoded result = decode_long_distance(in, block, static_cast<std::uint32_t>(d >> base_shift));
    in = result.in;
    return result.value;
}

// ---- Segment headers -----------------------------------------------------
//
// Read by the reader of segment_header.h, the plain decoder's too, on the
// 64-bit word: it builds the lengths, the small codes' trees (walked for
// distance codes longer than the fast table) and of aux_table only the
// entries past the short codes (long_entries_only); the literal/length
// code it only checks. The fast tables are then derived from those and
// the lengths.

// The reader of segment_header.h on the 64-bit word. A refill leaves 56 bits
// or more, so the fields it reads before the next refill (at most 25 bits)
// and the 16 bits of each peek are always in the buffer.
struct header_reader {
    bit_input in;
    byte_span block;

    std::uint32_t peek() const { return static_cast<std::uint32_t>(in.bits >> 48); }
    void skip(std::uint32_t n) { consume(in, n); }
    void refill() { ::refill(in, block); }  // the bit input's refill above
};

// A segment header read: the reader after it, refilled, and the segment
// size, or -1 when the header is refused (the reason in `why`).
struct segment {
    bit_input in;
    std::int32_t size;
};


segment next_segment(bit_input in, byte_span block, refusal& why) {
    header_reader reader{in, block};
    const std::int32_t size = read_segment_header(reader, why, long_entries_only, latest_codes);
    if (size < 0) return {reader.in, -1};
    // The refill keeps the bits at the top, where the next lookup starts.
    reader.refill();
    derive_tables(latest_codes, static_cast<std::uint32_t>(reader.in.bits >> (64 - literal_table_bits)), size);
    return {reader.in, size};
}

// ---- Output ----------------------------------------------------------------

inline void copy16(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t word[16];
    std::memcpy(word, from, 16);
    std::memcpy(to, word, 16);
}

// Fast copies go in 16-byte steps, so they may write up to 31 bytes past
// the match.
constexpr std::int32_t copy_slack = unpack_scratch_bytes;
static_assert(copy_slack >= 32);
// A literal-match pair's match starts a byte after the output's place, and
// copies write up to 31 bytes past a match: within a longest match and the
// copy slack from that place.
static_assert(1 + longest_match + 31 <= longest_match + copy_slack);

// For a distance `back` below 16, where in the source's first `back` bytes
// each byte of a 32-byte stretch of the match comes from: k % back.
struct pattern_places {
    std::uint8_t low[16][16];   // bytes 0 to 15
    std::uint8_t high[16][16];  // bytes 16 to 31
};
constexpr pattern_places pattern_index = [] {
    pattern_places index{};
    for (std::uint32_t back = 1; back < 16; ++back) {
        for (std::uint32_t k = 0; k < 16; ++k) {
            index.low[back][k] = static_cast<std::uint8_t>(k % back);
            index.high[back][k] = static_cast<std::uint8_t>((16 + k) % back);
        }
    }
    return index;
}();

#if defined(__x86_64__) || defined(__i386__)
// The pattern of a distance below 16 by SSSE3's byte shuffle: 32 bytes of
// it put together from the 16 bytes loaded at `from` (which run on past
// `to`; the shuffle takes only the first `back` of them), stored every
// step32 bytes, the largest multiple of `back` up to 32. Used only by the
// BMI2 build of the fast loop, which is compiled for SSSE3 too and has this
// inlined.
[[gnu::target("ssse3")]] inline void store_pattern_shuffled(std::uint8_t* to, const std::uint8_t* from,
                                                            std::uint32_t length, std::uint32_t back) {
    const __m128i source = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    const __m128i low =
        _mm_shuffle_epi8(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern_index.low[back])));
    const __m128i high =
        _mm_shuffle_epi8(source, _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern_index.high[back])));
    const std::uint32_t step32 = 32 - 32 % back;
    for (std::uint32_t k = 0; k < length; k += step32) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k + 16), high);
    }
}
#else
// Only the BMI2 build uses it, and there is none here.
void store_pattern_shuffled(std::uint8_t* to, const std::uint8_t* from, std::uint32_t length, std::uint32_t back);
#endif

// A match whose source lies `back` bytes behind it (to - from = back, 1 to
// 32,768), with copy_slack bytes of room after it. Byte by byte a short
// distance repeats the bytes just written; 16-byte words give the same
// bytes where they do not overlap within a word. Below 16 the match is a
// pattern that repeats every `back` bytes, put together from the source's
// first `back` bytes and stored, not read back from what was just stored
// (which keeps each store independent of the last). With `shuffle` that is
// store_pattern_shuffled's work; else 16 bytes are built byte by byte and
// stored every `step` bytes, the largest multiple of `back` up to 16.
template <bool shuffle>
inline void copy_behind(std::uint8_t* to, const std::uint8_t* from, std::uint32_t length, std::uint32_t back) {
    if (back >= 16) {
        copy16(to, from);
        copy16(to + 16, from + 16);
        for (std::uint32_t k = 32; k < length; k += 16) copy16(to + k, from + k);
        return;
    }
    if constexpr (shuffle) {
        store_pattern_shuffled(to, from, length, back);
        return;
    }
    std::uint8_t pattern[16];
    if (back == 1 || back == 2 || back == 4 || back == 8) {
        // Whole periods in 8 bytes: the period spread by a multiply.
        std::uint64_t unit = 0;
        for (std::uint32_t k = 0; k < back; ++k) unit |= std::uint64_t{from[k]} << (8 * k);
        unit *= back == 1 ? 0x0101010101010101u : back == 2 ? 0x0001000100010001u : back == 4 ? 0x0000000100000001u : 1;
        for (std::uint32_t k = 0; k < 16; ++k) pattern[k] = static_cast<std::uint8_t>(unit >> (8 * (k % 8)));
    } else {
        for (std::uint32_t k = 0; k < 16; ++k) pattern[k] = k < back ? from[k] : pattern[k - back];
    }
    const std::uint32_t step = 16 - 16 % back;
    for (std::uint32_t k = 0; k < length; k += step) std::memcpy(to + k, pattern, 16);
}

// A match of exactly `length` bytes, byte by byte (the bytes it has just
// written are read again where it is longer than its distance), for a
// source that starts before the output's first byte (those bytes read as
// zero) and for matches near the destination's end.
[[gnu::noinline]] void copy_bytewise(std::uint8_t* out, std::uint32_t back, std::uint32_t length,
                                             std::uint32_t written) {
    for (std::uint32_t j = 0; j < length; ++j)
        out[j] = j + written >= back ? out[static_cast<std::ptrdiff_t>(j) - static_cast<std::ptrdiff_t>(back)] : 0;
}

// A match of `length` bytes from `back` bytes behind `out`, `written` bytes
// of output before it, with a longest match and copy_slack bytes of room
// after `out`.
template <bool shuffle>
inline void copy_match(std::uint8_t* out, std::uint32_t back, std::uint32_t length, std::uint32_t written) {
    if (back <= written) [[likely]]
        copy_behind<shuffle>(out, out - back, length, back);
    else
        copy_bytewise(out, back, length, written);
}

// ---- The fast loop -------------------------------------------------------
//
// The most bits one symbol of the fast loop takes before the next lookup: a
// separate match (a length code within the literal/length table, a
// distance code within the distance table, the most extra bits); and a
// literal or combined match (both codes within the literal/length table,
// the most extra bits). Either leaves the bits of the next lookup in a word
// refilled before it. A symbol whose code is longer than a table (a match:
// 16 + 16 bits and the most extra bits) refills before its next lookup.
constexpr std::uint32_t fast_symbol_bits = literal_table_bits + aux_table_bits + max_extra_bits;  // 34
constexpr std::uint32_t combined_symbol_bits = literal_table_bits + max_extra_bits;             // 26
constexpr std::uint32_t long_symbol_bits = 2 * max_code_length + max_extra_bits;                 // 46
static_assert(fast_symbol_bits + literal_table_bits <= refill_bits);
static_assert(combined_symbol_bits + literal_table_bits <= refill_bits);
static_assert(long_symbol_bits <= refill_bits);

// The fast loop is given one symbol per budget_bytes bytes between `next`
// and the last offset where it may run, and tests neither the end rule nor
// the block's end itself. From a refilled word (56 to 63 bits), after j
// symbols `next` has grown by at most (long_symbol_bits x j + 63 -
// refill_bits) / 8 bytes, which this keeps within budget_bytes x j for
// every j of 1 or more.
constexpr std::uint32_t budget_bytes = 8;
static_assert(long_symbol_bits + (63 - refill_bits) <= 8 * budget_bytes);
static_assert(fast_symbol_bits <= long_symbol_bits && combined_symbol_bits <= long_symbol_bits);

// A symbol of the fast loop whose code is longer than a table: a literal
// or match whose literal/length code is, or a match whose distance code
// is (entry `e`, with slow_flag; `written` bytes before `out`). The long
// codes are looked up (long_symbols, the distance tree) on the bits
// without consuming them, so that what this does
// not take still goes the careful way from the symbol's start: a leaf of
// no such length (a free pattern's symbol 0, whose bits the careful step
// counts as decode_long_symbol does) and a literal of more than 12 bits in
// an entry of its own (an empty entry's symbol 0); `out` is then null.
// Else the symbol is decoded and copied, at most long_symbol_bits taken,
// and the buffer is refilled (from `data`, within the fast loop's bound);
// `out` is then past the symbol's bytes. Not inlined, so that the fast
// loop's registers stay as its common steps want them.
struct walked_symbol {
    bit_input in;
    std::uint8_t* out;
};

[[gnu::noinline]] walked_symbol decode_walked(bit_input in, std::uint8_t* out, std::uint32_t e,
                                              std::uint32_t written, const std::uint8_t* data) {
    const byte_span block{data, 0};  // refill_word reads only block.data
    std::uint32_t n = e & consume_mask;
    std::uint32_t length = e >> length_shift;
    if ((e & long_flag) != 0) {
        const std::uint32_t s = long_symbol(in.bits, e >> node_shift);
        n = symbol_lengths[s];
        if (n <= static_cast<std::uint32_t>(literal_table_bits)) return {in, nullptr};
        if (s < first_match_symbol) {
            consume(in, n);
            refill_word(in, block);
            *out = static_cast<std::uint8_t>(s);
            return {in, out + 1};
        }
        length = s - match_length_bias;
    } else if ((e & match_flag) == 0) {
        return {in, nullptr};
    }
    std::uint64_t d = distance_entries[(in.bits << n) >> (64 - aux_table_bits)];
    if ((d & long_distance) != 0) {
        const std::uint64_t p = walk_distance(in.bits << n, static_cast<std::uint32_t>(d >> base_shift));
        if (aux_lengths[p] <= aux_table_bits) return {in, nullptr};
        d = distance_symbol_entry(p);
    }
    consume(in, n);
    const std::uint32_t back = take_distance(in, d);
    refill_word(in, block);
    copy_match<false>(out, back, length, written);
    return {in, out + length};
}

struct fast_run {
    bit_input in;
    std::uint8_t* out;
    std::uint32_t entry;  // the next symbol's
    std::int32_t budget;  // symbols to decode; those left when it stops
};

// Decodes up to `budget` symbols of the kinds it knows (literals and
// matches, literal/length codes longer than the table looked up in their
// groups and distance codes longer than theirs walked in their tree; not
// the bits of a free pattern, nor a literal longer than the table in an
// entry of its own), while a longest match and
// its copy slack fit before `fast_out`. It tests neither the end rule nor
// the block's end: the caller has sized the budget so that neither can be
// reached. Starts and ends with 56 bits or more in the buffer and the
// next symbol's entry looked up; stops before a symbol of another kind.
// Compiled eight times (see decode_fast below), each time into a function
// of its own, so that its few values stay in registers: with `shuffle`
// for the BMI2 build (store_pattern_shuffled), and in each of the four
// kinds of step (see segment_step above).
//
// The budget and the room are one count: the symbols are decoded in
// stretches of as many as surely fit before `fast_out` (each writes at
// most a longest match, a pair two bytes, a literal-match pair one byte
// more than its match for its two symbols), so that the loop tests one
// counter and nothing else (of symbols; in the shared and late kinds of
// turns of two steps, as a step there is one symbol; in shared_pairs of
// symbols again, a step counting its one or two). And the steps go two
// to a turn, the
// first without its refill: a refill leaves all 64 bits of the word true
// stream bits (the load fills it to the bottom), so after a literal or a
// combined match (combined_symbol_bits at most) the second step still has
// 38 true bits, enough for another of those and the lookup after it. A
// second step of another kind refills first.
template <bool shuffle, step_kind kind>
[[gnu::always_inline]] inline void decode_fast_steps(fast_run& run, const std::uint8_t* data,
                                                     std::uint8_t* destination, const std::uint8_t* fast_out) {
    word_input in{run.in.bits, run.in.count, data + run.in.next};
    std::uint8_t* out = run.out;
    std::uint32_t entry = run.entry;
    std::int32_t budget = run.budget;
    std::int32_t left = 0;  // symbols of the stretch still to decode
    std::int32_t held = 0;  // those of a stretch stopped early, not decoded
    // The second step after a first one's bits: a literal or combined match
    // and its lookup, or two literals and theirs (literals_apart), in the
    // true bits, and within the count (which must not go below zero).
    static_assert(2 * combined_symbol_bits + literal_table_bits <= 64);
    static_assert(combined_symbol_bits + 3 * literal_table_bits <= 64);
    static_assert(refill_bits - combined_symbol_bits >= combined_symbol_bits);
    static_assert(refill_bits - combined_symbol_bits >= 2 * literal_table_bits);

    // One step: true where it has decoded its symbol (the loop counts it),
    // false before a symbol of another kind. A literal pair counts its
    // second symbol off `left` itself. `second`: the second step of a turn,
    // which refills for both.
    // The entry after a symbol is looked up before the buffer is refilled
    // (the refill leaves the valid bits as they are), so that the refill's
    // load is not on the way from one lookup to the next.
    const auto step = [&](auto second_step, auto far_out, auto last_steps) __attribute__((always_inline)) -> bool {
        constexpr bool second = decltype(second_step)::value;
        // `last`: a step of the shared kind's last ones in a stretch, where
        // one symbol may be all that is left, and a literal-match pair's entry
        // (two symbols) goes to the careful step.
        constexpr bool last = decltype(last_steps)::value;
        // `far`: a whole window is out, so every source lies within it.
        constexpr bool far = decltype(far_out)::value;
        // The bytes out before this symbol, for the copies' test of the
        // source: in a far stretch a window, which passes it as the count
        // would, and which nothing has to work out.
        const auto written_before = [&]() __attribute__((always_inline)) {
            return far ? static_cast<std::uint32_t>(window_size) : static_cast<std::uint32_t>(out - destination);
        };
        const std::uint32_t e = entry;
        if ((e & slow_flag) != 0) {
            if constexpr (second) refill_word(in);
            const std::uint32_t written = written_before();
            // A separate match: a length code of at most 12 bits and its
            // distance code after it (fast_symbol_bits at most). A code
            // longer than a table goes to decode_walked, off this loop's
            // registers; what that does not take, the careful way.
            const std::uint64_t d = distance_entries[(in.bits << (e & 63)) >> (64 - aux_table_bits)];
            if ((e & (match_flag | long_flag)) != match_flag || (d & long_distance) != 0) [[unlikely]] {
                // From the reader's place: its offset there is 0.
                const walked_symbol w = decode_walked({in.bits, in.count & 63, 0}, out, e, written, in.at);
                if (w.out == nullptr) return false;
                in = {w.in.bits, w.in.count, in.at + w.in.next};
                out = w.out;
                entry = literal_entries[in.bits >> (64 - literal_table_bits)];
                if constexpr (kind == shared_pairs) --left;
                return true;
            }
            consume_field(in, e);
            const std::uint32_t back = take_distance(in, d);
            entry = literal_entries[in.bits >> (64 - literal_table_bits)];
            refill_word(in);
            const std::uint32_t length = e >> length_shift;
            copy_match<shuffle>(out, back, length, written);
            out += length;
            if constexpr (kind == shared_pairs) --left;
            return true;
        }
        if constexpr (kind == literals_apart) {
            if ((e & literal_bit) != 0) {
                // A literal or a pair, on its own, and the next entry too
                // if it is one: two entries of at most 12 bits and the next
                // lookup fit in the bits a second step has. Both bytes are
                // stored either way (for a single literal the second is
                // scratch that the next symbol writes over). A pair with
                // one symbol of the budget left goes to the careful step,
                // which takes its first literal alone. `left` counts this
                // step's first symbol.
                const std::uint32_t two = e >> pair_shift & 1;
                if (two >= static_cast<std::uint32_t>(left)) {
                    // Two bytes fit wherever a symbol does: the pair's
                    // second symbol is taken from the budget, if it has one.
                    if (budget == 0) return false;
                    --budget;
                    ++left;
                }
                consume_field(in, e);
                left -= static_cast<std::int32_t>(two);
                out[0] = static_cast<std::uint8_t>(e >> literal_shift);
                out[1] = static_cast<std::uint8_t>(e >> second_literal_shift);
                out += 1 + two;
                entry = literal_entries[in.bits >> (64 - literal_table_bits)];
                const std::uint32_t two_more = entry >> pair_shift & 1;
                if ((entry & (literal_bit | slow_flag)) == literal_bit &&
                    two_more < static_cast<std::uint32_t>(left - 1)) {
                    consume_field(in, entry);
                    left -= static_cast<std::int32_t>(1 + two_more);
                    out[0] = static_cast<std::uint8_t>(entry >> literal_shift);
                    out[1] = static_cast<std::uint8_t>(entry >> second_literal_shift);
                    out += 1 + two_more;
                    entry = literal_entries[in.bits >> (64 - literal_table_bits)];
                }
                refill_word(in);
                return true;
            }
        }
        // A literal or a combined match (combined_symbol_bits at most),
        // and the next lookup. The last bits taken are the extra bits (none
        // for a literal).
        // p's rule: in shared_pairs its first word, at p times a rule's
        // four words (at_rule); else by p.
        const std::uint32_t p = e >> symbol_shift & 31;
        const std::uint32_t* const words = tables.counted_words.data();
        const std::size_t at_rule = e >> (symbol_shift - counted_rule_shift) & 31u << counted_rule_shift;
        // In the shared kind, a literal-match pair (p past 16) is two symbols.
        if constexpr (kind == shared_pairs && last)
            if (at_rule > literal_rule << counted_rule_shift && left < 2) return false;
        // The top n bits, n the entry's low six bits: a shift by 64 - n,
        // which modulo 64 is -e. For n = 0 the & 63 makes the shift 0, not
        // an undefined 64: the bits it gives then are masked off whole, as
        // a symbol that takes no bits has no extra bits (p is 0, 1 or 16).
        const auto last_bits = static_cast<std::uint32_t>(in.bits >> ((0u - e) & 63));
        consume_field(in, e);
        entry = literal_entries[in.bits >> (64 - literal_table_bits)];
        if constexpr (second) refill_word(in);
        const std::uint32_t back = kind == shared_pairs ? words[at_rule + 1] + (last_bits & words[at_rule])
                                                        : tables.distances[p].base + (last_bits & tables.distances[p].extra_mask);
        const std::uint32_t length = e >> length_shift;
        // In the kind literals_apart every literal has taken its branch
        // above: what comes here is a match. Else a literal is the one
        // whose symbol is 16 (from the symbol, which is at hand: one
        // instruction less than the literal bit), and in the shared kind a
        // literal-match pair's is 16 + its match's: 1 in both, the byte before
        // the copy.
        static_assert(distance_symbols == 16 && literal_rule == 16);
        const std::uint32_t literal = kind == literals_apart ? 0
                                      : kind == shared_pairs ? static_cast<std::uint32_t>(at_rule >> (4 + counted_rule_shift))
                                                             : p >> 4;
        if constexpr (kind == shared_pairs) left -= static_cast<std::int32_t>(words[at_rule + 2]);
        if constexpr (kind == literals_late) {
            // The branch, after the next lookup: a literal stores its byte
            // alone, a match copies. The match's source `back` bytes
            // behind, as a number: the test that it lies within the output
            // is then one comparison with its start.
            if (literal != 0) {
                *out++ = static_cast<std::uint8_t>(e >> literal_shift);
                return true;
            }
            const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(destination);
            const std::uintptr_t behind = reinterpret_cast<std::uintptr_t>(out) - back;
            if ((far || behind >= start) && back >= 16) [[likely]] {
                const auto* from = reinterpret_cast<const std::uint8_t*>(behind);
                copy16(out, from);
                if (length > 16) [[unlikely]]
                    for (std::uint32_t k = 16; k < length; k += 16) copy16(out + k, from + k);
            } else {
                copy_match<shuffle>(out, back, length, static_cast<std::uint32_t>(out - destination));
            }
            out += length;
            return true;
        }
        // A literal's `back` is literal_source_back, so both kinds pass
        // this test once that many bytes are written. A literal-match pair's
        // `back` is counted from the literal's byte (its match's source
        // back + 1 behind its match): the test holds where its match's does,
        // and a distance of 16 goes the other way.
        const std::uint32_t written = written_before();
        if ((far || back <= written) && back >= 16) [[likely]] {
            // The same stores for all: the literal byte, then a copy, for
            // a match over that byte, for a literal after it (scratch bytes
            // past the output, from literal_source_back bytes back), for a
            // literal-match pair its match after it.
            if constexpr (kind != literals_apart) out[0] = static_cast<std::uint8_t>(e >> literal_shift);
            const std::uint8_t* from = out - back;
            copy16(out + literal, from);
            if (length > 16) [[unlikely]]
                for (std::uint32_t k = 16; k < length; k += 16)
                    copy16(out + (kind == shared_pairs ? literal : 0) + k, from + k);  // else a match's
        } else if constexpr (kind == shared_pairs) {
            if (literal != 0) *out = static_cast<std::uint8_t>(e >> literal_shift);
            if (length > literal) copy_match<shuffle>(out + literal, back + literal, length - literal, written + literal);
        } else if (literal != 0) {
            *out = static_cast<std::uint8_t>(e >> literal_shift);
        } else {
            copy_match<shuffle>(out, back, length, written);
        }
        out += length;
        return true;
    };

    while (out <= fast_out) {
        // The symbols that surely fit before fast_out (at least one).
        const auto fit = static_cast<std::int32_t>((fast_out - out) / longest_match) + 1;
        left = budget < fit ? budget : fit;
        if (left <= 0) break;
        budget -= left;
        // A stretch that starts a window or more into the output has no
        // source to test against the output's start: compiled so apart.
        const auto stretch = [&](auto far) __attribute__((always_inline)) {
            if constexpr (kind == literals_apart) {
                // Pairs count themselves: a count of symbols.
                for (;;) {
                    if (!step(std::false_type{}, far, std::false_type{})) break;
                    if (--left == 0) break;
                    if (!step(std::true_type{}, far, std::false_type{})) break;
                    if (--left == 0) break;
                }
                held = left;
            } else if constexpr (kind == shared_pairs) {
                // Each step counts its one or two symbols off `left`: turns
                // while a turn's four fit, then steps one at a time, which
                // leave a literal-match pair with one symbol left to the careful
                // step.
                bool going = true;
                while (going && left >= 4)
                    going = step(std::false_type{}, far, std::false_type{}) &&
                            step(std::true_type{}, far, std::false_type{});
                while (going && left > 0) going = step(std::true_type{}, far, std::true_type{});
                held = left;
            } else {
                // One symbol a step: a count of turns, and one step more for
                // an odd count.
                const std::int32_t odd = left & 1;
                std::int32_t turns = left >> 1;
                std::int32_t done_in_turn = 0;  // where a turn stops: its first step done
                for (; turns != 0; --turns) {
                    if (!step(std::false_type{}, far, std::false_type{})) break;
                    if (!step(std::true_type{}, far, std::false_type{})) {
                        done_in_turn = 1;
                        break;
                    }
                }
                if (turns != 0)
                    held = 2 * turns - done_in_turn + odd;
                else if (odd != 0 && !step(std::true_type{}, far, std::false_type{}))
                    held = 1;
            }
        };
        static_assert(distance_rules[15].base + distance_rules[15].extra_mask <= window_size &&
                      literal_source_back <= window_size);
        if (out - destination >= window_size)
            stretch(std::true_type{});
        else
            stretch(std::false_type{});
        // The stretch may have ended after a first step.
        refill_word(in);
        if (held != 0) break;
    }
    run = {{in.bits, in.count & 63, static_cast<std::size_t>(in.at - data)}, out, entry, budget + held};
}

using fast_decoder = void (*)(fast_run&, const std::uint8_t*, std::uint8_t*, const std::uint8_t*);

// The portable build of the fast loop (each build in four kinds: see
// segment_step).
template <step_kind kind>
[[gnu::noinline]] void decode_fast_portable(fast_run& run, const std::uint8_t* data, std::uint8_t* destination,
                                            const std::uint8_t* fast_out) {
    decode_fast_steps<false, kind>(run, data, destination, fast_out);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop for processors with BMI2, whose shifts by a count in any
// register (shlx, shrx) leave the flags alone and need no move into cl:
// the bit reader shifts by a variable count several times a symbol. Its
// short-distance patterns are put together by SSSE3's byte shuffle
// (flatten inlines store_pattern_shuffled here, where SSSE3 is allowed),
// and a refill's eight bytes, most significant first, are one MOVBE load.
template <step_kind kind>
[[gnu::noinline, gnu::flatten, gnu::target("bmi2,ssse3,movbe")]] void decode_fast_bmi2(fast_run& run, const std::uint8_t* data,
                                                                  std::uint8_t* destination,
                                                                  const std::uint8_t* fast_out) {
    decode_fast_steps<true, kind>(run, data, destination, fast_out);
}

bool bmi2_available() {
    __builtin_cpu_init();
    // MOVBE by CPUID leaf 1 (not every compiler's __builtin_cpu_supports
    // knows it).
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool movbe = __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_MOVBE) != 0;
    return __builtin_cpu_supports("bmi2") != 0 && __builtin_cpu_supports("ssse3") != 0 && movbe;
}
#else
template <step_kind kind>
constexpr fast_decoder decode_fast_bmi2 = decode_fast_portable<kind>;
bool bmi2_available() { return false; }
#endif

// Symbols decoded one at a time with every test, since the start (the
// work that no fast loop shortens, counted for tests).
std::uint64_t careful_steps = 0;

// The build of the fast loop in use, in its four kinds (by segment_step):
// chosen once, by what the processor has (unpack_use_bmi2 can choose the
// portable one).
const bool bmi2_present = bmi2_available();
fast_decoder decode_fast[step_kinds] = {
    bmi2_present ? decode_fast_bmi2<shared> : decode_fast_portable<shared>,
    bmi2_present ? decode_fast_bmi2<literals_apart> : decode_fast_portable<literals_apart>,
    bmi2_present ? decode_fast_bmi2<literals_late> : decode_fast_portable<literals_late>,
    bmi2_present ? decode_fast_bmi2<shared_pairs> : decode_fast_portable<shared_pairs>};

}  // namespace

std::uint64_t unpack_careful_steps() { return careful_steps; }

std::uint64_t unpack_table_entries() { return table_entries_written; }

bool unpack_use_bmi2(bool wanted) {
    const bool bmi2 = wanted && bmi2_present;
    decode_fast[shared] = bmi2 ? decode_fast_bmi2<shared> : decode_fast_portable<shared>;
    decode_fast[literals_apart] = bmi2 ? decode_fast_bmi2<literals_apart> : decode_fast_portable<literals_apart>;
    decode_fast[literals_late] = bmi2 ? decode_fast_bmi2<literals_late> : decode_fast_portable<literals_late>;
    decode_fast[shared_pairs] = bmi2 ? decode_fast_bmi2<shared_pairs> : decode_fast_portable<shared_pairs>;
    return bmi2;
}

unpack_result unpack_block(byte_span block, std::uint8_t* destination, std::int32_t destination_size) {
    // Only the error paths word the reason.
    unpack_result result;
    result.produced = -1;
    result.why.text[0] = 0;
    // The end rule: decoding goes on while no bit of the stream's last byte
    // has been consumed, that is while bits_consumed + 8 <= 8 x stream
    // length, or in terms of the reader 8 x next - count <= end_mark. It
    // holds whatever `count` is while next <= end_mark / 8.
    const std::uint64_t end_mark = 8 * std::uint64_t{get_u24le(block, 0)} + 8 * header_size - 8;
    // The fast loop runs while the end rule holds so and a word refill
    // stays within the block.
    std::size_t fast_next = end_mark / 8;
    if (fast_next + 8 > block.size) fast_next = block.size >= 8 ? block.size - 8 : 0;
    bit_input in{0, 0, header_size};
    // The stream bytes the block holds, and those past it that may be taken.
    const std::uint64_t stream_bytes =
        (block.size > header_size ? block.size - header_size : 0) + stream_bytes_past_the_end;

    // The output goes straight to `out` in the destination, which is also
    // the history that matches copy from. The fast loop runs while a
    // longest match and its copy slack fit before the destination's end.
    std::uint8_t* out = destination;
    const std::size_t room = destination_size > 0 ? static_cast<std::size_t>(destination_size) : 0;
    std::uint8_t* const destination_end = destination + room;
    const bool fast_room = room >= longest_match + copy_slack;
    std::uint8_t* const fast_out = fast_room ? destination_end - longest_match - copy_slack : destination;
    // A block that decodes to more than the destination holds is refused,
    // and with the same reason as where the output is staged in a 32 KiB
    // window that reaches the destination a whole window at a time: that
    // refusal comes when the output reaches the end of the first window
    // that does not fit, or at the end, whichever is first, so a refusal
    // of the stream before that point gives its own reason. Once the output
    // no longer fits, the symbols are decoded on and only counted.
    const std::int64_t refused_at = (std::int64_t{destination_size} / window_size + 1) * window_size;
    std::int64_t counted = -1;  // the bytes of output, once they no longer fit
    // A segment of size 0 runs this below zero, so its codes serve until
    // the end rule or the destination bound stops decoding.
    std::int32_t symbols_left = 0;
    const auto past_the_end = [stream_bytes](const bit_input& bits) {
        return (8 * (bits.next - header_size) - bits.count + 7) / 8 > stream_bytes;
    };
    // Output that does not fit: from here on it is counted, and `out`
    // stays at the destination's end, so that every later symbol comes
    // here too. Gives false when the count reaches the refusal's point.
    const auto count_output = [&](std::int64_t bytes) {
        if (counted < 0) counted = out - destination;
        out = destination_end;
        counted = bytes < refused_at - counted ? counted + bytes : refused_at;
        if (counted < refused_at) return true;
        refuse_too_long(result.why, destination_size);
        return false;
    };

    // `entry` is the entry of the next symbol, looked up as soon as the
    // bits before it are consumed. At the top of both loops at least 56
    // bits are in the buffer (at least 26 are needed: a literal/length code
    // and the first 8 bits of a distance code, or a combined match). The
    // careful step refills after every literal and between a match's
    // length and its distance.
    refill(in, block);
    std::uint32_t entry = literal_entries[in.bits >> (64 - literal_table_bits)];
    for (;;) {
        // decode_fast decodes `budget` symbols at most without testing the
        // end rule or the block's end: one symbol per budget_bytes bytes
        // below fast_next, so that every symbol starts and every word
        // refill reads at or below fast_next (see budget_bytes). It tests
        // the destination's end itself (a longest match and its copy slack
        // must fit), and counts the budget symbol by symbol, so the segment
        // ends exactly.
        // A segment of size 0 (symbols_left below zero) has no end of its
        // own: only the bits bound its budget.
        while (fast_room && !few.on && symbols_left != 0 && in.next <= fast_next && out <= fast_out) {
            const std::size_t by_bits = (fast_next - in.next) / budget_bytes;
            std::int32_t budget = symbols_left;
            if (symbols_left < 0 || by_bits < static_cast<std::size_t>(budget))
                budget = static_cast<std::int32_t>(by_bits);
            if (budget == 0) break;
            fast_run run{in, out, entry, budget};
            decode_fast[segment_step](run, block.data, destination, fast_out);
            in = run.in;
            out = run.out;
            entry = run.entry;
            // The symbols not decoded go back to the segment; one of
            // another kind is left to the careful step.
            symbols_left -= budget - run.budget;
            if (run.budget > 0) break;
        }

        // One symbol with every test: the end rule, the segment header, the
        // block's end, a code longer than the table, the destination's end.
        ++careful_steps;
        if (8 * in.next - in.count > end_mark) break;
        // Bits consumed since byte 4, rounded up to bytes, against the stream
        // bytes that may be taken (the fast loop stays well inside them).
        if (past_the_end(in)) {
            refuse_past_the_end(result.why, block.size);
            return result;
        }
        if (symbols_left == 0) {
            const segment header = next_segment(in, block, result.why);
            if (header.size < 0) return result;
            in = header.in;
            symbols_left = header.size;
            entry = literal_entry(static_cast<std::uint32_t>(in.bits >> (64 - literal_table_bits)));
        }
        --symbols_left;
        std::uint32_t symbol;
        std::uint32_t back = 0;
        std::uint32_t taken = 1;  // the bits of a literal or short match code
        if ((entry & long_flag) != 0) {
            refill(in, block);
            const decoded walked = decode_long_symbol(in, block, entry >> node_shift);
            in = walked.in;
            symbol = walked.value;
        } else if ((entry & (match_flag | slow_flag)) == match_flag) {
            // A combined match: its extra bits are the last bits it takes.
            symbol = (entry >> length_shift) + match_length_bias;
            const std::uint32_t n = entry & consume_mask;
            const std::uint32_t p = entry >> symbol_shift & 31;
            // As in decode_fast: n = 0 has no extra bits to keep.
            const auto last_bits = static_cast<std::uint32_t>(in.bits >> ((64 - n) & 63));
            consume(in, n);
            back = distance_rules[p].base + (last_bits & distance_rules[p].extra_mask);
        } else {
            // An entry of two symbols (a pair or a literal-match pair: its symbol
            // field past 16) gives its first literal here, and the second
            // is looked up again after it.
            const bool two = (entry >> symbol_shift & 31) > literal_rule;
            taken = two ? symbol_lengths[entry >> literal_shift & 255] : entry & consume_mask;
            consume(in, taken);
            symbol = (entry & match_flag) != 0 ? (entry >> length_shift) + match_length_bias : (entry >> literal_shift & 255);
        }
        if (symbol < first_match_symbol) {
            refill(in, block);
            entry = literal_entry(static_cast<std::uint32_t>(in.bits >> (64 - literal_table_bits)));
            if (out < destination_end) {
                *out++ = static_cast<std::uint8_t>(symbol);
            } else if (!count_output(1)) {
                return result;
            }
            if (taken == 0 && 8 * in.next - in.count <= end_mark && !past_the_end(in)) {
                // A literal code that takes no bits is a single value: no bit
                // moves, so every symbol left in the segment is this literal
                // and the end rule and the bound past the block's end, which
                // hold now, hold for all of them (where they do not, the
                // tests at the top stop after this one symbol). A segment of
                // size 0 has no end of its own; the destination bound ends
                // it. The bytes go in as one fill, as far as they fit.
                const std::int64_t left = symbols_left < 0 ? INT64_MAX : symbols_left;
                if (symbols_left > 0) symbols_left = 0;
                if (left <= destination_end - out) {
                    std::memset(out, static_cast<int>(symbol), static_cast<std::size_t>(left));
                    out += left;
                } else if (!count_output(left)) {
                    return result;
                }
            }
            continue;
        }
        const std::uint32_t length = symbol - match_length_bias;
        refill(in, block);
        // A combined entry has given the distance already (bytes back are 1
        // or more).
        if (back == 0) back = take_any_distance(in, block, distance_entry(static_cast<std::uint32_t>(in.bits >> (64 - aux_table_bits))));
        refill(in, block);
        entry = literal_entry(static_cast<std::uint32_t>(in.bits >> (64 - literal_table_bits)));
        const auto written = static_cast<std::uint32_t>(out - destination);
        if (fast_room && out <= fast_out) {
            copy_match<false>(out, back, length, written);
            out += length;
        } else if (length <= static_cast<std::size_t>(destination_end - out)) {
            // Near the destination's end: exactly `length` bytes, one by one.
            copy_bytewise(out, back, length, written);
            out += length;
        } else if (!count_output(length)) {
            return result;
        }
    }

    if (counted >= 0) {
        refuse_too_long(result.why, destination_size);
        return result;
    }
    result.produced = static_cast<std::int32_t>(out - destination);
    return result;
}
