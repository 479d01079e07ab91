// Builders of the game's file formats for tests, samples, benchmarks and
// fuzz seeds: TIM images, palette blocks, layout records and archives.
// Test code: it allocates freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<std::uint8_t>;

void append_u16le(bytes& out, std::uint32_t value);
void append_u24le(bytes& out, std::uint32_t value);
void append_u32le(bytes& out, std::uint32_t value);

// A 16-bit direct-colour TIM image (flags 2): `words` holds width x height
// colour words, top row first (missing words are written as zero).
bytes make_tim16(std::uint16_t width, std::uint16_t height, const std::vector<std::uint16_t>& words);

// An indexed TIM image: flags 8 (4-bit) or 9 (8-bit). The CLUT block holds
// clut_width x clut_rows colour words from `clut` (zero where it is short);
// the image block is width_units 16-bit units wide and `height` rows high,
// its 2 x width_units x height pixel bytes taken from `pixels` (zero where
// short).
bytes make_tim_indexed(std::uint8_t flags, std::uint16_t clut_width, std::uint16_t clut_rows,
                       const std::vector<std::uint16_t>& clut, std::uint16_t width_units,
                       std::uint16_t height, const bytes& pixels);

// An 8-bit TIM image of width x height pixels (width even) with a 256-colour
// CLUT; pixels one byte each, top row first.
bytes make_tim8(std::uint16_t width, std::uint16_t height, const std::vector<std::uint16_t>& clut,
                const bytes& pixels);

// A palette block: identifier 0x11, flags 2, a CLUT block head of 256 x 1,
// and 256 colour words (zero where `words` is short): 532 bytes.
bytes make_clut_block(const std::vector<std::uint16_t>& words);

// A 28-byte layout record of a composite group. Bytes 9 and 18-27 are
// filled with `filler`.
struct layout_fields {
    std::uint16_t first_width, first_height, first_x, first_y;
    std::uint8_t second_frame;
    std::uint16_t second_width, second_height, second_x, second_y;
    std::uint8_t filler;
};
bytes make_layout_record(const layout_fields& fields);

// An archive: an offset table of one 4-byte entry per block, then the
// blocks one after another in order.
bytes make_archive(const std::vector<bytes>& blocks);

// Reads / writes a whole file (throws std::runtime_error on failure).
bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& content);
