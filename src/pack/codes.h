// Canonical Huffman codes for the encoder: code lengths of at most a given
// number of bits that code a symbol mix in the fewest bits (package-merge),
// and the codes those lengths give, handed out as the decoder expects them
// (by increasing length, by symbol within a length). Internal to src/pack/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pack/symbols.h"

// The longest code of each code: 16 bits (the format's most), or the widths
// of the decoder's lookup tables so that every code resolves in one lookup.
struct code_limits {
    unsigned symbol;  // the literal/length code
    unsigned small;   // the distance and code-length codes
};

// Code lengths of at most `limit` bits (1 to 16) that minimise the coded
// size of `count` symbols (at most 510) with these frequencies. Symbols
// with frequency 0 get length 0. With fewer than two used symbols every
// length is 0: such a code is sent as a single value.
void limited_lengths(const std::uint32_t* frequencies, std::size_t count, unsigned limit,
                     std::uint8_t* lengths);

// Lengths of at most `limit` bits for the same frequencies, made faster and
// a little worse where Huffman's code is longer than the limit: its lengths
// cut to the limit and the code then made to fit (not package-merge). The
// cost-driven parse prices its symbols by these; the codes sent are
// limited_lengths'.
void quick_limited_lengths(const std::uint32_t* frequencies, std::size_t count, unsigned limit,
                           std::uint8_t* lengths);

// Huffman's code lengths, without a limit, of `count` symbols (at most 510)
// with these frequencies: ties taken in symbol order, a symbol before a join
// of equal weight (the lengths the limited codes start from). Fewer than
// two used symbols: every length 0. Returns the longest length.
unsigned huffman_lengths(const std::uint32_t* frequencies, std::size_t count, std::uint8_t* lengths);

struct huffman_code {
    std::uint8_t lengths[symbol_count];  // all 0 for a single value
    std::uint16_t codes[symbol_count];
    std::size_t size;                    // symbols of the alphabet
    std::uint32_t single;                // the one used symbol (0 if none)
    bool is_single;                      // at most one used symbol
};

// The code of `size` symbols with these frequencies, no code longer than
// `limit` bits.
void make_code(huffman_code& code, const std::uint32_t* frequencies, std::size_t size, unsigned limit);

// Number of lengths to send: up to the last non-zero one.
std::size_t sent_length_count(const huffman_code& code);

// The longest code's length, in bits (0 for a single value).
std::uint32_t longest(const huffman_code& code);
