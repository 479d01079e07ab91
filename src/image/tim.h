// The layout of a TIM image, named once, and the one reader of its header.
//
// A TIM image begins with two 32-bit words, its identifier (0x10) and its
// flags: 2 for 16-bit direct colour, 8 for 4-bit and 9 for 8-bit indexed
// colour with a colour table (CLUT). Then come blocks of a 12-byte head and
// their data:
//
//   head + 0   24-bit length of the block, its head included
//   head + 8   width (pixels for 16-bit, 16-bit units for indexed rows and
//              colour words for the CLUT)
//   head + 10  height (rows; the CLUT's row count is read as one byte)
//   head + 12  the data: colour words, or pixel indices top row first
//
// A 16-bit image has only its image block, at byte 8. An indexed image has
// its CLUT block at byte 8 and its image block right after it, at 8 plus
// the CLUT block's length. A palette block (identifier 0x11, flags 2) is
// built like an image with a CLUT block only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/shared.h"

constexpr std::uint32_t tim_identifier = 0x10;
constexpr std::uint32_t palette_identifier = 0x11;
constexpr std::size_t tim_flags_offset = 4;
constexpr std::size_t tim_first_block = 8;
constexpr std::size_t block_length_field = 0;
constexpr std::size_t block_width_field = 8;
constexpr std::size_t block_height_field = 10;
constexpr std::size_t block_data = 12;
// The colour words of an indexed image's CLUT, and of a palette block.
constexpr std::size_t clut_words_offset = tim_first_block + block_data;  // 20

constexpr std::uint32_t palette_flags = 2;
constexpr std::uint32_t tim_flags_16_bit = 2;
constexpr std::uint32_t tim_flags_4_bit = 8;
constexpr std::uint32_t tim_flags_8_bit = 9;

// True for the flags of a TIM image that the program writes.
inline bool is_picture_flags(std::uint32_t flags) {
    return flags == tim_flags_16_bit || flags == tim_flags_4_bit || flags == tim_flags_8_bit;
}

// What the header of a TIM image says; bytes past the image read as zero.
struct tim_header {
    std::uint32_t flags;
    std::size_t clut_bytes;   // indexed: CLUT width x rows x 2; 16-bit: 0
    std::size_t image_block;  // offset of the image block's head
    std::uint32_t width;      // 16-bit: pixels; indexed: 16-bit units
    std::uint32_t height;     // rows
    std::size_t pixels;       // offset of the first pixel byte
};

// Reads the header as that of an indexed image, whatever its flags say (a
// composite group's pictures are taken as 8-bit images).
inline tim_header read_indexed_header(byte_span tim) {
    tim_header header{};
    header.flags = get_u8(tim, tim_flags_offset);
    header.clut_bytes = std::size_t{get_u16le(tim, tim_first_block + block_width_field)} *
                        get_u8(tim, tim_first_block + block_height_field) * 2;
    header.image_block = tim_first_block + get_u24le(tim, tim_first_block + block_length_field);
    header.width = get_u16le(tim, header.image_block + block_width_field);
    header.height = get_u16le(tim, header.image_block + block_height_field);
    header.pixels = header.image_block + block_data;
    return header;
}

// Reads the header as its flags say: a 16-bit image has no CLUT block.
inline tim_header read_tim_header(byte_span tim) {
    if (get_u8(tim, tim_flags_offset) != tim_flags_16_bit) return read_indexed_header(tim);
    tim_header header{};
    header.flags = tim_flags_16_bit;
    header.image_block = tim_first_block;
    header.width = get_u16le(tim, tim_first_block + block_width_field);
    header.height = get_u16le(tim, tim_first_block + block_height_field);
    header.pixels = tim_first_block + block_data;
    return header;
}
