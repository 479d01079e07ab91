// Reading a BMP file that someone made or edited, for timpack: the headers
// that paint programs and libraries write (Windows' BITMAPINFOHEADER, V2,
// V3, V4 and V5; OS/2's BITMAPCOREHEADER of 12 bytes, with palette entries
// of 3 bytes, and the OS/2 2.x header of 64 bytes or its short form of 16),
// rows bottom-up or top-down, 1-bit, 4-bit and 8-bit palettised pictures
// uncompressed or run-length coded (RLE4, RLE8), 16-bit ones (5-5-5, or as
// their bit fields say, such as 5-6-5), 24-bit and 32-bit ones with or
// without bit fields (BITFIELDS, ALPHABITFIELDS). A 32-bit picture's alpha
// is read where the file has an alpha mask: in its bit fields
// (ALPHABITFIELDS after a BITMAPINFOHEADER, or a V3, V4 or V5 header's
// alpha mask, also without bit fields); without one its fourth byte is
// not read, nor is a 16-bit picture's alpha bit. Every other header and kind (JPEG
// or PNG inside, OS/2's Huffman 1D and RLE24) is refused with a reason,
// and so is every size or offset that lies outside the file and every
// pixel whose colour index is past the palette. Nothing is read outside
// the file's bytes, whatever they say.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "common/refusal.h"

// Longest BMP file read.
constexpr std::size_t bmp_file_capacity = 0x200000;  // 2 MiB

struct bmp_picture {
    std::int32_t width;
    std::int32_t height;
    std::int32_t bits;     // 1, 4, 8, 16, 24 or 32, as the file says
    bool indexed;          // 1, 4 or 8 bits: pixels are palette indices
    std::int32_t colours;  // palette entries (indexed); every index is below it
    // Blue, green, red of each palette entry, blue in the low byte.
    std::uint32_t palette[256];
    // Alpha: a PNG's (read_png, src/image/png.h), or a 32-bit BMP's with an
    // alpha mask (0 to 255 however wide the mask); has_alpha stays false
    // for any other BMP. Of each palette entry, or one byte a pixel at
    // `alpha` for a picture that is not indexed.
    bool has_alpha;
    bool png;  // read by read_png: refusals name the file a PNG
    std::uint8_t palette_alpha[256];
    const std::uint8_t* alpha;
};

// Reads the BMP file in `file` into `picture`, its pixels into `pixels`
// (`capacity` bytes), top row first: one palette index a pixel for an
// indexed picture, else three bytes a pixel (blue, green, red; channels of
// fewer than 8 bits as the top bits of 8), and a 32-bit picture's alpha, if
// it has one, into `alpha` (one byte a pixel, `alpha_capacity` bytes; null:
// the alpha is not read and has_alpha stays false, for the BMP files
// timconv writes, which have none). Returns why the file is refused, or an
// empty refusal when it was read.
refusal read_bmp(byte_span file, bmp_picture& picture, std::uint8_t* pixels, std::size_t capacity,
                 std::uint8_t* alpha = nullptr, std::size_t alpha_capacity = 0);
