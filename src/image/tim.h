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

#include "common/bytes.h"
#include "common/limits.h"
#include "common/refusal.h"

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

// ---- The picture a TIM image makes ------------------------------------------

// BMP pixels per unit of an image block's width: a 16-bit image counts
// pixels, an indexed one 16-bit units of two (8-bit) or four (4-bit) pixels.
constexpr std::uint32_t pixels_per_unit(std::uint32_t flags) {
    return flags == tim_flags_4_bit ? 4 : flags == tim_flags_8_bit ? 2 : 1;
}

// The largest pictures the programs write: an indexed image of at most
// indexed_byte_limit pixel bytes (it is moved to image_buffer when part of
// it is missing), a 16-bit one of at most rgb_pixel_limit pixels, as many
// as image_buffer_size bytes hold at three bytes a pixel, padding not
// counted (320 x 320). A composite picture is held to the 16-bit limit.
constexpr std::int64_t indexed_byte_limit = image_buffer_size;
constexpr std::int64_t rgb_pixel_limit = image_buffer_size / 3;  // 102,400

// Colour words of the current palettes: a TIM image's colour table goes in
// at its start (at most palette_store_size bytes of it), and an indexed
// picture's BMP takes its 16 or 256 colours from there, so a short colour
// table leaves the rest as the pictures before it left it. A composite
// group's layer is drawn through the first 256 words, which its two
// palette blocks fill. Zero at the start of a run.
struct palette_state {
    std::uint8_t words[palette_store_size];
};

// Everything the BMP of a TIM image depends on, read once from its header.
struct tim_layout {
    bool picture;             // flags 2, 8 or 9: a BMP is written
    tim_header header;
    std::int32_t bits;        // 24, 4 or 8
    std::int32_t colours;     // 16 or 256; 0 for 16-bit
    std::int64_t width;       // BMP pixels
    std::int64_t height;
    std::int64_t pixel_bytes; // the image block's pixel bytes: 2 x units x rows
    std::size_t present;      // of those, how many the image holds
    std::size_t clut_bytes;   // colour table bytes taken into palette_state
};

inline tim_layout describe_tim(byte_span tim) {
    tim_layout layout{};
    layout.header = read_tim_header(tim);
    const std::uint32_t flags = layout.header.flags;
    layout.picture = is_picture_flags(flags);
    layout.bits = flags == tim_flags_16_bit ? 24 : flags == tim_flags_4_bit ? 4 : 8;
    layout.colours = flags == tim_flags_16_bit ? 0 : flags == tim_flags_4_bit ? 16 : 256;
    layout.width = std::int64_t{layout.header.width} * pixels_per_unit(flags);
    layout.height = layout.header.height;
    layout.pixel_bytes = std::int64_t{2} * layout.header.width * layout.header.height;
    const std::size_t there = span_from(tim, layout.header.pixels).size;
    layout.present = there < static_cast<std::size_t>(layout.pixel_bytes) ? there
                                                                          : static_cast<std::size_t>(layout.pixel_bytes);
    const std::size_t clut = flags == tim_flags_16_bit ? 0 : layout.header.clut_bytes;
    layout.clut_bytes = clut < static_cast<std::size_t>(palette_store_size) ? clut : palette_store_size;
    return layout;
}

// The colour rows of the indexed picture `tim`: its colour table taken as
// rows of its 16 or 256 colours one after another (a CLUT of several
// lines, or one line wider than a row); a table shorter than one row is one
// row, and rows that begin past the image's end are not counted. 0 for a
// 16-bit picture. Row k is words k x colours to (k + 1) x colours - 1.
inline std::int64_t colour_rows(const tim_layout& layout, byte_span tim) {
    if (layout.colours == 0 || layout.header.clut_bytes == 0) return 0;
    const std::int64_t words = static_cast<std::int64_t>(layout.header.clut_bytes / 2);
    const std::int64_t rows = words < layout.colours ? 1 : words / layout.colours;
    const std::int64_t there = static_cast<std::int64_t>(span_from(tim, clut_words_offset).size / 2);
    const std::int64_t begun = (there + layout.colours - 1) / layout.colours;
    return rows < begun ? rows : begun < 1 ? 1 : begun;
}

// Where colour row `row` of an indexed picture begins in its TIM image.
inline std::size_t colour_row_offset(const tim_layout& layout, std::int64_t row) {
    return clut_words_offset + 2 * static_cast<std::size_t>(row) * static_cast<std::size_t>(layout.colours);
}

// Why the picture of `layout` is too large to be written, or empty.
inline refusal size_refusal(const tim_layout& layout) {
    refusal why;
    clear_refusal(why);
    if (layout.bits == 24 && layout.width * layout.height > rgb_pixel_limit)
        set_refusal(why, "16-bit picture of %lld pixels is over %lld",
                    static_cast<long long>(layout.width * layout.height), static_cast<long long>(rgb_pixel_limit));
    if (layout.bits != 24 && layout.pixel_bytes > indexed_byte_limit)
        set_refusal(why, "indexed picture of %lld bytes is over %lld", static_cast<long long>(layout.pixel_bytes),
                    static_cast<long long>(indexed_byte_limit));
    return why;
}

// Why a picture of `width` x `height` is not written when it has no pixel
// (a BMP file that no reader takes), or empty.
inline refusal empty_refusal(std::int64_t width, std::int64_t height) {
    refusal why;
    clear_refusal(why);
    if (width == 0 || height == 0)
        set_refusal(why, "picture of %d x %d pixels is empty", static_cast<int>(width), static_cast<int>(height));
    return why;
}
