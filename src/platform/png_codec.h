// PNG files through the system's own codec: libpng on POSIX
// (src/platform/posix/png_codec.cpp), the Windows Imaging Component on
// Windows (src/platform/windows/png_codec.cpp). The rest of the program
// sees pictures as rows of palette indices or of red, green, blue, alpha
// bytes, and the file as bytes in memory or handed to a byte_sink.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "common/refusal.h"
#include "common/sink.h"

// A picture to be written as PNG.
struct png_layout {
    std::int32_t width;
    std::int32_t height;
    std::int32_t bits;     // 4 or 8: palettised; 32: red, green, blue, alpha
    std::int32_t colours;  // palette entries, palettised
    // Red, green, blue, alpha of each palette entry. Alphas below 255 go
    // into a tRNS chunk.
    std::uint8_t palette[256][4];
};

// Gives row `y` (top row first) of the picture at `row`: for 4 bits two
// indices a byte, the left one in the high four bits; for 8 bits one a
// byte; for 32 bits four bytes a pixel.
using png_row_source = void (*)(void* context, std::int32_t y, std::uint8_t* row);

// Longest row a png_row_source is asked for (timconv's widest: a 4-bit
// or 8-bit picture's 307,200 bytes, a 16-bit one's 102,400 pixels at four
// bytes).
constexpr std::size_t png_row_capacity = std::size_t{1} << 19;

// Writes the PNG file of `layout` to `sink`, its rows from `source`. Why
// it could not be made, or an empty refusal.
refusal png_encode(const png_layout& layout, png_row_source source, void* context, byte_sink& sink);

// A PNG file as it was read.
struct png_picture {
    std::int32_t width;
    std::int32_t height;
    std::int32_t bit_depth;    // as the file says: 1, 2, 4, 8 or 16
    std::int32_t colour_type;  // as the file says: 0 grey, 2 RGB, 3 palette, 4 grey and alpha, 6 RGBA
    bool indexed;              // palette file: pixels are indices into `palette`
    std::int32_t colours;      // palette entries
    std::uint8_t palette[256][4];  // red, green, blue, alpha (255 where tRNS says nothing)
};

// Reads the PNG file in `file` into `picture` and its pixels into
// `pixels` (`capacity` bytes), top row first: one index a byte for a
// palette file, else red, green, blue, alpha bytes a pixel (16-bit
// channels cut to their high byte, grey as three equal channels, alpha
// 255 where the file has none; a tRNS colour of a grey or RGB file gives
// alpha 0). Interlaced files are read whole. Every damaged file is refused
// with a reason, and so is one that declares more pixels than `capacity`
// holds, before anything is made for its pixels.
refusal png_decode(byte_span file, png_picture& picture, std::uint8_t* pixels, std::size_t capacity);

// Whether `file` begins with the PNG signature.
inline bool is_png_file(byte_span file) {
    static constexpr std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (file.size < 8) return false;
    for (std::size_t k = 0; k < 8; ++k)
        if (file.data[k] != signature[k]) return false;
    return true;
}
