// Reading a BMP file that someone made or edited, for timpack: the headers
// that paint programs and libraries write (Windows' BITMAPINFOHEADER, V2,
// V3, V4 and V5; OS/2's BITMAPCOREHEADER of 12 bytes, with palette entries
// of 3 bytes, and the OS/2 2.x header of 64 bytes or its short form of 16),
// rows bottom-up or top-down, 1-bit, 4-bit and 8-bit palettised pictures
// uncompressed or run-length coded (RLE4, RLE8), 16-bit ones (5-5-5, or as
// their bit fields say, such as 5-6-5), 24-bit and 32-bit ones with or
// without bit fields; alpha is ignored. Every other header and kind (JPEG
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
    // A PNG's alpha (read_png, src/image/png.h); a BMP's is not read and
    // has_alpha stays false. Of each palette entry, or one byte a pixel at
    // `alpha` for a picture that is not indexed.
    bool has_alpha;
    std::uint8_t palette_alpha[256];
    const std::uint8_t* alpha;
};

// Reads the BMP file in `file` into `picture`, its pixels into `pixels`
// (`capacity` bytes), top row first: one palette index a pixel for an
// indexed picture, else three bytes a pixel (blue, green, red; channels of
// fewer than 8 bits scaled to 0 to 255). Returns why the file is refused,
// or an empty refusal when it was read.
refusal read_bmp(byte_span file, bmp_picture& picture, std::uint8_t* pixels, std::size_t capacity);
