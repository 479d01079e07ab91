// A 32-bit BMP's alpha goes back by the PNG's rule: where the file has an
// alpha mask (ALPHABITFIELDS after a BITMAPINFOHEADER, or the alpha mask
// of a V3, V4 or V5 header, with or without bit fields) alpha 0 is the
// transparent 0x0000, 255 clears the transparency bit (black as 0x8000)
// and anything between sets it, an unchanged colour and alpha keeping its
// word; without an alpha mask the fourth byte is not read and colours
// alone decide, as before.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/bmp_read.h"
#include "image/bmp_to_tim.h"
#include "image/png.h"
#include "image/tim.h"
#include "tools/fixtures.h"

namespace {

// One pixel of a test picture: red, green, blue, alpha (the fourth byte).
struct rgba {
    std::uint32_t red, green, blue, alpha;
};

// How a 32-bit BMP lays its pixels out: the information header's size, the
// compression (0 none, 3 BITFIELDS, 6 ALPHABITFIELDS) and the red, green,
// blue and alpha masks (the colour masks are written only where the
// compression uses them; a header's alpha mask always, where it has one).
struct bmp_kind {
    std::uint32_t header;
    std::uint32_t compression;
    std::uint32_t masks[4];
};

constexpr bmp_kind v5_bit_fields{124, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};

void put32(bytes& out, std::size_t at, std::uint32_t value) {
    for (std::size_t k = 0; k < 4; ++k) out[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// The value a channel of 8 bits takes in a mask: its top bits, as wide as
// the mask.
std::uint32_t in_mask(std::uint32_t value, std::uint32_t mask) {
    if (mask == 0) return 0;
    std::uint32_t shift = 0;
    while ((mask >> shift & 1) == 0) ++shift;
    std::uint32_t width = 0;
    while (width < 32 - shift && (mask >> (shift + width) & 1) != 0) ++width;
    return (value >> (8 - width)) << shift;
}

// A 32-bit BMP of one row of `pixels`. The fourth byte of a pixel holds
// its alpha where the masks put it; without an alpha mask, in the top
// byte anyway (what the reader must not read).
bytes make_bmp32(const bmp_kind& kind, const std::vector<rgba>& pixels) {
    const bool after_header = kind.header == 40 && kind.compression != 0;
    const std::size_t masks_size = !after_header ? 0 : kind.compression == 6 ? 16 : 12;
    const std::size_t pixels_at = 14 + kind.header + masks_size;
    bytes file(pixels_at + 4 * pixels.size(), 0);
    file[0] = 'B';
    file[1] = 'M';
    put32(file, 2, static_cast<std::uint32_t>(file.size()));
    put32(file, 10, static_cast<std::uint32_t>(pixels_at));
    put32(file, 14, kind.header);
    put32(file, 18, static_cast<std::uint32_t>(pixels.size()));
    put32(file, 22, 1);
    file[26] = 1;
    file[28] = 32;
    put32(file, 30, kind.compression);
    put32(file, 34, static_cast<std::uint32_t>(4 * pixels.size()));
    if (kind.compression != 0)
        for (std::size_t k = 0; k < masks_size / 4 || (!after_header && k < 3); ++k)
            put32(file, 14 + 40 + 4 * k, kind.masks[k]);
    if (kind.header >= 56) put32(file, 14 + 52, kind.masks[3]);
    const bool default_layout = kind.compression == 0;
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        const rgba& p = pixels[k];
        std::uint32_t value = default_layout ? p.red << 16 | p.green << 8 | p.blue
                                             : in_mask(p.red, kind.masks[0]) | in_mask(p.green, kind.masks[1]) |
                                                   in_mask(p.blue, kind.masks[2]);
        value |= kind.masks[3] != 0 ? in_mask(p.alpha, kind.masks[3]) : p.alpha << 24;
        put32(file, pixels_at + 4 * k, value);
    }
    return file;
}

std::uint32_t word_at(const bytes& tim, std::size_t at) { return tim[at] | tim[at + 1] << 8; }

struct alpha_case {
    const char* what;
    bmp_kind kind;
    std::vector<rgba> pixels;
    std::vector<std::uint16_t> old_words;  // the 16-bit picture's words before
    std::vector<std::uint16_t> words;      // and after
    bool has_alpha;
};

// The pixels of most cases, over the words 0x1234 (changed), 0x801F (an
// STP red shown unchanged, alpha 254), 0x03E0 (green, unchanged and
// opaque), 0x7FFF, 0x0421 and 0x8C63:
// transparent (alpha 0, any colour), opaque black, semi-transparent red,
// the STP red as timconv's PNG shows it, white with alpha 1, and opaque
// grey over a word with STP set (which clears it).
const std::vector<rgba> mixed = {{200, 40, 80, 0},    {0, 0, 0, 255},     {248, 0, 0, 128},
                                 {248, 0, 0, 254},    {248, 248, 248, 1}, {24, 24, 24, 255}};
const std::vector<std::uint16_t> mixed_before = {0x1234, 0x1234, 0x1234, 0x801F, 0x7FFF, 0x8C63};
const std::vector<std::uint16_t> by_alpha = {0x0000, 0x8000, 0x801F, 0x801F, 0xFFFF, 0x0C63};
// The same pixels with their alpha not read: colours decide, an
// unchanged colour keeps its word (bit 15 too), black is opaque black.
const std::vector<std::uint16_t> by_colour = {25 | 5 << 5 | 10 << 10, 0x8000, 0x001F, 0x801F, 0x7FFF, 0x8C63};

TEST(BmpAlpha, ThirtyTwoBitBmpsWithAnAlphaMaskGoBackByThePngsRule) {
    const alpha_case cases[] = {
        {"V5, bit fields, alpha in the top byte", v5_bit_fields, mixed, mixed_before, by_alpha, true},
        {"V4, bit fields", {108, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}}, mixed, mixed_before,
         by_alpha, true},
        {"V3, bit fields, alpha in the low byte", {56, 3, {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF}}, mixed,
         mixed_before, by_alpha, true},
        {"BITMAPINFOHEADER and ALPHABITFIELDS", {40, 6, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}}, mixed,
         mixed_before, by_alpha, true},
        {"V5 without bit fields: its alpha mask counts", {124, 0, {0, 0, 0, 0xFF000000}}, mixed, mixed_before,
         by_alpha, true},
        // A 2-bit alpha field: 3 is opaque, 1 and 2 between, 0 transparent.
        {"a 2-bit alpha field", {124, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xC0000000}},
         {{248, 0, 0, 0xC0}, {248, 0, 0, 0x80}, {248, 0, 0, 0x40}, {248, 0, 0, 0x00}},
         {0x001F, 0x001F, 0x001F, 0x001F}, {0x001F, 0x801F, 0x801F, 0x0000}, true},
        // No alpha mask: the fourth byte (here the alpha above) is not read.
        {"BITMAPINFOHEADER, no compression", {40, 0, {0, 0, 0, 0}}, mixed, mixed_before, by_colour, false},
        {"BITMAPINFOHEADER and BITFIELDS: three masks, no alpha", {40, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}},
         mixed, mixed_before, by_colour, false},
        {"V5, bit fields, an empty alpha mask", {124, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}}, mixed,
         mixed_before, by_colour, false},
        {"V2, bit fields: no alpha mask in it", {52, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0}}, mixed,
         mixed_before, by_colour, false},
        // timconv's PNG of these words, saved as a 32-bit BMP: every word
        // comes back as it was.
        {"every kind of word as timconv's PNG shows it", v5_bit_fields,
         {{0, 0, 0, 0}, {0, 0, 0, 254}, {0, 248, 0, 255}, {0, 248, 0, 254}, {248, 248, 248, 254}, {8, 8, 8, 255}},
         {0x0000, 0x8000, 0x03E0, 0x83E0, 0xFFFF, 0x0421}, {0x0000, 0x8000, 0x03E0, 0x83E0, 0xFFFF, 0x0421}, true},
    };
    for (const alpha_case& c : cases) {
        SCOPED_TRACE(c.what);
        const bytes file = make_bmp32(c.kind, c.pixels);
        bmp_picture bmp;
        std::vector<std::uint8_t> pixels(3 * c.pixels.size());
        std::vector<std::uint8_t> alpha(c.pixels.size(), 0xEE);
        const refusal why = read_bmp(byte_span{file.data(), file.size()}, bmp, pixels.data(), pixels.size(),
                                     alpha.data(), alpha.size());
        ASSERT_FALSE(is_refused(why)) << why.text;
        EXPECT_EQ(bmp.has_alpha, c.has_alpha);
        EXPECT_FALSE(bmp.png);
        bytes tim = make_tim16(static_cast<std::uint16_t>(c.old_words.size()), 1, c.old_words);
        const tim_change change =
            change_tim(tim.data(), tim.size(), bmp, pixels.data(), nullptr, put_back_options{false}, "A.BMP");
        ASSERT_FALSE(is_refused(change.why)) << change.why.text;
        for (std::size_t k = 0; k < c.words.size(); ++k)
            EXPECT_EQ(word_at(tim, tim_first_block + block_data + 2 * k), c.words[k]) << "pixel " << k;
    }
}

TEST(BmpAlpha, WithoutRoomForItTheAlphaIsNotRead) {
    // timconv's own BMP files are read back without an alpha buffer.
    const bytes file = make_bmp32(v5_bit_fields, mixed);
    bmp_picture bmp;
    std::vector<std::uint8_t> pixels(3 * mixed.size());
    ASSERT_FALSE(is_refused(read_bmp(byte_span{file.data(), file.size()}, bmp, pixels.data(), pixels.size())));
    EXPECT_FALSE(bmp.has_alpha);
}

TEST(BmpAlpha, AnIndexedPictureTakesTheEntryOfEachPixelsWord) {
    // A 4-bit picture's row: transparent, opaque black, red with and
    // without bit 15, green. Its pixels were entries 4, 4, 4, 4.
    std::vector<std::uint16_t> clut = {0x0000, 0x8000, 0x801F, 0x001F, 0x03E0};
    clut.resize(16, 0x7FFF);
    bytes tim = make_tim_indexed(8, 16, 1, clut, 1, 1, {0x44, 0x44});
    const bytes file = make_bmp32(v5_bit_fields, {{90, 90, 90, 0}, {0, 0, 0, 255}, {248, 0, 0, 100}, {248, 0, 0, 255}});
    bmp_picture bmp;
    std::vector<std::uint8_t> pixels(12);
    std::vector<std::uint8_t> alpha(4);
    ASSERT_FALSE(is_refused(
        read_bmp(byte_span{file.data(), file.size()}, bmp, pixels.data(), pixels.size(), alpha.data(), alpha.size())));
    std::vector<std::uint32_t> row(16);
    for (std::size_t i = 0; i < 16; ++i) row[i] = (clut[i] >> 10 & 31) << 3 | (clut[i] >> 5 & 31) << 11 | (clut[i] & 31) << 19;
    const tim_change change =
        change_tim(tim.data(), tim.size(), bmp, pixels.data(), row.data(), put_back_options{false}, "A.BMP");
    ASSERT_FALSE(is_refused(change.why)) << change.why.text;
    EXPECT_EQ(tim[tim.size() - 2], 0x10);  // entries 0 and 1
    EXPECT_EQ(tim[tim.size() - 1], 0x32);  // entries 2 and 3
    // Opaque blue is a word the row lacks: refused, named with its alpha.
    const bytes lacking = make_bmp32(v5_bit_fields, {{0, 0, 248, 255}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    ASSERT_FALSE(is_refused(read_bmp(byte_span{lacking.data(), lacking.size()}, bmp, pixels.data(), pixels.size(),
                                     alpha.data(), alpha.size())));
    const tim_change refused =
        change_tim(tim.data(), tim.size(), bmp, pixels.data(), row.data(), put_back_options{false}, "A.BMP");
    EXPECT_STREQ(refused.why.text,
                 "1 colour of the BMP (with its transparency) is not in the first colour row of A.BMP (red 0, green 0, "
                 "blue 248, alpha 255 at (0, 0)); to put the BMP's own palette into the row, use --take-palette");
}

TEST(BmpAlpha, AnAlphaMaskThatOverlapsAColourIsRefused) {
    const bytes file = make_bmp32({124, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0x000000F0}}, mixed);
    bmp_picture bmp;
    std::vector<std::uint8_t> pixels(3 * mixed.size());
    std::vector<std::uint8_t> alpha(mixed.size());
    const refusal why = read_bmp(byte_span{file.data(), file.size()}, bmp, pixels.data(), pixels.size(), alpha.data(),
                                 alpha.size());
    EXPECT_STREQ(why.text, "the alpha bit field 0x000000F0 overlaps the colour bit field 0x000000FF");
}

}  // namespace
