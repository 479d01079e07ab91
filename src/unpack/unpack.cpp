// The packed block decoder.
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
//
// This is the fast decoder. It gives exactly what the plain one in
// unpack_reference.cpp gives (result, output bytes, refusals, and the
// destination's bytes after a refusal), and differs only in how:
// - The bit reader keeps 56 to 63 bits in a 64-bit word and refills it a
//   word at a time: one refill serves a literal, two a match.
// - One lookup gives a symbol's kind, value and code length together;
//   one more gives a distance's base and its extra bits. These tables are
//   derived from the plain decoder's after every segment header; codes
//   longer than the tables walk the plain decoder's trees.
// - Segment headers are rare, so they are read by the plain decoder's own
//   read_segment_header: the bit position is handed to its reader and back.
//   Codes are thus built, and refused, in one place.
// - The output is staged in the window and flushed to the destination
//   32 KiB at a time, as there, so the destination sees the same writes. A
//   match source that lies before the window's start is read from the
//   destination, which holds the earlier windows; the window bytes past
//   the output are never read, so copies may run past a match's end.
// - Match copies go 16 or 8 bytes at a time wherever source and
//   destination do not overlap within a word; a short distance spreads its
//   bytes as a pattern.
// - A fast loop decodes while the end rule, the block's end, the window's
//   end and the segment's end are all far; one symbol at a time with every
//   test is decoded elsewhere.
#include "unpack/unpack.h"

#include <cstring>

#include "unpack/bits.h"
#include "unpack/reference.h"

namespace {

constexpr std::int32_t window_size = 32768;

constexpr std::uint32_t first_match_symbol = 256;
constexpr std::uint32_t match_length_bias = 253;  // symbol 256 copies 3 bytes
constexpr std::uint32_t longest_match = 256;

// The bit stream starts after the 4-byte stream length.
constexpr std::size_t header_size = 4;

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

// A word refill, where `next` + 8 is within the block: as many whole bytes
// counted as fit.
inline void refill_word(bit_input& in, byte_span block) {
    in.bits |= load_be64(block.data + in.next) >> in.count;
    in.next += (63 - in.count) >> 3;
    in.count |= refill_bits;
}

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
inline void consume(bit_input& in, std::uint32_t n) {
    in.bits <<= n;
    in.count -= n;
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

inline std::uint64_t bits_consumed(const bit_input& in) { return 8 * (in.next - header_size) - in.count; }

// Hands the bit position to the plain reader of bits.h: after b consumed
// bits it holds the next 16 in bit_buffer, has loaded every byte that one
// of them lies in (position = 6 + ceil(b / 8)), and keeps the unentered
// bits of the last one in pending_byte.
std::int32_t to_plain_reader(bit_input in, byte_span block) {
    const std::uint64_t b = bits_consumed(in);
    const std::size_t first = header_size + static_cast<std::size_t>(b / 8);
    const auto offset = static_cast<std::uint32_t>(b % 8);
    const std::uint32_t three = get_u8(block, first) << 16 | get_u8(block, first + 1) << 8 | get_u8(block, first + 2);
    bit_buffer = static_cast<std::uint16_t>(three >> (8 - offset));
    const auto position = static_cast<std::int32_t>(6 + (b + 7) / 8);
    pending_bits = static_cast<std::uint8_t>((8 - offset) % 8);
    pending_byte = static_cast<std::uint8_t>(get_u8(block, static_cast<std::size_t>(position - 1)) << (8 - pending_bits));
    return position;
}

// Takes the bit position back from the plain reader.
bit_input from_plain_reader(byte_span block, std::int32_t position) {
    const std::uint64_t b = 8 * static_cast<std::uint64_t>(position - 4) - 16 - pending_bits;
    bit_input in{0, 0, header_size + static_cast<std::size_t>(b / 8)};
    refill(in, block);
    consume(in, static_cast<std::uint32_t>(b % 8));
    return in;
}

// ---- Decode tables --------------------------------------------------------
//
// Literal/length entries, indexed like symbol_table by the next 12 bits:
//   bits 0-4    bits to consume: the code's (0 to 16), or for a combined
//               match its code, its distance code and the distance's extra
//               bits together (at most 12 + 14)
//   bits 5-9    combined: bits of the two codes, where the extra bits start
//   bits 10-15  combined: 63 - the extra bits
//   bit 16      a match
//   bit 17      a code longer than 12 bits
//   bit 18      combined: a match whose distance code also lies within the
//               12 bits, so that one lookup decodes both
//   bits 19-22  combined: the distance symbol
//   bits 23-31  the literal byte or the match length (3 to 256)
//   bits 19-31  for a longer code: the tree node to walk from
constexpr std::uint32_t consume_mask = 31;
constexpr std::uint32_t codes_shift = 5;
constexpr std::uint32_t extra_start_shift = 10;
constexpr std::uint32_t match_flag = 1u << 16;
constexpr std::uint32_t long_flag = 1u << 17;
constexpr std::uint32_t combined_flag = 1u << 18;
constexpr std::uint32_t symbol_shift = 19;
constexpr std::uint32_t value_shift = 23;
constexpr std::uint32_t node_shift = 19;
std::uint32_t literal_entries[literal_table_size];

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

// Bytes back before the extra bits, by distance symbol.
constexpr std::uint32_t distance_base[16] = {1,    2,    3,    5,    9,     17,    33,    65,
                                             129,  257,  513,  1025, 2049,  4097,  8193,  16385};

// A distance entry's part of a combined literal/length entry, with the
// bits of its code and extra bits counted from 0: added to a match entry
// whose code takes n bits, with n added to both counts. 0 for a longer
// distance code.
std::uint32_t combined_parts[aux_table_size];

// The literal/length entry for a value of symbol_table: a symbol, or a tree
// node. An empty entry (0, an incomplete code) is symbol 0 with symbol 0's
// length, as there.
inline std::uint32_t plain_entry(std::uint32_t value) {
    if (value < first_match_symbol) return value << value_shift | symbol_lengths[value];
    if (value < static_cast<std::uint32_t>(literal_symbols))
        return (value - match_length_bias) << value_shift | match_flag | symbol_lengths[value];
    return value << node_shift | long_flag;
}

// The entry at table index `index` for `entry`: a match whose code leaves
// room in the 12 bits has its distance code begin in the bits after it
// (those past the 12 taken as zero); if that code fits too, whatever
// follows cannot change it, and the entry becomes a combined one.
inline std::uint32_t with_distance(std::uint32_t entry, std::uint32_t index) {
    const std::uint32_t n = entry & consume_mask;
    const std::uint32_t after = (index << (n & 15)) & (literal_table_size - 1);
    const std::uint32_t part = combined_parts[after >> (literal_table_bits - aux_table_bits)];
    const std::uint32_t m = part >> codes_shift & consume_mask;
    const bool fits = (entry & (match_flag | long_flag)) == match_flag && part != 0 &&
                      n + m <= static_cast<std::uint32_t>(literal_table_bits);
    return fits ? ((entry >> value_shift) << value_shift | match_flag | (part + (n << codes_shift | n))) : entry;
}

// Derives the tables from the plain decoder's symbol_table, aux_table and
// lengths, which the segment header has just rebuilt.
void derive_tables() {
    for (std::int32_t e = 0; e < aux_table_size; ++e) {
        const std::uint64_t p = aux_table[e];
        if (p >= static_cast<std::uint64_t>(distance_symbols)) {
            distance_entries[e] = p << base_shift | long_distance;
            combined_parts[e] = 0;
            continue;
        }
        const std::uint64_t code = aux_lengths[p];
        const std::uint64_t extra = p >= 2 ? p - 1 : 0;
        distance_entries[e] = std::uint64_t{distance_base[p]} << base_shift | p << distance_symbol_shift |
                              (63 - extra) << extra_shift | code << code_shift | (code + extra);
        combined_parts[e] = static_cast<std::uint32_t>(p << symbol_shift | combined_flag | (63 - extra) << extra_start_shift |
                                                       code << codes_shift | (code + extra));
    }

    // Codes of at most 12 bits fill runs of entries in canonical order, as
    // symbol_table has them: by length, then by symbol.
    std::uint32_t length_count[max_code_length + 1] = {};
    for (std::int32_t s = 0; s < literal_symbols; ++s) ++length_count[symbol_lengths[s]];
    if (length_count[0] == static_cast<std::uint32_t>(literal_symbols) && symbol_table[0] < first_match_symbol) {
        // No lengths: every entry holds the segment's one symbol (or symbol
        // 0), here a literal, for no bits.
        const std::uint32_t entry = plain_entry(symbol_table[0]);
        for (std::uint32_t& e : literal_entries) e = entry;
        return;
    }
    std::uint32_t run_start[literal_table_bits + 2];
    run_start[1] = 0;
    for (int length = 1; length <= literal_table_bits; ++length)
        run_start[length + 1] = run_start[length] + (length_count[length] << (literal_table_bits - length));
    const std::uint32_t short_end = run_start[literal_table_bits + 1];
    for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(literal_symbols); ++s) {
        const std::uint32_t length = symbol_lengths[s];
        if (length == 0 || length > static_cast<std::uint32_t>(literal_table_bits)) continue;
        const std::uint32_t at = run_start[length];
        const std::uint32_t run = 1u << (literal_table_bits - length);
        run_start[length] = at + run;
        const std::uint32_t entry = plain_entry(s);
        if (s < first_match_symbol) {
            for (std::uint32_t k = at; k < at + run; ++k) literal_entries[k] = entry;
        } else {
            for (std::uint32_t k = at; k < at + run; ++k) literal_entries[k] = with_distance(entry, k);
        }
    }
    // Past them: empty entries and the tree nodes of longer codes (or, for
    // a segment of one symbol, the whole table).
    for (std::uint32_t k = short_end; k < static_cast<std::uint32_t>(literal_table_size); ++k)
        literal_entries[k] = with_distance(plain_entry(symbol_table[k]), k);
}

// The bytes back of a distance entry that is not long, from the next bits
// (its code and extra bits, at most 30, must be in the buffer); consumes
// them.
inline std::uint32_t take_distance(bit_input& in, std::uint64_t d) {
    const std::uint64_t extra_bits = ((in.bits << (d >> code_shift & length_mask)) >> 1) >> (d >> extra_shift & length_mask);
    consume(in, static_cast<std::uint32_t>(d & length_mask));
    return static_cast<std::uint32_t>((d >> base_shift) + extra_bits);
}

// A literal/length code longer than 12 bits, from the tree node its first
// 12 bits lead to (nothing consumed yet, `count` at least 28): the walk
// takes the next bits after those 12, as many as the tree is deep (a 0 bit
// once 16 are used, as the plain reader's 16-bit word gives). Then 12 bits
// are consumed and the rest of the symbol's length, counted in 8 bits.
// Gives the symbol, with the buffer refilled.
struct decoded {
    bit_input in;
    std::uint32_t value;
};

decoded decode_long_symbol(bit_input in, byte_span block, std::uint32_t node) {
    std::uint32_t s = node;
    for (std::uint32_t k = 0; s >= static_cast<std::uint32_t>(literal_symbols); ++k) {
        const bool one = k < 16 && ((in.bits << (literal_table_bits + k)) >> 63) != 0;
        s = one ? right_child[s] : left_child[s];
    }
    in = skip_bits(in, block, literal_table_bits + static_cast<std::uint8_t>(symbol_lengths[s] - literal_table_bits));
    refill(in, block);
    return {in, s};
}

// A distance code longer than 8 bits, the same way (`count` at least 24),
// then its extra bits; gives the bytes back (distance value + 1). At least
// 42 bits are left in the buffer.
decoded decode_long_distance(bit_input in, byte_span block, std::uint32_t node) {
    std::uint32_t p = node;
    for (std::uint32_t k = 0; p >= static_cast<std::uint32_t>(distance_symbols); ++k) {
        const bool one = k < 16 && ((in.bits << (aux_table_bits + k)) >> 63) != 0;
        p = one ? right_child[p] : left_child[p];
    }
    in = skip_bits(in, block, aux_table_bits + static_cast<std::uint8_t>(aux_lengths[p] - aux_table_bits));
    refill(in, block);
    if (p == 0) return {in, 1};
    const std::uint32_t extra = p - 1;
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

// Reads a segment header through the plain reader and derives the tables.
// Gives the segment size, or -1 when the header is refused (a size is at
// most 65,535).
decoded next_segment(bit_input in, byte_span block) {
    std::int32_t position = to_plain_reader(in, block);
    std::int32_t symbols = 0;
    if (!read_segment_header(block, position, symbols)) return {in, 0xFFFFFFFFu};
    derive_tables();
    return {from_plain_reader(block, position), static_cast<std::uint32_t>(symbols)};
}

// ---- Output ----------------------------------------------------------------

// Copies the full window to the destination and returns the new count of
// bytes produced, or refuses and returns -1 when it does not fit.
std::int32_t flush_window(const std::uint8_t* window, std::uint8_t* destination, std::int32_t destination_size,
                          std::int32_t produced) {
    if (destination_size - produced < window_size) {
        refuse("packed block: decoded data pass %d bytes", destination_size);
        return -1;
    }
    std::memcpy(destination + produced, window, window_size);
    return produced + window_size;
}

inline void copy8(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t word[8];
    std::memcpy(word, from, 8);
    std::memcpy(to, word, 8);
}

inline void copy16(std::uint8_t* to, const std::uint8_t* from) {
    std::uint8_t word[16];
    std::memcpy(word, from, 16);
    std::memcpy(to, word, 16);
}

// Eight bytes from a number, the first byte its least significant.
inline void store_le64(std::uint8_t* p, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) p[k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// Fast copies go in 16-byte steps, at least two of them, so they may write
// up to 31 bytes past the match.
constexpr std::int32_t copy_slack = 32;

// The first eight bytes of a match `back` bytes behind, 1 to 7: byte k
// repeats source byte k mod back.
inline std::uint64_t repeated_bytes(const std::uint8_t* from, std::uint32_t back) {
    std::uint64_t unit = 0;
    for (std::uint32_t k = 0, j = 0; k < 8; ++k, j = j + 1 == back ? 0 : j + 1)
        unit |= std::uint64_t{from[j]} << (8 * k);
    return unit;
}

// A match whose source lies `back` bytes behind it (to - from = back, 1 to
// 32,768), with copy_slack bytes of room after it. Byte by byte a short
// distance repeats the bytes just written; whole words give the same bytes
// where they do not overlap within a word. Below 8 the first eight bytes
// are put together from the source's `back` bytes; they repeat every 8
// bytes when back divides 8, else from the nearest multiple of back past 8
// bytes back.
inline void copy_behind(std::uint8_t* to, const std::uint8_t* from, std::uint32_t length, std::uint32_t back) {
    if (back >= 16) {
        copy16(to, from);
        copy16(to + 16, from + 16);
        for (std::uint32_t k = 32; k < length; k += 16) copy16(to + k, from + k);
        return;
    }
    if (back >= 8) {
        for (std::uint32_t k = 0; k < length; k += 8) copy8(to + k, from + k);
        return;
    }
    std::uint64_t unit;
    if (back == 1) {
        unit = std::uint64_t{from[0]} * 0x0101010101010101u;
    } else if (back == 2) {
        unit = (std::uint64_t{from[0]} | std::uint64_t{from[1]} << 8) * 0x0001000100010001u;
    } else if (back == 4) {
        unit = (std::uint64_t{from[0]} | std::uint64_t{from[1]} << 8 | std::uint64_t{from[2]} << 16 |
                std::uint64_t{from[3]} << 24) *
               0x0000000100000001u;
    } else {
        // 3, 5, 6, 7: a period of 9, 10, 12 or 14 bytes holds whole units.
        store_le64(to, repeated_bytes(from, back));
        const std::uint32_t period = (8 + back - 1) / back * back;
        for (std::uint32_t k = 8; k < length; k += 8) copy8(to + k, to + k - period);
        return;
    }
    for (std::uint32_t k = 0; k < length; k += 16) {
        store_le64(to + k, unit);
        store_le64(to + k + 8, unit);
    }
}

// A match from bytes that are no longer in the window: `from` lies in the
// destination, which does not overlap the window.
inline void copy_apart(std::uint8_t* to, const std::uint8_t* from, std::uint32_t length) {
    copy16(to, from);
    copy16(to + 16, from + 16);
    for (std::uint32_t k = 32; k < length; k += 16) copy16(to + k, from + k);
}

// The source byte `at` bytes from the start of the output: in the window
// from `produced` on, before it in the destination, and zero before the
// first byte.
inline std::uint8_t output_byte(std::int32_t at, const std::uint8_t* window, const std::uint8_t* destination,
                                std::int32_t produced) {
    if (at >= produced) return window[at - produced];
    return at >= 0 ? destination[at] : 0;
}

// A match of `length` bytes from `back` bytes behind `out`, with a longest
// match and copy_slack bytes of room after `out`.
inline void copy_match(std::uint8_t* out, std::uint32_t back, std::uint32_t length, const std::uint8_t* window,
                       const std::uint8_t* destination, std::int32_t produced) {
    const std::ptrdiff_t written = out - window;
    if (back <= written) {
        copy_behind(out, out - back, length, back);
        return;
    }
    const std::ptrdiff_t before = back - written;  // how far before the window's start
    if (produced > 0 && before >= static_cast<std::ptrdiff_t>(length) + copy_slack) {
        copy_apart(out, destination + produced - before, length);
        return;
    }
    // The source starts before the window (or before the first byte) and
    // may run on into it.
    const std::int32_t first = produced - static_cast<std::int32_t>(before);
    for (std::uint32_t j = 0; j < length; ++j)
        out[j] = output_byte(first + static_cast<std::int32_t>(j), window, destination, produced);
}

}  // namespace

std::int32_t unpack_block(byte_span block, std::uint8_t* destination, std::int32_t destination_size,
                          std::uint8_t* window) {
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

    // The output goes to `out` in the window; the fast loop runs while a
    // longest match and its copy slack fit before the window's end.
    std::uint8_t* out = window;
    std::uint8_t* const window_end = window + window_size;
    std::uint8_t* const fast_out = window_end - longest_match - copy_slack;
    std::int32_t produced = 0;
    // A segment of size 0 runs this below zero, so its codes serve until
    // the end rule or the destination bound stops decoding.
    std::int32_t symbols_left = 0;

    // `entry` is the entry of the next symbol, looked up as soon as the
    // bits before it are consumed. At the top of both loops at least 26
    // bits are in the buffer: enough for a literal/length code and the
    // first 8 bits of a distance code. The buffer is refilled after every
    // literal and between a match's length and its distance.
    refill(in, block);
    std::uint32_t entry = literal_entries[in.bits >> (64 - literal_table_bits)];
    for (;;) {
        // The fast loop decodes `budget` symbols without testing each: a
        // symbol with a code of at most 12 bits and its distance take at
        // most 46 bits and fill at most 256 bytes, so after k of them
        // `next` has grown by at most 6k + 8 bytes and `out` by 256k. A
        // longer code may take many more bits: it ends the budget.
        while (symbols_left > 0 && in.next <= fast_next && out <= fast_out) {
            const std::size_t by_bits = (fast_next - in.next) / 8;
            const std::ptrdiff_t by_room = (fast_out - out) / longest_match + 1;
            std::int32_t budget = symbols_left;
            if (by_room < budget) budget = static_cast<std::int32_t>(by_room);
            if (by_bits < static_cast<std::size_t>(budget)) budget = static_cast<std::int32_t>(by_bits);
            if (budget == 0) break;
            symbols_left -= budget;
            while (budget > 0) {
                --budget;
                std::uint32_t length;
                std::uint32_t back;
                if ((entry & (match_flag | long_flag)) == 0) {
                    consume(in, entry & consume_mask);
                    refill_word(in, block);
                    *out++ = static_cast<std::uint8_t>(entry >> value_shift);
                    entry = literal_entries[in.bits >> (64 - literal_table_bits)];
                    continue;
                }
                if ((entry & combined_flag) != 0) {
                    length = entry >> value_shift;
                    const std::uint64_t extra_bits =
                        ((in.bits << (entry >> codes_shift & consume_mask)) >> 1) >> (entry >> extra_start_shift & length_mask);
                    consume(in, entry & consume_mask);
                    back = distance_base[entry >> symbol_shift & 15] + static_cast<std::uint32_t>(extra_bits);
                    refill_word(in, block);
                } else if ((entry & long_flag) == 0) {
                    consume(in, entry & consume_mask);
                    length = entry >> value_shift;
                    const std::uint64_t d = distance_entries[in.bits >> (64 - aux_table_bits)];
                    refill_word(in, block);
                    if ((d & long_distance) == 0) [[likely]] {
                        back = take_distance(in, d);
                    } else {
                        const decoded walked = decode_long_distance(in, block, static_cast<std::uint32_t>(d >> base_shift));
                        in = walked.in;
                        back = walked.value;
                        symbols_left += budget;
                        budget = 0;
                    }
                } else {
                    // The walks refill as they go.
                    symbols_left += budget;
                    budget = 0;
                    refill(in, block);
                    const decoded walked = decode_long_symbol(in, block, entry >> node_shift);
                    in = walked.in;
                    if (walked.value < first_match_symbol) {
                        *out++ = static_cast<std::uint8_t>(walked.value);
                        entry = literal_entries[in.bits >> (64 - literal_table_bits)];
                        continue;
                    }
                    length = walked.value - match_length_bias;
                    back = take_any_distance(in, block, distance_entries[in.bits >> (64 - aux_table_bits)]);
                }
                entry = literal_entries[in.bits >> (64 - literal_table_bits)];
                copy_match(out, back, length, window, destination, produced);
                out += length;
            }
        }

        // One symbol with every test: the end rule, the segment header, the
        // block's end, a code longer than the table, the window's end.
        if (8 * in.next - in.count > end_mark) break;
        if (symbols_left == 0) {
            const decoded segment = next_segment(in, block);
            if (segment.value == 0xFFFFFFFFu) return -1;
            in = segment.in;
            symbols_left = static_cast<std::int32_t>(segment.value);
            entry = literal_entries[in.bits >> (64 - literal_table_bits)];
        }
        --symbols_left;
        std::uint32_t symbol;
        std::uint32_t back = 0;
        if ((entry & long_flag) != 0) {
            refill(in, block);
            const decoded walked = decode_long_symbol(in, block, entry >> node_shift);
            in = walked.in;
            symbol = walked.value;
        } else if ((entry & combined_flag) != 0) {
            symbol = (entry >> value_shift) + match_length_bias;
            const std::uint64_t extra_bits =
                ((in.bits << (entry >> codes_shift & consume_mask)) >> 1) >> (entry >> extra_start_shift & length_mask);
            consume(in, entry & consume_mask);
            back = distance_base[entry >> symbol_shift & 15] + static_cast<std::uint32_t>(extra_bits);
        } else {
            consume(in, entry & consume_mask);
            symbol = (entry >> value_shift) + ((entry & match_flag) != 0 ? match_length_bias : 0);
        }
        if (symbol < first_match_symbol) {
            refill(in, block);
            entry = literal_entries[in.bits >> (64 - literal_table_bits)];
            *out++ = static_cast<std::uint8_t>(symbol);
            if (out == window_end) {
                produced = flush_window(window, destination, destination_size, produced);
                if (produced < 0) return -1;
                out = window;
            }
            continue;
        }
        const std::uint32_t length = symbol - match_length_bias;
        refill(in, block);
        // A combined entry has given the distance already (bytes back are 1
        // or more).
        if (back == 0) back = take_any_distance(in, block, distance_entries[in.bits >> (64 - aux_table_bits)]);
        refill(in, block);
        entry = literal_entries[in.bits >> (64 - literal_table_bits)];
        if (out <= fast_out) {
            copy_match(out, back, length, window, destination, produced);
            out += length;
            continue;
        }
        // Byte by byte, with the flush in the middle.
        const std::int32_t first = produced + static_cast<std::int32_t>(out - window) - static_cast<std::int32_t>(back);
        for (std::uint32_t j = 0; j < length; ++j) {
            *out++ = output_byte(first + static_cast<std::int32_t>(j), window, destination, produced);
            if (out == window_end) {
                produced = flush_window(window, destination, destination_size, produced);
                if (produced < 0) return -1;
                out = window;
            }
        }
    }

    const auto window_pos = static_cast<std::int32_t>(out - window);
    if (window_pos > destination_size - produced) {
        refuse("packed block: decoded data pass %d bytes", destination_size);
        return -1;
    }
    std::memcpy(destination + produced, window, static_cast<std::size_t>(window_pos));
    return produced + window_pos;
}
