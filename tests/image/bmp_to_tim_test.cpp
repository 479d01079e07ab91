// A TIM image changed to show a BMP: pixels and colours go in, colours at
// 5 bits a channel, and everything else of the image stays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/bmp_to_tim.h"
#include "image/tim.h"
#include "tools/fixtures.h"

namespace {

std::uint32_t word_at(const bytes& tim, std::size_t at) { return tim[at] | tim[at + 1] << 8; }

bmp_picture rgb_bmp(std::int32_t width, std::int32_t height) {
    bmp_picture bmp{};
    bmp.width = width;
    bmp.height = height;
    bmp.bits = 24;
    return bmp;
}

bmp_picture indexed_bmp(std::int32_t width, std::int32_t height, const std::vector<std::uint32_t>& palette) {
    bmp_picture bmp{};
    bmp.width = width;
    bmp.height = height;
    bmp.bits = 8;
    bmp.indexed = true;
    bmp.colours = static_cast<std::int32_t>(palette.size());
    for (std::size_t i = 0; i < palette.size(); ++i) bmp.palette[i] = palette[i];
    return bmp;
}

TEST(FiveBitChannel, RoundsToTheNearestStepOfTheScale) {
    const std::uint32_t cases[][2] = {{0, 0}, {3, 0}, {4, 1}, {8, 1}, {11, 1}, {12, 2}, {248, 31}, {251, 31}, {255, 31}};
    for (const auto& c : cases) EXPECT_EQ(five_bit_channel(c[0]), c[1]) << c[0];
}

constexpr put_back_options by_colour{false};
constexpr put_back_options take_palette{true};

// The colours timconv's BMP shows for the first row of an indexed TIM made
// by make_tim_indexed: each word's channels times 8.
std::vector<std::uint32_t> shown_row(const std::vector<std::uint16_t>& clut, std::size_t colours) {
    std::vector<std::uint32_t> row(colours, 0);
    for (std::size_t i = 0; i < colours && i < clut.size(); ++i) {
        const std::uint32_t w = clut[i];
        row[i] = (w >> 10 & 31) << 3 | (w >> 5 & 31) << 11 | (w & 31) << 19;
    }
    return row;
}

// Blue, green, red bytes of a colour word's colour, as a 24-bit BMP holds it.
void put_bgr(bytes& pixels, std::uint16_t word) {
    pixels.push_back(static_cast<std::uint8_t>((word >> 10 & 31) << 3));
    pixels.push_back(static_cast<std::uint8_t>((word >> 5 & 31) << 3));
    pixels.push_back(static_cast<std::uint8_t>((word & 31) << 3));
}

TEST(ChangeTim, SixteenBitColoursKeepUnchangedWordsWithTheirTransparencyBit) {
    // Words: a transparent-bit red kept as it is, a colour changed, and a
    // black that becomes opaque black.
    bytes tim = make_tim16(3, 1, {0x801F, 0x7C00, 0x0421});
    const bytes before = tim;
    const bmp_picture bmp = rgb_bmp(3, 1);
    // Blue, green, red of each pixel: red 248 (the same 5-bit red), green
    // 100 (12), black.
    const bytes pixels = {0, 0, 248, 0, 100, 0, 0, 0, 0};
    const tim_change change = change_tim(tim.data(), tim.size(), bmp, pixels.data(), nullptr, by_colour, "A.BMP");
    ASSERT_FALSE(is_refused(change.why)) << change.why.text;
    const std::size_t at = tim_first_block + block_data;
    EXPECT_EQ(word_at(tim, at), 0x801Fu);
    EXPECT_EQ(word_at(tim, at + 2), 13u << 5);  // (100 + 4) / 8
    EXPECT_EQ(word_at(tim, at + 4), 0x8000u);
    EXPECT_EQ(bytes(tim.begin(), tim.begin() + static_cast<std::ptrdiff_t>(at)),
              bytes(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(at)));
}

TEST(ChangeTim, ASixteenBitPictureTakesAPalettisedBmpsColours) {
    bytes tim = make_tim16(2, 1, {0, 0});
    const bmp_picture bmp = indexed_bmp(2, 1, {0x0000F8, 0xF80000});
    const bytes pixels = {1, 0};
    const tim_change change = change_tim(tim.data(), tim.size(), bmp, pixels.data(), nullptr, by_colour, "A.BMP");
    ASSERT_FALSE(is_refused(change.why)) << change.why.text;
    const std::size_t at = tim_first_block + block_data;
    EXPECT_EQ(word_at(tim, at), 31u);         // red
    EXPECT_EQ(word_at(tim, at + 2), 31u << 10);  // blue
}

// An 8-bit picture whose first row holds transparent black, opaque black,
// red, red with the transparency bit, and green; a second row after it.
struct mapped_picture {
    std::vector<std::uint16_t> clut;
    bytes tim;
    std::vector<std::uint32_t> row;
};

mapped_picture eight_bit_picture(const bytes& indices) {
    mapped_picture m;
    m.clut.assign(512, 0x7FFF);
    const std::uint16_t first[] = {0x0000, 0x8000, 0x001F, 0x801F, 0x03E0};
    for (std::size_t i = 0; i < 5; ++i) m.clut[i] = first[i];
    for (std::size_t i = 256; i < 512; ++i) m.clut[i] = static_cast<std::uint16_t>(i);
    m.tim = make_tim_indexed(9, 256, 2, m.clut, static_cast<std::uint16_t>(indices.size() / 2), 1, indices);
    m.row = shown_row(m.clut, 256);
    return m;
}

std::size_t pixel_offset(const bytes& tim, std::size_t count) { return tim.size() - count; }

TEST(ChangeTim, ColoursDecideAndUnchangedPixelsKeepTheirIndices) {
    // Pixels: transparent black, opaque black, red, STP red, green, green.
    mapped_picture m = eight_bit_picture({0, 1, 2, 3, 4, 4});
    const bytes clut_before(m.tim.begin(), m.tim.end() - 6);
    // A 24-bit BMP of the same picture with the last pixel turned red: the
    // two blacks and the two reds look alike in it.
    bytes pixels;
    for (std::uint16_t word : std::vector<std::uint16_t>{0x0000, 0x8000, 0x001F, 0x801F, 0x03E0, 0x001F}) put_bgr(pixels, word);
    const tim_change change =
        change_tim(m.tim.data(), m.tim.size(), rgb_bmp(6, 1), pixels.data(), m.row.data(), by_colour, "M.BMP");
    ASSERT_FALSE(is_refused(change.why)) << change.why.text;
    EXPECT_FALSE(is_refused(change.warning));
    const std::size_t at = pixel_offset(m.tim, 6);
    // Each pixel that kept its colour kept its index; the new red one takes
    // the lowest red entry that is not transparent.
    EXPECT_EQ(bytes(m.tim.begin() + static_cast<std::ptrdiff_t>(at), m.tim.end()), (bytes{0, 1, 2, 3, 4, 2}));
    EXPECT_EQ(bytes(m.tim.begin(), m.tim.end() - 6), clut_before);
}

TEST(ChangeTim, ARenumberedPaletteKeepsTransparencyAndTheOtherRow) {
    // An editor merged the two blacks and the two reds into one entry each
    // and renumbered: indices 0-2 are black, red, green.
    mapped_picture m = eight_bit_picture({0, 1, 2, 3, 4, 4});
    const bytes before = m.tim;
    const bmp_picture bmp = indexed_bmp(6, 1, {0x000000, 0xF80000, 0x00F800});
    const bytes pixels = {0, 0, 1, 1, 2, 2};
    const tim_change change =
        change_tim(m.tim.data(), m.tim.size(), bmp, pixels.data(), m.row.data(), by_colour, "M.BMP");
    ASSERT_FALSE(is_refused(change.why)) << change.why.text;
    EXPECT_EQ(m.tim, before);
}

TEST(ChangeTim, APaletteThatIsTheRowHasItsIndicesTakenAsTheyAre) {
    // Index 3 (STP red) painted where index 2 (red) was: with the row as
    // its palette, the BMP's index is taken even though both look alike.
    mapped_picture m = eight_bit_picture({2, 2});
    bmp_picture bmp = indexed_bmp(2, 1, {});
    bmp.colours = 256;
    for (std::size_t i = 0; i < 256; ++i) bmp.palette[i] = m.row[i];
    const bytes pixels = {2, 3};
    const tim_change change =
        change_tim(m.tim.data(), m.tim.size(), bmp, pixels.data(), m.row.data(), by_colour, "M.BMP");
    ASSERT_FALSE(is_refused(change.why)) << change.why.text;
    EXPECT_EQ(m.tim[m.tim.size() - 2], 2);
    EXPECT_EQ(m.tim[m.tim.size() - 1], 3);
}

TEST(ChangeTim, ColoursTheRowLacksAreRefusedAndNamed) {
    struct lack_case {
        const char* what;
        std::vector<std::uint16_t> words;  // the BMP's pixels, as colour words
        const char* reason;
    };
    const lack_case cases[] = {
        {"one colour", {0x0000, 0x7C00},
         "1 colour of the BMP is not in the first colour row of M.BMP (red 0, green 0, blue 248 at (1, 0)); to put "
         "the BMP's own colour table into the row, use --take-palette"},
        // Black where the row's only black entries are the transparent one
        // and opaque black: opaque black is taken, never transparency.
        {"black goes to opaque black", {0x0000, 0x0000}, ""},
        {"five colours, four named", {0x7C00, 0x7C01, 0x7C02, 0x7C03, 0x7C04, 0x7C00},
         "5 colours of the BMP are not in the first colour row of M.BMP (red 0, green 0, blue 248 at (0, 0); red 8, "
         "green 0, blue 248 at (1, 0); red 16, green 0, blue 248 at (2, 0); red 24, green 0, blue 248 at (3, 0); ...); "
         "to put the BMP's own colour table into the row, use --take-palette"},
    };
    for (const lack_case& c : cases) {
        SCOPED_TRACE(c.what);
        mapped_picture m = eight_bit_picture(bytes(c.words.size(), 2));
        bytes pixels;
        for (std::uint16_t word : c.words) put_bgr(pixels, word);
        const bmp_picture bmp = rgb_bmp(static_cast<std::int32_t>(c.words.size()), 1);
        const tim_change change =
            change_tim(m.tim.data(), m.tim.size(), bmp, pixels.data(), m.row.data(), by_colour, "M.BMP");
        EXPECT_STREQ(change.why.text, c.reason);
        if (std::string(c.reason).empty()) {
            EXPECT_EQ(m.tim[m.tim.size() - 1], 1);  // opaque black
        }
    }
}

TEST(ChangeTim, BlackOnlyTransparentInTheRowIsLacking) {
    // A sprite's row: transparent black and white; a pixel painted black.
    std::vector<std::uint16_t> clut = {0x0000, 0x7FFF};
    clut.resize(256, 0x7FFF);
    bytes tim = make_tim_indexed(9, 256, 1, clut, 1, 1, {0, 1});
    const std::vector<std::uint32_t> row = shown_row(clut, 256);
    bytes pixels;
    for (std::uint16_t word : std::vector<std::uint16_t>{0x0000, 0x0000}) put_bgr(pixels, word);
    const tim_change change = change_tim(tim.data(), tim.size(), rgb_bmp(2, 1), pixels.data(), row.data(), by_colour, "S.BMP");
    EXPECT_NE(std::string(change.why.text).find("1 colour of the BMP is not in the first colour row of S.BMP"),
              std::string::npos)
        << change.why.text;
}

TEST(ChangeTim, TakePaletteTakesIndicesAndColoursAndWarns) {
    // Two colour rows of 16 words; one 16-bit unit of four pixels. The BMP
    // makes entry 0, transparent black, green; its black would have kept
    // the entry as it was (the colour is unchanged).
    std::vector<std::uint16_t> clut(32, 0x1234);
    clut[0] = 0x0000;
    for (std::size_t i = 16; i < 32; ++i) clut[i] = static_cast<std::uint16_t>(0x100 + i);
    bytes tim = make_tim_indexed(8, 16, 2, clut, 1, 1, {0x00, 0x00});
    const std::vector<std::uint32_t> row = shown_row(clut, 16);
    const bmp_picture bmp = indexed_bmp(4, 1, {0x00F800, 0x00F800, 0xF80000});
    const bytes pixels = {1, 2, 0, 2};
    const tim_change change = change_tim(tim.data(), tim.size(), bmp, pixels.data(), row.data(), take_palette, "F.BMP");
    ASSERT_FALSE(is_refused(change.why)) << change.why.text;
    const std::size_t pixel_at = tim.size() - 2;
    EXPECT_EQ(tim[pixel_at], 0x21);
    EXPECT_EQ(tim[pixel_at + 1], 0x20);
    // The BMP's three colours: green, green and red.
    EXPECT_EQ(word_at(tim, clut_words_offset), 31u << 5);
    EXPECT_EQ(word_at(tim, clut_words_offset + 2), 31u << 5);
    EXPECT_EQ(word_at(tim, clut_words_offset + 4), 31u);
    for (std::size_t i = 3; i < 16; ++i) EXPECT_EQ(word_at(tim, clut_words_offset + 2 * i), 0x1234u) << i;
    for (std::size_t i = 16; i < 32; ++i) EXPECT_EQ(word_at(tim, clut_words_offset + 2 * i), 0x100u + i) << i;
    EXPECT_STREQ(change.warning.text,
                 "F.BMP: --take-palette: colour entries that change their transparency: 0 (no longer transparent); "
                 "colour row 1 now shows another picture at 3 pixels");
}

struct refusal_case {
    const char* what;
    bytes tim;
    bmp_picture bmp;
    bytes pixels;
    put_back_options options;
    const char* reason;
};

TEST(ChangeTim, ABmpThatDoesNotFitThePictureIsRefusedAndChangesNothing) {
    const bytes tim4 = make_tim_indexed(8, 16, 1, {}, 1, 1, {0, 0});
    const bytes tim16 = make_tim16(2, 1, {0, 0});
    const refusal_case cases[] = {
        {"index past 16 colours", tim4, indexed_bmp(4, 1, std::vector<std::uint32_t>(17, 0)), {0, 16, 0, 0},
         take_palette, "pixel (1, 0) has colour index 16, past the 16 colours of the 4-bit picture P.BMP"},
        {"24-bit with --take-palette", tim4, rgb_bmp(4, 1), bytes(12, 0), take_palette,
         "--take-palette takes a palettised BMP's colour table, and the BMP for P.BMP is 24-bit"},
        {"another size", tim16, rgb_bmp(3, 1), bytes(9, 0), by_colour, "BMP of 3 x 1 pixels for P.BMP of 2 x 1"},
        {"an empty picture", make_tim16(0, 4, {}), rgb_bmp(0, 4), {}, by_colour,
         "timconv writes no BMP for P.BMP (0 x 4 pixels)"},
    };
    const std::vector<std::uint32_t> row(16, 0);
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes tim = c.tim;
        const tim_change change = change_tim(tim.data(), tim.size(), c.bmp, c.pixels.data(), row.data(), c.options, "P.BMP");
        EXPECT_STREQ(change.why.text, c.reason);
        EXPECT_EQ(tim, c.tim);
    }
}

TEST(ChangeTim, PixelsThatRunPastTheDataAreRefused) {
    bytes tim = make_tim16(2, 2, {1, 2, 3, 4});
    tim.resize(tim.size() - 3);
    const bytes pixels(12, 0);
    const tim_change change = change_tim(tim.data(), tim.size(), rgb_bmp(2, 2), pixels.data(), nullptr, by_colour, "C.BMP");
    EXPECT_STREQ(change.why.text, "the pixels of C.BMP run past the end of its data: 8 bytes needed, 5 there");
}

}  // namespace
