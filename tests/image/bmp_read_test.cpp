// The BMP reader of timpack: every layout it takes gives the same pixels,
// and a table of damaged and unsupported files, each refused with its
// reason. Each case's bytes lie alone in a buffer of their exact size, so
// that the sanitizers see any read past them; every cut of a good file is
// read or refused without reading outside it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/bmp_read.h"
#include "tools/buffers.h"
#include "tools/fixtures.h"

namespace {

// A picture of 5 x 3 pixels: palette indices, or colours (blue lowest).
constexpr std::int32_t width = 5;
constexpr std::int32_t height = 3;

std::uint32_t index_at(std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>((x * 3 + y * 5) % 11); }
std::uint32_t colour_at(std::int32_t x, std::int32_t y) {
    return static_cast<std::uint32_t>(x * 40 + 7) | static_cast<std::uint32_t>(y * 90 + 3) << 8 |
           static_cast<std::uint32_t>(200 - x * 30 - y) << 16;
}
std::uint32_t palette_colour(std::uint32_t k) { return (k * 0x0F1D37u) & 0xFFFFFF; }

struct layout {
    std::uint32_t header = 40;       // 40, 108 or 124
    std::uint32_t bits = 8;
    std::uint32_t compression = 0;   // 0, 1 (RLE8), 2 (RLE4), 3 (bit fields)
    bool top_down = false;
    std::uint32_t colours_used = 0;  // 0: 1 << bits
    bool alpha_first = false;        // 32-bit bit fields: alpha in the low byte
};

void put32(bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Run-length data for the rows, bottom row first: each row one run per
// pixel, then an end of line; an end of bitmap at the end.
bytes runs(std::uint32_t bits) {
    bytes out;
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < width; ++x) {
            out.push_back(1);
            std::uint32_t i = index_at(x, y);
            out.push_back(static_cast<std::uint8_t>(bits == 4 ? i << 4 | i : i));
        }
        out.push_back(0);
        out.push_back(0);
    }
    out.push_back(0);
    out.push_back(1);
    return out;
}

bytes make_bmp(const layout& l) {
    const bool indexed = l.bits <= 8;
    const std::uint32_t colours = indexed ? (l.colours_used ? l.colours_used : 1u << l.bits) : 0;
    const bool masks_after = l.compression == 3 && l.header == 40;
    const std::size_t palette_at = 14 + l.header + (masks_after ? 12 : 0);
    const std::size_t pixels_at = palette_at + 4 * colours;
    const std::size_t stride = (width * l.bits + 31) / 32 * 4;
    bytes data;
    if (l.compression == 1 || l.compression == 2) {
        data = runs(l.bits);
    } else {
        data.assign(stride * height, 0);
        for (std::int32_t y = 0; y < height; ++y) {
            std::size_t row = stride * static_cast<std::size_t>(l.top_down ? y : height - 1 - y);
            for (std::int32_t x = 0; x < width; ++x) {
                if (l.bits == 4) {
                    data[row + x / 2] |= static_cast<std::uint8_t>(index_at(x, y) << (x % 2 == 0 ? 4 : 0));
                } else if (l.bits == 8) {
                    data[row + x] = static_cast<std::uint8_t>(index_at(x, y));
                } else if (l.bits == 24) {
                    for (int c = 0; c < 3; ++c) data[row + 3 * x + c] = static_cast<std::uint8_t>(colour_at(x, y) >> (8 * c));
                } else {
                    std::uint32_t pixel = l.alpha_first ? colour_at(x, y) << 8 | 0x7F : colour_at(x, y) | 0xFFu << 24;
                    for (int c = 0; c < 4; ++c) data[row + 4 * x + c] = static_cast<std::uint8_t>(pixel >> (8 * c));
                }
            }
        }
    }
    bytes file(pixels_at + data.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 10, static_cast<std::uint32_t>(pixels_at));
    put32(file, 14, l.header);
    put32(file, 18, width);
    put32(file, 22, static_cast<std::uint32_t>(l.top_down ? -height : height));
    file[26] = 1;
    file[28] = static_cast<std::uint8_t>(l.bits);
    put32(file, 30, l.compression);
    put32(file, 34, static_cast<std::uint32_t>(data.size()));
    put32(file, 46, l.colours_used);
    if (l.compression == 3) {
        std::size_t at = 14 + 40;  // after a BITMAPINFOHEADER, or inside a V4 or V5 header
        std::uint32_t shift = l.alpha_first ? 8 : 0;
        put32(file, at, 0xFF0000u << shift);
        put32(file, at + 4, 0xFF00u << shift);
        put32(file, at + 8, 0xFFu << shift);
    }
    for (std::uint32_t k = 0; k < colours; ++k) put32(file, palette_at + 4 * k, palette_colour(k));
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(pixels_at));
    return file;
}

// The reason of the latest refusal of read().
refusal last_reason;

// Reads `file` from a buffer of exactly its size.
bool read(const bytes& file, bmp_picture& picture, bytes& pixels) {
    std::vector<std::uint8_t> alone(file.begin(), file.end());
    pixels.assign(3 * width * height, 0xEE);
    last_reason = read_bmp(byte_span{alone.data(), alone.size()}, picture, pixels.data(), pixels.size());
    return !is_refused(last_reason);
}

class BmpReader : public testing::Test {
protected:
    void SetUp() override { clear_refusal(last_reason); }
};

struct good_case {
    const char* what;
    layout l;
};

TEST_F(BmpReader, EveryLayoutGivesThePicture) {
    const good_case cases[] = {
        {"8-bit, BITMAPINFOHEADER, bottom-up", {40, 8, 0}},
        {"8-bit, top-down", {40, 8, 0, true}},
        {"8-bit, V4 header", {108, 8, 0}},
        {"8-bit, V5 header, 11 colours used", {124, 8, 0, false, 11}},
        {"8-bit RLE8", {40, 8, 1}},
        {"8-bit RLE8, V5 header", {124, 8, 1}},
        {"4-bit", {40, 4, 0}},
        {"4-bit, top-down, 12 colours", {40, 4, 0, true, 12}},
        {"4-bit RLE4", {40, 4, 2}},
        {"24-bit", {40, 24, 0}},
        {"24-bit, top-down, V5", {124, 24, 0, true}},
        {"32-bit", {40, 32, 0}},
        {"32-bit, bit fields after the header", {40, 32, 3}},
        {"32-bit, bit fields in a V5 header", {124, 32, 3}},
        {"32-bit, bit fields with alpha in the low byte", {124, 32, 3, true, 0, true}},
    };
    for (const good_case& c : cases) {
        SCOPED_TRACE(c.what);
        bmp_picture picture;
        bytes pixels;
        ASSERT_TRUE(read(make_bmp(c.l), picture, pixels)) << last_reason.text;
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        EXPECT_EQ(picture.bits, static_cast<std::int32_t>(c.l.bits));
        EXPECT_EQ(picture.indexed, c.l.bits <= 8);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < width; ++x) {
                std::size_t k = static_cast<std::size_t>(y * width + x);
                if (picture.indexed) {
                    EXPECT_EQ(pixels[k], index_at(x, y)) << x << ", " << y;
                } else {
                    std::uint32_t got = pixels[3 * k] | pixels[3 * k + 1] << 8 | pixels[3 * k + 2] << 16;
                    EXPECT_EQ(got, colour_at(x, y)) << x << ", " << y;
                }
            }
        }
        if (picture.indexed) {
            EXPECT_EQ(picture.colours, static_cast<std::int32_t>(c.l.colours_used ? c.l.colours_used : 1u << c.l.bits));
            for (std::int32_t k = 0; k < picture.colours; ++k) EXPECT_EQ(picture.palette[k], palette_colour(k));
        }
    }
}

// A run past the end of its row (ImageMagick codes a row's padding so) is
// dropped; a delta leaves index 0 behind.
TEST_F(BmpReader, RunsPastTheRowAreDroppedAndDeltasLeaveIndexZero) {
    bytes file = make_bmp({40, 8, 1});
    // The bottom row: 7 pixels of index 4; an end of line; a delta of 2
    // right and 1 up, then one pixel of index 9; the end of the bitmap.
    bytes data = {7, 4, 0, 0, 0, 2, 2, 1, 1, 9, 0, 1};
    file.resize(file.size() - runs(8).size());
    file.insert(file.end(), data.begin(), data.end());
    put32(file, 34, static_cast<std::uint32_t>(data.size()));
    bmp_picture picture;
    bytes pixels;
    ASSERT_TRUE(read(file, picture, pixels)) << last_reason.text;
    for (std::int32_t x = 0; x < width; ++x) EXPECT_EQ(pixels[2 * width + x], 4u);
    // End of line to row 1 (from the bottom), delta 2 right, 1 up: row 2
    // from the bottom, which is the top row, x 2.
    EXPECT_EQ(pixels[2], 9u);
    for (std::int32_t x : {0, 1, 3, 4}) EXPECT_EQ(pixels[x], 0u);
    for (std::int32_t x = 0; x < width; ++x) EXPECT_EQ(pixels[width + x], 0u);
}

struct damage {
    const char* what;
    layout l;
    std::size_t at;      // where `value` is written (4 bytes); 0: nothing
    std::uint32_t value;
    std::size_t cut;     // bytes dropped from the end
    const char* reason;  // the start of the refusal
};

TEST_F(BmpReader, DamagedAndUnsupportedFilesAreRefusedWithTheirReason) {
    const damage cases[] = {
        {"not a BMP", {}, 0, 0, 0, "not a BMP file"},
        {"OS/2 header", {}, 14, 12, 0, "BMP header of 12 bytes (OS/2) is not read"},
        {"header of 64 bytes", {}, 14, 64, 0, "BMP header of 64 bytes is not read"},
        {"header past the end", {124, 24}, 0, 0, 0, "BMP header of 124 bytes runs past the end"},
        {"two planes", {}, 26, 0x00080002, 0, "BMP with 2 planes"},
        {"16-bit", {40, 24}, 28, 16, 0, "16-bit BMP is not read"},
        {"1-bit", {}, 28, 1, 0, "1-bit BMP is not read"},
        {"JPEG", {40, 24}, 30, 4, 0, "24-bit BMP with JPEG (compression 4) is not read"},
        {"RLE8 in a 4-bit BMP", {40, 4}, 30, 1, 0, "4-bit BMP with RLE8"},
        {"bit fields in a 24-bit BMP", {40, 24}, 30, 3, 0, "24-bit BMP with bit fields"},
        {"width 0", {}, 18, 0, 0, "BMP of 0 x 3 pixels"},
        {"negative width", {}, 18, 0xFFFFFFFB, 0, "BMP of -5 x 3 pixels"},
        {"height 0", {}, 22, 0, 0, "BMP of 5 x 0 pixels"},
        {"huge", {}, 18, 100000, 0, "BMP of 100000 x 3 pixels is larger"},
        {"top-down RLE8", {40, 8, 1}, 22, 0xFFFFFFFD, 0, "a run-length coded BMP cannot be top-down"},
        {"too many colours", {}, 46, 257, 0, "8-bit BMP says it has 257 colours, over 256"},
        {"palette past the end", {40, 8, 0, false, 4}, 46, 256, 0, "the palette of 256 colours runs past the end"},
        {"pixel offset past the end", {}, 10, 0x10000, 0, "pixel data offset 65536 is past the end"},
        {"rows cut short", {}, 0, 0, 3, "pixel data is cut short: 24 bytes needed, 21 there"},
        {"index past the palette", {40, 8, 0, false, 11}, 0, 0, 0, "pixel (3, 0) has colour index 11, past the palette's 11 colours"},
        {"RLE8 size past the end", {40, 8, 1}, 34, 1000, 0, "RLE8 data of 1000 bytes runs past the end"},
        {"RLE8 cut inside an absolute run", {40, 8, 1}, 0, 0, 0, "RLE8 data is cut short"},
        {"RLE8 delta outside", {40, 8, 1}, 0, 0, 0, "RLE8 delta moves outside the picture"},
        {"empty red field", {124, 32, 3}, 54, 0, 0, "the red bit field is empty"},
        {"split green field", {124, 32, 3}, 58, 0x0000F0F0, 0, "the green bit field 0x0000F0F0 is not one run of bits"},
        {"wide blue field", {124, 32, 3}, 62, 0x000003FF, 0, "the blue bit field 0x000003FF is wider than 8 bits"},
        {"bit fields past the end", {40, 32, 3}, 0, 0, 0, "the bit fields run past the end"},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        clear_refusal(last_reason);
        bytes file = make_bmp(c.l);
        std::string what = c.what;
        if (what == "not a BMP") file[1] = 'A';
        if (what == "header past the end") file.resize(14 + 100);
        if (what == "index past the palette") file[file.size() - 8 + 3] = 11;  // the top row comes last
        if (what == "RLE8 cut inside an absolute run") {
            bytes data = {0, 5, 1, 2};  // five pixels as they are, two there
            file.resize(file.size() - runs(8).size());
            file.insert(file.end(), data.begin(), data.end());
            put32(file, 34, 0);
        }
        if (what == "RLE8 delta outside") {
            bytes data = {0, 2, 9, 0, 0, 1};
            file.resize(file.size() - runs(8).size());
            file.insert(file.end(), data.begin(), data.end());
            put32(file, 34, 0);
        }
        if (what == "bit fields past the end") file.resize(14 + 40 + 6);
        if (c.at != 0) put32(file, c.at, c.value);
        file.resize(file.size() - c.cut);
        bmp_picture picture;
        bytes pixels;
        EXPECT_FALSE(read(file, picture, pixels));
        EXPECT_EQ(std::string(last_reason.text).rfind(c.reason, 0), 0u) << last_reason.text;
    }
}

// Every cut of every good layout is refused, or (run-length data without
// its end) read; nothing is read outside the bytes that are there (the
// sanitizers watch the buffer).
TEST_F(BmpReader, EveryCutOfAGoodFileIsRefusedWithoutReadingPastIt) {
    for (const layout& l : {layout{40, 8, 1}, layout{124, 4, 2}, layout{40, 32, 3}, layout{108, 24, 0, true}}) {
        bytes whole = make_bmp(l);
        const std::size_t pixels_at = whole[10] | whole[11] << 8;
        const bool runs_coded = l.compression == 1 || l.compression == 2;
        for (std::size_t size = 0; size < whole.size(); ++size) {
            SCOPED_TRACE(size);
            clear_refusal(last_reason);
            bmp_picture picture;
            bytes pixels;
            bool taken = read(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), picture, pixels);
            if (!runs_coded || size <= pixels_at) {
                EXPECT_FALSE(taken);
                EXPECT_NE(last_reason.text[0], 0);
            }
        }
    }
    clear_refusal(last_reason);
}

}  // namespace
