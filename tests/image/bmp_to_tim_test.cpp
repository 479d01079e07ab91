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

TEST(ChangeTim, SixteenBitColoursKeepUnchangedWordsWithTheirTransparencyBit) {
    // Words: a transparent-bit red kept as it is, a colour changed, and a
    // black that becomes opaque black.
    bytes tim = make_tim16(3, 1, {0x801F, 0x7C00, 0x0421});
    const bytes before = tim;
    const bmp_picture bmp = rgb_bmp(3, 1);
    // Blue, green, red of each pixel: red 248 (the same 5-bit red), green
    // 100 (12), black.
    const bytes pixels = {0, 0, 248, 0, 100, 0, 0, 0, 0};
    const refusal why = change_tim(tim.data(), tim.size(), bmp, pixels.data(), "A.BMP");
    ASSERT_FALSE(is_refused(why)) << why.text;
    const std::size_t at = tim_first_block + block_data;
    EXPECT_EQ(word_at(tim, at), 0x801Fu);
    EXPECT_EQ(word_at(tim, at + 2), 13u << 5);  // (100 + 4) / 8
    EXPECT_EQ(word_at(tim, at + 4), 0x8000u);
    EXPECT_EQ(bytes(tim.begin(), tim.begin() + static_cast<std::ptrdiff_t>(at)),
              bytes(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(at)));
}

TEST(ChangeTim, FourBitPixelsGoInLowNibbleFirstAndOnlyTheFirstColourRowChanges) {
    // Two colour rows of 16 words; one 16-bit unit of four pixels.
    std::vector<std::uint16_t> clut(32, 0x1234);
    bytes tim = make_tim_indexed(8, 16, 2, clut, 1, 1, {0x00, 0x00});
    const bmp_picture bmp = indexed_bmp(4, 1, {0x0000F8, 0x00F800, 0xF80000});
    const bytes pixels = {1, 2, 3, 15};
    const refusal why = change_tim(tim.data(), tim.size(), bmp, pixels.data(), "F.BMP");
    ASSERT_FALSE(is_refused(why)) << why.text;
    const std::size_t pixel_at = tim.size() - 2;
    EXPECT_EQ(tim[pixel_at], 0x21);
    EXPECT_EQ(tim[pixel_at + 1], 0xF3);
    // The BMP's three colours: blue, green and red at full scale.
    EXPECT_EQ(word_at(tim, clut_words_offset), 31u << 10);
    EXPECT_EQ(word_at(tim, clut_words_offset + 2), 31u << 5);
    EXPECT_EQ(word_at(tim, clut_words_offset + 4), 31u);
    for (std::size_t i = 3; i < 32; ++i) EXPECT_EQ(word_at(tim, clut_words_offset + 2 * i), 0x1234u) << i;
}

struct refusal_case {
    const char* what;
    bytes tim;
    bmp_picture bmp;
    bytes pixels;
    const char* reason;
};

TEST(ChangeTim, ABmpThatDoesNotFitThePictureIsRefusedAndChangesNothing) {
    const bytes tim4 = make_tim_indexed(8, 16, 1, {}, 1, 1, {0, 0});
    const bytes tim16 = make_tim16(2, 1, {0, 0});
    const refusal_case cases[] = {
        {"index past 16 colours", tim4, indexed_bmp(4, 1, {0}), {0, 16, 0, 0},
         "pixel (1, 0) has colour index 16, past the 16 colours of the 4-bit picture P.BMP"},
        {"palettised for 16-bit", tim16, indexed_bmp(2, 1, {0}), {0, 0},
         "8-bit palettised BMP for the 16-bit picture P.BMP: it must be 24-bit or 32-bit"},
        {"24-bit for palettised", tim4, rgb_bmp(4, 1), bytes(12, 0),
         "24-bit BMP for the palettised picture P.BMP: it must be 4-bit or 8-bit palettised"},
        {"another size", tim16, rgb_bmp(3, 1), bytes(9, 0), "BMP of 3 x 1 pixels for P.BMP of 2 x 1"},
        {"an empty picture", make_tim16(0, 4, {}), rgb_bmp(0, 4), {}, "timconv writes no BMP for P.BMP (0 x 4 pixels)"},
    };
    for (const refusal_case& c : cases) {
        SCOPED_TRACE(c.what);
        bytes tim = c.tim;
        const refusal why = change_tim(tim.data(), tim.size(), c.bmp, c.pixels.data(), "P.BMP");
        EXPECT_STREQ(why.text, c.reason);
        EXPECT_EQ(tim, c.tim);
    }
}

TEST(ChangeTim, PixelsThatRunPastTheFileAreRefused) {
    bytes tim = make_tim16(2, 2, {1, 2, 3, 4});
    tim.resize(tim.size() - 3);
    const bytes pixels(12, 0);
    const refusal why = change_tim(tim.data(), tim.size(), rgb_bmp(2, 2), pixels.data(), "C.BMP");
    EXPECT_STREQ(why.text, "the pixels of C.BMP run past the end of the game file: 8 bytes needed, 5 there");
}

}  // namespace
