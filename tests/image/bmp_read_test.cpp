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

#if !defined(_WIN32)
#include <ostream>
#include <unistd.h>

#include "tools/process.h"
#endif

namespace {

// A picture of 5 x 3 pixels (or as wide as its layout says, up to
// widest): palette indices, or colours (blue lowest).
constexpr std::int32_t width = 5;
// Sizes the output buffer in read(), so a layout wider than this needs a larger value here. A row
// of 37 one-bit pixels fills four whole bytes and five bits of a fifth, and pads to 8 bytes, so it
// takes the reader past one 32-bit word.
constexpr std::int32_t widest = 37;
constexpr std::int32_t height = 3;

// Gives 0 to 10, which fits in 4 bits and in a palette of 11 colours. The largest, 10, is met
// within the 5 x 3 picture at (0, 2): 0 * 3 + 2 * 5 = 10.
std::uint32_t index_at(std::int32_t x, std::int32_t y) { return static_cast<std::uint32_t>((x * 3 + y * 5) % 11); }
std::uint32_t colour_at(std::int32_t x, std::int32_t y) {
    // Green has no mask because y is at most 2, giving 183; a fourth row would give 273 and spill
    // into red. Red goes below zero from x = 7 on, and the conversion to unsigned and the mask
    // keep its low byte. At (0, 0) the colour is 0xC80307: red 200, green 3, blue 7.
    return (static_cast<std::uint32_t>(x * 40 + 7) & 0xFF) | static_cast<std::uint32_t>(y * 90 + 3) << 8 |
           (static_cast<std::uint32_t>(200 - x * 30 - y) & 0xFF) << 16;
}
// The multiplier is odd, so no two palette entries get the same colour and an entry read from the
// wrong place shows up. For k up to 255 the product stays within 32 bits.
std::uint32_t palette_colour(std::uint32_t k) { return (k * 0x0F1D37u) & 0xFFFFFF; }

// What make_bmp() is to write, and what the tests expect back. The defaults describe an
// uncompressed 8-bit bottom-up picture under a 40-byte header. Many table rows fill the members by
// position, so their order must stay: {40, 8, 0, true, 12} sets the header, bits, compression,
// top_down and colours_used.
struct layout {
    std::uint32_t header = 40;       // 12 (OS/2 1.x), 16 or 64 (OS/2 2.x), 40, 52, 56, 108 or 124
    std::uint32_t bits = 8;
    std::uint32_t compression = 0;   // 0, 1 (RLE8), 2 (RLE4), 3 (bit fields)
    bool top_down = false;
    // make_bmp() writes this many palette entries and puts the number itself in the header, except
    // in a 12-byte or 16-byte one, which ends before that field.
    std::uint32_t colours_used = 0;  // 0: 1 << bits
    bool alpha_first = false;        // 32-bit bit fields: alpha in the low byte
    std::uint32_t green_bits = 5;    // 16-bit: 5-5-5 (bit 15 set, and unused) or 5-6-5
    // Run-length layouts must keep the default, because runs() codes rows of `width` pixels
    // whatever this says.
    std::int32_t wide = width;       // up to widest
};

// Tells the headers whose bit fields make_bmp() writes: for the other three, compression 3 adds no
// masks to the file.
bool windows_header(std::uint32_t header) { return header != 12 && header != 16 && header != 64; }

// The palette index at (x, y) in a picture of `l`'s colours.
std::uint32_t index_in(const layout& l, std::int32_t x, std::int32_t y) {
    // Meant for palette pictures only: with 32 bits and no colours_used the shift would be
    // undefined.
    const std::uint32_t colours = l.colours_used ? l.colours_used : 1u << l.bits;
    // The remainder matters for 1-bit pictures, where index 9 becomes 1, or 0 when the palette has
    // a single colour. With 11 colours or more it changes nothing, so make_bmp() can store
    // index_at() itself in 4-bit and 8-bit rows.
    return index_at(x, y) % colours;
}

// A colour channel of 8 bits cut to its `bits` top bits, as the reader
// gives it back: those bits at the top of 8.
std::uint32_t cut_channel(std::uint32_t value, std::uint32_t bits) { return value >> (8 - bits) << (8 - bits); }

// The colour read back at (x, y): colour_at, cut to 5 or 6 bits a channel
// in a 16-bit picture.
std::uint32_t colour_read(const layout& l, std::int32_t x, std::int32_t y) {
    // At (1, 1) the channels are blue 47, green 93 and red 169. A 5-5-5 picture gives back 40, 88
    // and 168; with 6 bits of green, 93 becomes 92 instead.
    const std::uint32_t c = colour_at(x, y);
    if (l.bits != 16) return c;
    return cut_channel(c & 0xFF, 5) | cut_channel(c >> 8 & 0xFF, l.green_bits) << 8 | cut_channel(c >> 16, 5) << 16;
}

// The 16-bit pixel of colour `c` (blue lowest) in 5-5-5 or 5-6-5.
std::uint32_t pixel16(std::uint32_t c, std::uint32_t green_bits) {
    // Each channel drops its low bits, so this and cut_channel() lose the same ones: blue 47 is
    // stored as 5, and 5 * 8 = 40 is what colour_read() expects.
    const std::uint32_t blue = (c & 0xFF) >> 3;
    const std::uint32_t green = (c >> 8 & 0xFF) >> (8 - green_bits);
    const std::uint32_t red = (c >> 16 & 0xFF) >> 3;
    // Red starts at bit 10 in 5-5-5 and at bit 11 in 5-6-5. Bit 15 is set in each 5-5-5 pixel, so
    // a reader that took it for part of red would give wrong colours.
    return red << (5 + green_bits) | green << 5 | blue | (green_bits == 5 ? 0x8000u : 0u);
}

// Writes the value low byte first, as BMP stores its numbers. There is no bounds check: the four
// bytes from `at` must already be in `out`.
void put32(bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// Run-length data for the rows, bottom row first: each row one run per
// pixel, then an end of line; an end of bitmap at the end.
bytes runs(std::uint32_t bits) {
    // The result is 38 bytes for either depth: three rows of five 2-byte runs and a 2-byte end of
    // line, then the 2-byte end of bitmap. Tests take these bytes off the end of a file by asking
    // for runs(8).size().
    bytes out;
    for (std::int32_t y = height - 1; y >= 0; --y) {
        for (std::int32_t x = 0; x < width; ++x) {
            out.push_back(1);
            std::uint32_t i = index_at(x, y);
            // An RLE4 run takes its pixels in turn from the high and the low half of this byte.
            // Both halves hold the index, though a run of one pixel uses just the high one: index
            // 9 is written as 0x99.
            out.push_back(static_cast<std::uint8_t>(bits == 4 ? i << 4 | i : i));
        }
        out.push_back(0);
        out.push_back(0);
    }
    // A count of 0 starts an escape: 0 then 0 ended each row above, and 0 then 1 ends the bitmap.
    out.push_back(0);
    out.push_back(1);
    return out;
}

// Builds a whole file in memory: the 14-byte file header, the information header, the masks where
// they stand apart, the palette, then the pixel data. All offsets are worked out first, since the
// header states where the pixels start. The tests damage the result at fixed offsets, so the parts
// must keep their places.
bytes make_bmp(const layout& l) {
    const bool indexed = l.bits <= 8;
    // Stays 0 for 16, 24 and 32 bits, which leaves out the palette and makes the loop that writes
    // it do nothing.
    const std::uint32_t colours = indexed ? (l.colours_used ? l.colours_used : 1u << l.bits) : 0;
    const bool core = l.header == 12;
    const bool masks = l.compression == 3 && windows_header(l.header);
    // A 40-byte header has no room for the masks, so they follow it as 12 bytes and push the
    // palette and pixels back. Longer Windows headers hold them at the same file offset, 54,
    // inside themselves.
    const bool masks_after = masks && l.header == 40;
    // The 12-byte header goes with palette entries of blue, green and red; under the others a
    // fourth byte follows, left at zero.
    const std::size_t entry_size = core ? 3 : 4;
    const std::size_t palette_at = 14 + l.header + (masks_after ? 12 : 0);
    const std::size_t pixels_at = palette_at + entry_size * colours;
    // Rows are padded to a multiple of 4 bytes. Five 8-bit pixels take (40 + 31) / 32 * 4 = 8
    // bytes, five 16-bit ones 12, five 24-bit ones 16.
    const std::size_t stride = (static_cast<std::size_t>(l.wide) * l.bits + 31) / 32 * 4;
    bytes data;
    if (l.compression == 1 || l.compression == 2) {
        // Run-length data is always coded bottom row first, so top_down would change only the
        // height's sign here. The refusal table writes that negative height into a finished file
        // instead.
        data = runs(l.bits);
    } else {
        data.assign(stride * height, 0);
        for (std::int32_t y = 0; y < height; ++y) {
            // Places picture row y in the file: bottom-up, row 0 is stored last, at 2 * stride,
            // and row 2 first.
            std::size_t row = stride * static_cast<std::size_t>(l.top_down ? y : height - 1 - y);
            for (std::int32_t x = 0; x < l.wide; ++x) {
                if (l.bits == 1) {
                    // The leftmost pixel is the highest bit of its byte: x = 9 goes to byte 1, bit
                    // 6. The rows start out as zeros, so OR-ing the bits in is enough.
                    data[row + x / 8] |= static_cast<std::uint8_t>(index_in(l, x, y) << (7 - x % 8));
                } else if (l.bits == 4) {
                    // The even pixel takes the high half of the byte. With five pixels the last
                    // one shares byte 2 with an unused low half, which stays 0.
                    data[row + x / 2] |= static_cast<std::uint8_t>(index_at(x, y) << (x % 2 == 0 ? 4 : 0));
                } else if (l.bits == 8) {
                    data[row + x] = static_cast<std::uint8_t>(index_at(x, y));
                } else if (l.bits == 16) {
                    std::uint32_t pixel = pixel16(colour_at(x, y), l.green_bits);
                    for (int c = 0; c < 2; ++c) data[row + 2 * x + c] = static_cast<std::uint8_t>(pixel >> (8 * c));
                } else if (l.bits == 24) {
                    for (int c = 0; c < 3; ++c) data[row + 3 * x + c] = static_cast<std::uint8_t>(colour_at(x, y) >> (8 * c));
                } else {
                    // The alpha byte is never zero, so a reader that took it for a colour channel
                    // would give a wrong value. With alpha first, colour 0xC80307 is stored as
                    // 0xC803077F, otherwise as 0xFFC80307.
                    std::uint32_t pixel = l.alpha_first ? colour_at(x, y) << 8 | 0x7F : colour_at(x, y) | 0xFFu << 24;
                    for (int c = 0; c < 4; ++c) data[row + 4 * x + c] = static_cast<std::uint8_t>(pixel >> (8 * c));
                }
            }
        }
    }
    // Starting from zeros settles what is not written below: the reserved fields, the rest of the
    // long headers and the fourth palette bytes.
    bytes file(pixels_at + data.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 10, static_cast<std::uint32_t>(pixels_at));
    // The header's fields, as far as the header goes.
    auto field = [&](std::size_t at, std::size_t size, std::uint32_t value) {
        // A field that does not fit whole is dropped, or it would overwrite what follows the
        // header. A 16-byte header ends at offset 30: the bit count at 28 still goes in, while
        // compression, data size and colours used do not.
        if (at + size > 14 + l.header) return;
        for (std::size_t k = 0; k < size; ++k) file[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
    };
    field(14, 4, l.header);
    if (core) {
        // This header has 16-bit sizes and no fields for compression or colours used, so a 12-byte
        // layout is meant to leave those members and top_down at their defaults.
        field(18, 2, static_cast<std::uint32_t>(l.wide));
        field(20, 2, height);
        field(22, 2, 1);
        field(24, 2, l.bits);
    } else {
        field(18, 4, static_cast<std::uint32_t>(l.wide));
        // A negative height marks a top-down file: -3 is stored as 0xFFFFFFFD. The reader is still
        // expected to report 3.
        field(22, 4, static_cast<std::uint32_t>(l.top_down ? -height : height));
        field(26, 2, 1);
        field(28, 2, l.bits);
        field(30, 4, l.compression);
        field(34, 4, static_cast<std::uint32_t>(data.size()));
        field(46, 4, l.colours_used);
    }
    if (masks) {
        std::size_t at = 14 + 40;  // after a BITMAPINFOHEADER, or inside a longer Windows header
        std::uint32_t red = 0xFF0000, green = 0xFF00, blue = 0xFF, alpha = 0xFF000000;
        // The colour masks move up one byte to make room for alpha, matching the shift by 8 given
        // to the pixels above.
        if (l.alpha_first) {
            red <<= 8, green <<= 8, blue <<= 8, alpha = 0xFF;
        }
        // Replaces the 32-bit masks with those pixel16() packs by: 0x7C00, 0x03E0 and 0x001F with
        // alpha 0x8000 for 5-5-5, or 0xF800, 0x07E0 and 0x001F without alpha for 5-6-5.
        if (l.bits == 16) {
            red = 0x1Fu << (5 + l.green_bits), green = ((1u << l.green_bits) - 1) << 5, blue = 0x1F;
            alpha = l.green_bits == 5 ? 0x8000 : 0;
        }
        // Written with put32() and not field(), because after a 40-byte header the masks lie
        // beyond the header's end and field() would drop them.
        put32(file, at, red);
        put32(file, at + 4, green);
        put32(file, at + 8, blue);
        // Goes through field() so that it is written only where the header reaches offset 70, as
        // one of 56 bytes just does. After a 40-byte header it would land on the first bytes of
        // the pixels.
        field(at + 12, 4, alpha);  // V3, V4 and V5 headers
    }
    for (std::uint32_t k = 0; k < colours; ++k)
        for (std::size_t c = 0; c < entry_size; ++c)
            file[palette_at + entry_size * k + c] = static_cast<std::uint8_t>(palette_colour(k) >> (8 * c));
    std::copy(data.begin(), data.end(), file.begin() + static_cast<std::ptrdiff_t>(pixels_at));
    return file;
}

// The reason of the latest refusal of read().
refusal last_reason;

// Reads `file` from a buffer of exactly its size.
bool read(const bytes& file, bmp_picture& picture, bytes& pixels) {
    // The copy matters because the tests shorten files with resize(), which keeps the vector's
    // capacity: a read past the end could then land in memory the vector still owns. An empty file
    // gives a span of size 0, whose pointer may be null.
    std::vector<std::uint8_t> alone(file.begin(), file.end());
    // Room for the widest picture at 3 bytes a pixel, 3 * 37 * 3 = 333 bytes. The filler 0xEE is
    // 238, above any index the pictures use, so a palette pixel the reader leaves unwritten fails
    // its comparison.
    pixels.assign(3 * widest * height, 0xEE);
    last_reason = read_bmp(byte_span{alone.data(), alone.size()}, picture, pixels.data(), pixels.size());
    return !is_refused(last_reason);
}

class BmpReader : public testing::Test {
protected:
    // last_reason outlives each test, so a reason left by an earlier one has to go before the next
    // starts.
    void SetUp() override { clear_refusal(last_reason); }
};

struct good_case {
    const char* what;
    layout l;
};

// Writes each layout with make_bmp(), reads it back and compares each pixel with the functions the
// file was made from. Only index_in() and colour_read() allow for the layout, so files that differ
// just in header, row order or compression must give the same result.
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
        {"1-bit, 13 pixels a row", {.bits = 1, .wide = 13}},
        {"1-bit, top-down, 37 pixels a row", {.bits = 1, .top_down = true, .wide = 37}},
        {"1-bit, one colour used", {.bits = 1, .colours_used = 1, .wide = 13}},
        {"1-bit, V5 header", {.header = 124, .bits = 1, .wide = 37}},
        {"16-bit 5-5-5 without bit fields", {.bits = 16, .wide = 13}},
        {"16-bit 5-5-5, top-down", {.bits = 16, .top_down = true}},
        {"16-bit 5-5-5 bit fields after the header", {.bits = 16, .compression = 3, .wide = 13}},
        {"16-bit 5-6-5 bit fields after the header", {.bits = 16, .compression = 3, .green_bits = 6, .wide = 13}},
        {"16-bit 5-6-5 bit fields in a V4 header", {.header = 108, .bits = 16, .compression = 3, .green_bits = 6}},
        {"16-bit 5-5-5 bit fields in a V5 header", {.header = 124, .bits = 16, .compression = 3}},
        {"V2 header: 16-bit 5-6-5 bit fields in it", {.header = 52, .bits = 16, .compression = 3, .green_bits = 6}},
        {"V2 header: 32-bit bit fields in it", {.header = 52, .bits = 32, .compression = 3}},
        {"V2 header: 8-bit", {.header = 52, .bits = 8}},
        {"V3 header: 16-bit 5-5-5 with an alpha bit", {.header = 56, .bits = 16, .compression = 3, .wide = 13}},
        {"V3 header: 32-bit, alpha in the low byte", {.header = 56, .bits = 32, .compression = 3, .alpha_first = true}},
        {"V3 header: 4-bit, top-down", {.header = 56, .bits = 4, .top_down = true}},
        {"OS/2 1.x header: 8-bit, 3-byte palette entries", {.header = 12, .bits = 8}},
        {"OS/2 1.x header: 4-bit", {.header = 12, .bits = 4}},
        {"OS/2 1.x header: 1-bit, 13 pixels a row", {.header = 12, .bits = 1, .wide = 13}},
        {"OS/2 1.x header: 24-bit", {.header = 12, .bits = 24}},
        {"OS/2 2.x header: 8-bit, 11 colours used", {.header = 64, .bits = 8, .colours_used = 11}},
        {"OS/2 2.x header: RLE8", {.header = 64, .bits = 8, .compression = 1}},
        {"OS/2 2.x header: RLE4", {.header = 64, .bits = 4, .compression = 2}},
        {"OS/2 2.x header: 24-bit, top-down", {.header = 64, .bits = 24, .top_down = true}},
        {"OS/2 2.x header: 1-bit", {.header = 64, .bits = 1, .wide = 13}},
        {"short OS/2 2.x header: 8-bit", {.header = 16, .bits = 8}},
        {"short OS/2 2.x header: 24-bit", {.header = 16, .bits = 24}},
    };
    for (const good_case& c : cases) {
        SCOPED_TRACE(c.what);
        bmp_picture picture;
        bytes pixels;
        // A refusal here ends the whole test, not just this row of the table, since the checks
        // below would look at a picture that was not read.
        ASSERT_TRUE(read(make_bmp(c.l), picture, pixels)) << last_reason.text;
        EXPECT_EQ(picture.width, c.l.wide);
        EXPECT_EQ(picture.height, height);
        EXPECT_EQ(picture.bits, static_cast<std::int32_t>(c.l.bits));
        EXPECT_EQ(picture.indexed, c.l.bits <= 8);
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::int32_t x = 0; x < c.l.wide; ++x) {
                // The reader's rows come out top row first and without padding, whatever the
                // file's order and stride. In a picture 13 pixels wide, (12, 2) is pixel 2 * 13 +
                // 12 = 38.
                std::size_t k = static_cast<std::size_t>(y * c.l.wide + x);
                if (picture.indexed) {
                    EXPECT_EQ(pixels[k], index_in(c.l, x, y)) << x << ", " << y;
                } else {
                    // Colour pixels come out as three bytes: blue, green, red.
                    std::uint32_t got = pixels[3 * k] | pixels[3 * k + 1] << 8 | pixels[3 * k + 2] << 16;
                    EXPECT_EQ(got, colour_read(c.l, x, y)) << x << ", " << y;
                }
            }
        }
        if (picture.indexed) {
            // With 0 in the header, or no such field at all, the reader must report the full
            // palette for the depth: 2, 16 or 256 colours.
            EXPECT_EQ(picture.colours, static_cast<std::int32_t>(c.l.colours_used ? c.l.colours_used : 1u << c.l.bits));
            for (std::int32_t k = 0; k < picture.colours; ++k) EXPECT_EQ(picture.palette[k], palette_colour(k));
        }
    }
}

// A 16-bit pixel's channels of 5 or 6 bits are the top bits of 8-bit ones,
// the scale timconv writes colours on: 5-bit value c reads as 8c, so a
// 5-bit colour comes back exactly.
struct channel_case {
    // One 16-bit value put into a finished file, with the colour it has to read as.
    const char* what;
    layout l;
    std::uint32_t pixel;     // the bottom row's first pixel
    std::uint32_t expected;  // blue, green, red, blue lowest
};

// Checks single pixel values by number, apart from pixel16() and cut_channel(), so that an error
// shared by those helpers and the reader cannot hide. Red 16, green 15 and blue 1 in 5-5-5 must
// read as 128, 120 and 8; green 1 in 5-6-5 reads as 4, since six bits leave steps of 4.
TEST_F(BmpReader, SixteenBitChannelsAreTheTopBitsOfEightBitOnes) {
    const channel_case cases[] = {
        {"5-5-5: zero", {.bits = 16}, 0x0000, 0x000000},
        {"5-5-5: every channel at its top", {.bits = 16}, 0x7FFF, 0xF8F8F8},
        {"5-5-5: bit 15 is not a colour", {.bits = 16}, 0x8000, 0x000000},
        {"5-5-5: red 16, green 15, blue 1", {.bits = 16}, 16u << 10 | 15u << 5 | 1u, 128u << 16 | 120u << 8 | 8u},
        {"5-5-5: red alone at its top", {.bits = 16}, 0x7C00, 0xF80000},
        {"5-5-5 bit fields: blue alone at its top", {.bits = 16, .compression = 3}, 0x001F, 0x0000F8},
        {"5-5-5 bit fields: green 16", {.bits = 16, .compression = 3}, 16u << 5, 128u << 8},
        {"5-6-5: zero", {.bits = 16, .compression = 3, .green_bits = 6}, 0x0000, 0x000000},
        {"5-6-5: every channel at its top", {.bits = 16, .compression = 3, .green_bits = 6}, 0xFFFF, 0xF8FCF8},
        {"5-6-5: green 32 of 63", {.bits = 16, .compression = 3, .green_bits = 6}, 32u << 5, 128u << 8},
        {"5-6-5: green 1, red 1", {.bits = 16, .compression = 3, .green_bits = 6}, 1u << 11 | 1u << 5,
         8u << 16 | 4u << 8},
        {"5-6-5 in a V5 header: red 16", {.header = 124, .bits = 16, .compression = 3, .green_bits = 6}, 16u << 11,
         128u << 16},
    };
    for (const channel_case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes file = make_bmp(c.l);
        // Two of the offset's four bytes are enough, as these files are far smaller than 65536
        // bytes.
        const std::size_t pixels_at = file[10] | file[11] << 8;
        file[pixels_at] = static_cast<std::uint8_t>(c.pixel);
        file[pixels_at + 1] = static_cast<std::uint8_t>(c.pixel >> 8);
        bmp_picture picture;
        bytes pixels;
        ASSERT_TRUE(read(file, picture, pixels)) << last_reason.text;
        // The layouts here are bottom-up, so the first pixel in the file is the first of the last
        // row given back: byte 3 * (2 * 5) = 30.
        const std::size_t k = 3 * static_cast<std::size_t>((height - 1) * c.l.wide);
        EXPECT_EQ(pixels[k] | pixels[k + 1] << 8 | pixels[k + 2] << 16, c.expected);
    }
}

// A run past the end of its row (ImageMagick codes a row's padding so) is
// dropped; a delta leaves index 0 behind.
TEST_F(BmpReader, RunsPastTheRowAreDroppedAndDeltasLeaveIndexZero) {
    // The header and palette of this file are kept; only its run-length data is exchanged for a
    // hand-written sequence.
    bytes file = make_bmp({40, 8, 1});
    // The bottom row: 7 pixels of index 4; an end of line; a delta of 2
    // right and 1 up, then one pixel of index 9; the end of the bitmap.
    bytes data = {7, 4, 0, 0, 0, 2, 2, 1, 1, 9, 0, 1};
    // Works because the coded data is the last part of the file and always has the length runs(8)
    // gives.
    file.resize(file.size() - runs(8).size());
    file.insert(file.end(), data.begin(), data.end());
    // The header must state the new 12 bytes. With the old 38 the data would run past the end of
    // the file, which is a refusal of its own in the table further down. The file size at offset 2
    // keeps its old value, and the file is still expected to be read.
    put32(file, 34, static_cast<std::uint32_t>(data.size()));
    bmp_picture picture;
    bytes pixels;
    ASSERT_TRUE(read(file, picture, pixels)) << last_reason.text;
    // Only five of the seven pixels fit in the row. The other two must not run on into the next
    // one.
    for (std::int32_t x = 0; x < width; ++x) EXPECT_EQ(pixels[2 * width + x], 4u);
    // End of line to row 1 (from the bottom), delta 2 right, 1 up: row 2
    // from the bottom, which is the top row, x 2.
    EXPECT_EQ(pixels[2], 9u);
    for (std::int32_t x : {0, 1, 3, 4}) EXPECT_EQ(pixels[x], 0u);
    // The delta jumps over the middle row from its first pixel, so nothing codes it. It must hold
    // 0, not the 0xEE that read() filled the buffer with.
    for (std::int32_t x = 0; x < width; ++x) EXPECT_EQ(pixels[width + x], 0u);
}

// A good layout and the harm done to its file. Harm that a 4-byte write and a cut cannot express
// is done in the test's loop, which finds the row by its `what`.
struct damage {
    const char* what;
    layout l;
    std::size_t at;      // where `value` is written (4 bytes); 0: nothing
    std::uint32_t value;
    std::size_t cut;     // bytes dropped from the end
    const char* reason;  // the start of the refusal
};

TEST_F(BmpReader, DamagedAndUnsupportedFilesAreRefusedWithTheirReason) {
    // Each write covers 4 bytes, so it can reach a neighbouring field and must give that a fitting
    // value too: 0x00080002 at 26 sets 2 planes and keeps 8 bits. A cut of 25 bytes takes the 24
    // bytes of pixel rows and one byte of the palette, so the palette is the first thing found
    // short.
    const damage cases[] = {
        {"not a BMP", {}, 0, 0, 0, "not a BMP file"},
        {"OS/2 2.x header of 24 bytes", {}, 14, 24, 0, "BMP header of 24 bytes is not read"},
        {"header of 200 bytes", {}, 14, 200, 0, "BMP header of 200 bytes is not read"},
        {"header past the end", {124, 24}, 0, 0, 0, "BMP header of 124 bytes runs past the end"},
        {"two planes", {}, 26, 0x00080002, 0, "BMP with 2 planes"},
        {"2-bit", {}, 28, 2, 0, "2-bit BMP is not read"},
        {"64-bit", {40, 24}, 28, 64, 0, "64-bit BMP is not read"},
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
        {"1-bit with 3 colours", {.bits = 1}, 46, 3, 0, "1-bit BMP says it has 3 colours, over 2"},
        {"1-bit index past the palette", {.bits = 1, .colours_used = 1, .wide = 13}, 0, 0, 0,
         "pixel (0, 2) has colour index 1, past the palette's 1 colours"},
        {"1-bit rows cut short", {.bits = 1, .wide = 37}, 0, 0, 1, "pixel data is cut short: 24 bytes needed, 23 there"},
        {"16-bit rows cut short", {.bits = 16}, 0, 0, 2, "pixel data is cut short: 36 bytes needed, 34 there"},
        {"16-bit with RLE8", {.bits = 16}, 30, 1, 0, "16-bit BMP with RLE8 (compression 1) is not read"},
        {"16-bit red field past the pixel", {.bits = 16, .compression = 3}, 54, 0x00FF0000, 0,
         "the red bit field 0x00FF0000 lies outside a 16-bit pixel"},
        {"16-bit green field across bit 16", {.bits = 16, .compression = 3}, 58, 0x0001E000, 0,
         "the green bit field 0x0001E000 lies outside a 16-bit pixel"},
        {"16-bit 10-bit blue field", {.bits = 16, .compression = 3}, 62, 0x000003FF, 0,
         "the blue bit field 0x000003FF is wider than 8 bits"},
        {"16-bit bit fields past the end", {.bits = 16, .compression = 3}, 0, 0, 0, "the bit fields run past the end"},
        {"V2 header cut inside its bit fields", {.header = 52, .bits = 16, .compression = 3}, 0, 0, 0,
         "BMP header of 52 bytes runs past the end"},
        {"V3 header cut inside its bit fields", {.header = 56, .bits = 32, .compression = 3}, 0, 0, 0,
         "BMP header of 56 bytes runs past the end"},
        {"V2 header with an empty blue field", {.header = 52, .bits = 32, .compression = 3}, 62, 0, 0,
         "the blue bit field is empty"},
        {"OS/2 1.x palette past the end", {.header = 12, .bits = 8}, 0, 0, 25,
         "the palette of 256 colours runs past the end"},
        {"OS/2 1.x header past the end", {.header = 12, .bits = 24}, 0, 0, 0, "BMP header of 12 bytes runs past the end"},
        {"OS/2 1.x 16-bit", {.header = 12, .bits = 24}, 24, 16, 0,
         "16-bit BMP with an OS/2 BITMAPCOREHEADER is not read"},
        {"OS/2 1.x 32-bit", {.header = 12, .bits = 24}, 24, 32, 0,
         "32-bit BMP with an OS/2 BITMAPCOREHEADER is not read"},
        {"OS/2 1.x two planes", {.header = 12, .bits = 8}, 22, 0x00080002, 0, "BMP with 2 planes"},
        {"OS/2 1.x width 0", {.header = 12, .bits = 8}, 18, 0x00030000, 0, "BMP of 0 x 3 pixels"},
        {"OS/2 2.x Huffman 1D", {.header = 64, .bits = 1}, 30, 3, 0, "1-bit BMP with Huffman 1D (compression 3) is not read"},
        {"OS/2 2.x RLE24", {.header = 64, .bits = 24}, 30, 4, 0, "24-bit BMP with RLE24 (compression 4) is not read"},
        {"OS/2 2.x palette past the end", {.header = 64, .bits = 8}, 0, 0, 25,
         "the palette of 256 colours runs past the end"},
        {"short OS/2 2.x header past the end", {.header = 16, .bits = 24}, 0, 0, 0,
         "BMP header of 16 bytes runs past the end"},
        {"OS/2 2.x header past the end", {.header = 64, .bits = 24}, 0, 0, 0, "BMP header of 64 bytes runs past the end"},
    };
    for (const damage& c : cases) {
        SCOPED_TRACE(c.what);
        clear_refusal(last_reason);
        bytes file = make_bmp(c.l);
        // Made a std::string so that == compares the text and not two pointers. The names are keys
        // here: a row renamed in the table alone loses the damage meant for it.
        std::string what = c.what;
        if (what == "not a BMP") file[1] = 'A';
        if (what == "header past the end") file.resize(14 + 100);
        // The last 8 bytes are the top row with its padding, so adding 3 hits pixel (3, 0), the
        // one the expected reason names. Index 11 is the first one outside a palette of 11.
        if (what == "index past the palette") file[file.size() - 8 + 3] = 11;  // the top row comes last
        if (what == "RLE8 cut inside an absolute run") {
            bytes data = {0, 5, 1, 2};  // five pixels as they are, two there
            file.resize(file.size() - runs(8).size());
            file.insert(file.end(), data.begin(), data.end());
            // The old size of 38 would get the file refused for data past its end before any run
            // was decoded. With 0 the expected refusal comes from the runs themselves.
            put32(file, 34, 0);
        }
        if (what == "RLE8 delta outside") {
            // From the start of the bottom row, a move of 9 to the right leaves a picture 5 pixels
            // wide.
            bytes data = {0, 2, 9, 0, 0, 1};
            file.resize(file.size() - runs(8).size());
            file.insert(file.end(), data.begin(), data.end());
            put32(file, 34, 0);
        }
        // Leaves 6 of the 12 mask bytes that follow a 40-byte header. The same length cuts a
        // 52-byte header short instead, as that one should reach offset 66.
        if (what == "bit fields past the end" || what == "16-bit bit fields past the end") file.resize(14 + 40 + 6);
        if (what == "V2 header cut inside its bit fields") file.resize(14 + 40 + 6);
        // Leaves 68 bytes where a 56-byte header ends at 70: the three colour masks are whole and
        // the alpha mask is cut in half.
        if (what == "V3 header cut inside its bit fields") file.resize(14 + 40 + 14);
        if (what == "OS/2 1.x header past the end" || what == "OS/2 2.x header past the end" ||
            what == "short OS/2 2.x header past the end")
            file.resize(14 + c.l.header - 1);
        // The palette has one colour, so the pixels start at 14 + 40 + 4 = 58 and the single byte
        // at offset 10 holds the whole offset. The top bit of the first byte is pixel (0, 2).
        if (what == "1-bit index past the palette") file[file[10]] = 0x80;  // the bottom row comes first
        // Comes after the changes by name and before the cut, so the offset still lies within the
        // file when the value is written.
        if (c.at != 0) put32(file, c.at, c.value);
        file.resize(file.size() - c.cut);
        bmp_picture picture;
        bytes pixels;
        EXPECT_FALSE(read(file, picture, pixels));
        // rfind() from position 0 can match only at the start, so this asks whether the reason
        // begins with the expected words. What follows them may vary.
        EXPECT_EQ(std::string(last_reason.text).rfind(c.reason, 0), 0u) << last_reason.text;
    }
}

// Every cut of every good layout is refused, or (run-length data without
// its end) read; nothing is read outside the bytes that are there (the
// sanitizers watch the buffer).
TEST_F(BmpReader, EveryCutOfAGoodFileIsRefusedWithoutReadingPastIt) {
    // A choice that covers each header length, the masks inside and after the header, both
    // run-length codings and each depth that make_bmp() writes.
    const layout layouts[] = {
        {40, 8, 1},
        {124, 4, 2},
        {40, 32, 3},
        {108, 24, 0, true},
        {.bits = 1, .top_down = true, .wide = 37},
        {.bits = 16, .compression = 3, .green_bits = 6},
        {.header = 52, .bits = 16, .compression = 3},
        {.header = 56, .bits = 32, .compression = 3},
        {.header = 12, .bits = 8},
        {.header = 12, .bits = 1, .wide = 13},
        {.header = 64, .bits = 4, .compression = 2},
        {.header = 64, .bits = 16},
        {.header = 16, .bits = 24},
    };
    for (const layout& l : layouts) {
        bytes whole = make_bmp(l);
        // Both bytes are needed: with a 40-byte header and 256 colours the pixels start at 1078,
        // which is 0x36 in the first byte and 4 in the second.
        const std::size_t pixels_at = whole[10] | whole[11] << 8;
        const bool runs_coded = l.compression == 1 || l.compression == 2;
        // Starts with an empty file and stops one byte short of the whole one, which would be
        // read.
        for (std::size_t size = 0; size < whole.size(); ++size) {
            SCOPED_TRACE(size);
            clear_refusal(last_reason);
            bmp_picture picture;
            bytes pixels;
            bool taken = read(bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size)), picture, pixels);
            // Plain rows have a known length, so a single missing byte must be refused. For coded
            // data a cut after the first data byte may go either way and is not judged here; a cut
            // at or before the start of the data must be refused too.
            if (!runs_coded || size <= pixels_at) {
                EXPECT_FALSE(taken);
                EXPECT_NE(last_reason.text[0], 0);
            }
        }
    }
    clear_refusal(last_reason);
}

#if !defined(_WIN32)
// BMP files written by the tools people make them with (ImageMagick,
// netpbm, Pillow), from a picture of 13 x 3 pixels given as PPM in eight
// colours, or as PBM in black and white: each is read back as the colours
// given. A tool that is not installed skips its case.
constexpr std::int32_t tool_width = 13;

// A command that makes a BMP from the inputs of write_tool_inputs(), and the header size and depth
// expected in its output. Checking those two shows that the tool really wrote the variant its row
// is there for.
struct tool_case {
    const char* what;
    // Run in a folder holding in.ppm and in.pbm; the BMP is out.bmp when a
    // word names it, else what the tool writes to standard output.
    std::vector<std::string> command;
    bool black_and_white;  // from in.pbm
    std::uint32_t header;  // the header the tool writes
    std::int32_t bits;
};

// GoogleTest finds this by its name and argument type and prints the case's name with it;
// otherwise it would show the struct as raw bytes.
void PrintTo(const tool_case& c, std::ostream* out) { *out << c.what; }

// The colour of (x, y), blue lowest: from the eight corners of the colour
// cube, or black and white.
std::uint32_t tool_colour(bool black_and_white, std::int32_t x, std::int32_t y) {
    // x * y + x + y is even only when x and y are both even, so those pixels are white and the
    // rest black. The middle row is black all over.
    if (black_and_white) return (x * y + x + y) % 2 == 1 ? 0x000000 : 0xFFFFFF;
    // Neighbouring pixels take successive corners, and each row starts 3 further on. A row of 13
    // pixels therefore shows all eight colours.
    const std::uint32_t corner = static_cast<std::uint32_t>((x + 3 * y) % 8);
    return (corner & 1 ? 0xFF0000u : 0) | (corner & 2 ? 0x00FF00u : 0) | (corner & 4 ? 0x0000FFu : 0);
}

// Writes both pictures in the plain text forms of PPM and PBM, where numbers are separated by
// white space, so the space left at the end of each row does no harm.
void write_tool_inputs(const std::string& directory) {
    std::string ppm = "P3\n" + std::to_string(tool_width) + " " + std::to_string(height) + "\n255\n";
    std::string pbm = "P1\n" + std::to_string(tool_width) + " " + std::to_string(height) + "\n";
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < tool_width; ++x) {
            const std::uint32_t c = tool_colour(false, x, y);
            // PPM wants red first, while tool_colour() keeps blue lowest, so the highest byte is
            // printed first.
            ppm += std::to_string(c >> 16) + " " + std::to_string(c >> 8 & 0xFF) + " " + std::to_string(c & 0xFF) + " ";
            pbm += tool_colour(true, x, y) == 0 ? "1 " : "0 ";  // 1 is black
        }
        ppm += "\n";
        pbm += "\n";
    }
    write_file(directory + "/in.ppm", bytes(ppm.begin(), ppm.end()));
    write_file(directory + "/in.pbm", bytes(pbm.begin(), pbm.end()));
}

// Debian's own python3 has Pillow (python3-pil); another one may not.
std::string python() { return access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3"; }
// Pillow's part: exits with 77 when Pillow is missing.
std::string pillow(const std::string& save) {
    // `save` follows the try block without indentation and runs only when the import worked. The
    // status 77 is what the test takes as a reason to skip.
    return "import sys\ntry:\n    from PIL import Image\nexcept ImportError:\n    sys.exit(77)\n" + save;
}

// The program comes first in each command and its arguments after it. The words "out.bmp" and, for
// 16 bits, "5-6-5" in the name are looked for by the test, so a new row has to keep to them.
const tool_case tool_cases[] = {
    {"ImageMagick BMP3, two colours", {"convert", "in.pbm", "-type", "bilevel", "BMP3:out.bmp"}, true, 40, 1},
    {"ImageMagick BMP3, a palette", {"convert", "in.ppm", "-type", "palette", "BMP3:out.bmp"}, false, 40, 4},
    {"ImageMagick BMP2 (OS/2 1.x header)", {"convert", "in.ppm", "BMP2:out.bmp"}, false, 12, 24},
    {"ImageMagick BMP2 (OS/2 1.x header), a palette",
     {"convert", "in.ppm", "-type", "palette", "BMP2:out.bmp"}, false, 12, 4},
    {"ImageMagick 5-6-5", {"convert", "in.ppm", "-define", "bmp:subtype=RGB565", "BMP:out.bmp"}, false, 124, 16},
    {"ImageMagick 5-5-5", {"convert", "in.ppm", "-define", "bmp:subtype=RGB555", "BMP:out.bmp"}, false, 124, 16},
    {"netpbm ppmtobmp -os2, eight colours", {"ppmtobmp", "-os2", "in.ppm"}, false, 12, 4},
    {"netpbm ppmtobmp -os2, two colours", {"ppmtobmp", "-os2", "in.pbm"}, true, 12, 1},
    {"netpbm ppmtobmp, two colours", {"ppmtobmp", "-windows", "in.pbm"}, true, 40, 1},
    {"Pillow, mode 1", {python(), "-c", pillow("Image.open('in.pbm').convert('1').save('out.bmp')")}, true, 40, 1},
    {"Pillow, mode P",
     {python(), "-c", pillow("Image.open('in.ppm').convert('P', palette=Image.ADAPTIVE, colors=8).save('out.bmp')")},
     false, 40, 8},
};

// Gives each case a folder of its own, so an out.bmp left by one tool cannot be taken for the
// output of another.
class BmpFromTool : public testing::TestWithParam<tool_case> {
protected:
    void SetUp() override {
        clear_refusal(last_reason);
        directory = make_scratch_directory();
    }
    // Runs after a failed or skipped test as well, so the folder goes in those cases too.
    void TearDown() override { remove_tree(directory); }
    std::string directory;
};

TEST_P(BmpFromTool, IsReadAsTheColoursGiven) {
    const tool_case& c = GetParam();
    write_tool_inputs(directory);
    std::vector<std::string> arguments(c.command.begin() + 1, c.command.end());
    run_options options;
    // The commands name their files without a path, so they must run in the folder the inputs were
    // written to.
    options.working_directory = directory;
    const run_result ran = run_program(c.command[0], arguments, options);
    // Checked before the assertion on the status, so that a missing tool skips its case and does
    // not fail it. 77 comes from the script pillow() builds.
    if (ran.status == 126 || ran.status == 77) GTEST_SKIP() << c.command[0] << " (or Pillow) is not installed";
    ASSERT_EQ(ran.status, 0) << ran.errors;
    bool to_file = false;
    // Looks inside the words, because the name can follow a format prefix, as in BMP3:out.bmp, or
    // stand in the middle of a Python script.
    for (const std::string& word : c.command) to_file = to_file || word.find("out.bmp") != std::string::npos;
    const bytes file = to_file ? read_file(directory + "/out.bmp") : bytes(ran.output.begin(), ran.output.end());
    // Reading the header size below needs the bytes at 14 and 15, and an empty or tiny output
    // would not have them.
    ASSERT_GE(file.size(), 18u);
    EXPECT_EQ(file[14] | file[15] << 8, static_cast<int>(c.header));
    bmp_picture picture;
    bytes pixels;
    ASSERT_TRUE(read(file, picture, pixels)) << last_reason.text;
    EXPECT_EQ(picture.bits, c.bits);
    ASSERT_EQ(picture.width, tool_width);
    ASSERT_EQ(picture.height, height);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < tool_width; ++x) {
            const std::size_t k = static_cast<std::size_t>(y * tool_width + x);
            // Palette pictures are compared by colour and not by index, since each tool may order
            // its palette as it likes.
            const std::uint32_t got = picture.indexed ? picture.palette[pixels[k]]
                                                      : pixels[3 * k] | pixels[3 * k + 1] << 8 | pixels[3 * k + 2] << 16;
            // A 16-bit file holds each channel's top 5 (green: 5 or 6) bits.
            std::uint32_t want = tool_colour(c.black_and_white, x, y);
            if (c.bits == 16) {
                // The header alone does not tell the two 16-bit forms apart here, so the case's
                // name does. A full channel of 255 is expected as 248 with 5 bits and as 252 with
                // 6.
                const std::uint32_t green_bits = std::string(c.what).find("5-6-5") != std::string::npos ? 6 : 5;
                want = cut_channel(want & 0xFF, 5) | cut_channel(want >> 8 & 0xFF, green_bits) << 8 |
                       cut_channel(want >> 16 & 0xFF, 5) << 16;
            }
            EXPECT_EQ(got, want) << x << ", " << y;
        }
    }
}

// Makes one test of each table row, so a tool that is missing skips its own case and the others
// still run.
INSTANTIATE_TEST_SUITE_P(Tools, BmpFromTool, testing::ValuesIn(tool_cases));
#endif

}  // namespace
