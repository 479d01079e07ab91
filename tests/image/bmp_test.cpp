#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "driver/convert.h"
#include "image/bmp.h"
#include "tools/buffers.h"
#include "tools/fixtures.h"
#include "tools/process.h"

namespace {

const char* build_name(int build) {
    const char* const names[] = {"portable build", "SSSE3 build", "AVX2 build", "AVX-512 build"};
    return names[build];
}

std::uint32_t field32(const bytes& file, std::size_t at) {
    return file[at] | file[at + 1] << 8 | file[at + 2] << 16 | std::uint32_t{file[at + 3]} << 24;
}
std::uint32_t field16(const bytes& file, std::size_t at) { return file[at] | file[at + 1] << 8; }

class BmpWriter : public testing::Test {
protected:
    void SetUp() override {
        use_test_buffers();
        directory = make_scratch_directory();
        set_output_directory(directory);
        std::memset(test_run().palettes.words, 0, sizeof test_run().palettes.words);
        reset_refusals();
    }
    void TearDown() override { remove_tree(directory); }

    // Writes `tim` as it lies in file_buffer and returns the BMP's bytes.
    // Each call stands for a run of its own, so that it may write the name
    // of an earlier call again.
    bytes convert(const bytes& tim, std::int32_t index = -1) {
        forget_output_names();
        std::memcpy(file_buffer, tim.data(), tim.size());
        write_tim_file(test_run(), byte_span{file_buffer, tim.size()}, "PIC", index);
        return read_file(output("PIC", index));
    }
    std::string output(const char* base, std::int32_t index) {
        char path[path_capacity];
        EXPECT_TRUE(build_output_path(path, sizeof path, test_run().outputs, base, index));
        return path;
    }

    std::string directory;
};

TEST_F(BmpWriter, SixteenBitTwoByOneIsExact) {
    bytes file = convert(make_tim16(2, 1, {0x001F, 0x7C00}));
    const bytes expected = {
        'B', 'M', 62, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  // file header
        40, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 24, 0,  // size, width, height, planes, bits
        0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
        0x00, 0x00, 0xF8, 0xF8, 0x00, 0x00, 0, 0,  // red pixel, blue pixel, padding
    };
    EXPECT_EQ(file, expected);
}

TEST_F(BmpWriter, ColourWordChannelsIgnoreBit15) {
    bytes file = convert(make_tim16(4, 1, {0x7FFF, 0x8000, 0x83E0, 0x0421}));
    const bytes pixels = {0xF8, 0xF8, 0xF8, 0, 0, 0, 0, 0xF8, 0, 8, 8, 8};
    EXPECT_EQ(bytes(file.begin() + 54, file.end()), pixels);
}

struct rgb_padding_case {
    std::uint16_t width;
    std::uint32_t padding;
};

void PrintTo(const rgb_padding_case& c, std::ostream* os) { *os << "width " << c.width; }

class RgbPadding : public BmpWriter, public testing::WithParamInterface<rgb_padding_case> {};

TEST_P(RgbPadding, RowsArePaddedAndStoredBottomUp) {
    const rgb_padding_case c = GetParam();
    // Two rows: the top one all red, the bottom one all blue.
    std::vector<std::uint16_t> words(std::size_t{c.width} * 2, 0x001F);
    for (std::size_t k = c.width; k < words.size(); ++k) words[k] = 0x7C00;
    bytes file = convert(make_tim16(c.width, 2, words));
    std::uint32_t row = 3u * c.width + c.padding;
    ASSERT_EQ(file.size(), 54 + 2 * row);
    EXPECT_EQ(field32(file, 2), file.size());
    EXPECT_EQ(field32(file, 18), c.width);
    EXPECT_EQ(field32(file, 22), 2u);
    for (std::uint32_t r = 0; r < 2; ++r) {
        std::size_t at = 54 + r * row;
        // The first stored row is the picture's bottom row (blue).
        bytes pixel = r == 0 ? bytes{0xF8, 0, 0} : bytes{0, 0, 0xF8};
        for (std::uint32_t x = 0; x < c.width; ++x)
            EXPECT_EQ(bytes(file.begin() + at + 3 * x, file.begin() + at + 3 * x + 3), pixel);
        for (std::uint32_t p = 0; p < c.padding; ++p) EXPECT_EQ(file[at + 3 * c.width + p], 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RgbPadding,
                         testing::Values(rgb_padding_case{1, 1}, rgb_padding_case{2, 2},
                                         rgb_padding_case{3, 3}, rgb_padding_case{4, 0},
                                         rgb_padding_case{5, 1}));

TEST_F(BmpWriter, EightBitHeadersPaletteAndRows) {
    // U = 1: two pixels a row, padded by 2. Three rows, distinct indices.
    std::vector<std::uint16_t> clut = {0x0000, 0x001F, 0x03E0, 0x7C00, 0x7FFF};
    bytes file = convert(make_tim_indexed(9, 5, 1, clut, 1, 3, {1, 2, 3, 4, 0, 255}));
    ASSERT_EQ(file.size(), 1078u + 4 * 3);
    EXPECT_EQ(field32(file, 2), 1078u + 4 * 3);
    EXPECT_EQ(field32(file, 10), 1078u);
    EXPECT_EQ(field32(file, 18), 2u);
    EXPECT_EQ(field32(file, 22), 3u);
    EXPECT_EQ(field16(file, 26), 1u);
    EXPECT_EQ(field16(file, 28), 8u);
    EXPECT_EQ(field32(file, 46), 256u);
    EXPECT_EQ(field32(file, 50), 0u);
    // Palette entries: blue, green, red, 0.
    const bytes palette_head = {0, 0, 0, 0, 0, 0, 0xF8, 0, 0, 0xF8, 0, 0, 0xF8, 0, 0, 0, 0xF8, 0xF8, 0xF8, 0};
    EXPECT_EQ(bytes(file.begin() + 54, file.begin() + 74), palette_head);
    // Rows bottom first, each 2 bytes and 2 zero bytes.
    const bytes rows = {0, 255, 0, 0, 3, 4, 0, 0, 1, 2, 0, 0};
    EXPECT_EQ(bytes(file.begin() + 1078, file.end()), rows);
}

TEST_F(BmpWriter, EightBitPaletteBeyondTheClutKeepsEarlierColours) {
    for (int k = 0; k < 512; ++k) test_run().palettes.words[k] = 0x1F;  // words 0x1F1F from an earlier picture
    bytes file = convert(make_tim_indexed(9, 2, 1, {0x7FFF, 0x7FFF}, 1, 1, {0, 1}));
    EXPECT_EQ(bytes(file.begin() + 54, file.begin() + 62), (bytes{0xF8, 0xF8, 0xF8, 0, 0xF8, 0xF8, 0xF8, 0}));
    // Word 0x1F1F: red 31, green 24, blue 7.
    EXPECT_EQ(bytes(file.begin() + 62, file.begin() + 66), (bytes{7 << 3, 24 << 3, 31 << 3, 0}));
}

TEST_F(BmpWriter, FourBitSwapsNibblesAndUsesTheFirstSixteenColours) {
    // A CLUT of 16 rows of 16 words: only row 0 reaches the BMP.
    std::vector<std::uint16_t> clut(256, 0x7FFF);
    for (int k = 0; k < 16; ++k) clut[k] = static_cast<std::uint16_t>(k);
    bytes file = convert(make_tim_indexed(8, 16, 16, clut, 2, 2, {0x21, 0x43, 0x65, 0x87, 0xA9, 0xCB, 0xED, 0x0F}));
    ASSERT_EQ(file.size(), 118u + 4 * 2);
    EXPECT_EQ(field32(file, 10), 118u);
    EXPECT_EQ(field32(file, 18), 8u);  // 4 x U pixels
    EXPECT_EQ(field16(file, 28), 4u);
    EXPECT_EQ(field32(file, 46), 16u);
    for (int k = 0; k < 16; ++k) EXPECT_EQ(file[54 + 4 * k + 2], (k & 0x1F) << 3) << k;
    EXPECT_EQ(bytes(file.begin() + 118, file.end()),
              (bytes{0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}));
}

TEST_F(BmpWriter, ClutLargerThanThePaletteStoreIsCopiedUpToItsSize) {
    // 256 x 4 colour words: 2,048 bytes, twice test_run().palettes.words. The BMP gets
    // the first 256; nothing is written past test_run().palettes.words.
    std::vector<std::uint16_t> clut(1024, 0x7C00);
    for (int k = 0; k < 256; ++k) clut[k] = 0x001F;
    bytes file = convert(make_tim_indexed(9, 256, 4, clut, 1, 1, {0, 255}));
    for (int k = 0; k < 256; ++k) EXPECT_EQ(file[54 + 4 * k + 2], 0xF8) << k;
    EXPECT_EQ(test_run().palettes.words[1023], 0x7C);  // word 511 of the CLUT
}

TEST_F(BmpWriter, ClutRowsIsOneByteAndByteElevenIsNotRead) {
    bytes tim = make_tim_indexed(9, 2, 1, {0x001F, 0x03E0}, 1, 1, {1, 0});
    tim[19] = 1;   // high byte of the CLUT rows: still one row
    tim[11] = 7;   // fourth byte of the CLUT block length: no effect
    bytes file = convert(tim);
    EXPECT_EQ(field32(file, 18), 2u);
    EXPECT_EQ(bytes(file.begin() + 1078, file.begin() + 1080), (bytes{1, 0}));
    EXPECT_EQ(bytes(file.begin() + 54, file.begin() + 62), (bytes{0, 0, 0xF8, 0, 0, 0xF8, 0, 0}));
}

TEST_F(BmpWriter, EmptyPicturesAreRefusedAndWriteNothing) {
    // A BMP file without a pixel is one that no reader takes.
    struct empty_case {
        bytes tim;
        const char* reason;
    };
    const empty_case cases[] = {
        {make_tim16(0, 5, {}), "picture of 0 x 5 pixels is empty"},
        {make_tim16(7, 0, {}), "picture of 7 x 0 pixels is empty"},
        {make_tim_indexed(8, 16, 1, {}, 3, 0, {}), "picture of 12 x 0 pixels is empty"},
        {make_tim_indexed(9, 256, 1, {}, 0, 4, {}), "picture of 0 x 4 pixels is empty"},
    };
    for (const empty_case& c : cases) {
        reset_refusals();
        forget_output_names();
        std::memcpy(file_buffer, c.tim.data(), c.tim.size());
        write_tim_file(test_run(), byte_span{file_buffer, c.tim.size()}, "PIC", -1);
        EXPECT_TRUE(test_run().report.refused_any) << c.reason;
        EXPECT_STREQ(test_run().report.latest.text, c.reason);
        EXPECT_FALSE(std::filesystem::exists(output("PIC", -1))) << c.reason;
    }
}

TEST_F(BmpWriter, OtherFlagsWriteNothingAndChangeNothing) {
    for (std::uint8_t flags : {std::uint8_t{0}, std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{10}}) {
        bytes tim = make_tim_indexed(9, 2, 1, {0x7FFF, 0x7FFF}, 1, 1, {1, 1});
        tim[4] = flags;
        test_run().palettes.words[0] = 0x55;
        image_buffer[0] = 0x66;
        std::memcpy(file_buffer, tim.data(), tim.size());
        write_tim_file(test_run(), byte_span{file_buffer, tim.size()}, "PIC", -1);
        EXPECT_FALSE(std::filesystem::exists(output("PIC", -1))) << int{flags};
        EXPECT_EQ(test_run().palettes.words[0], 0x55);
        EXPECT_EQ(image_buffer[0], 0x66);
    }
}

TEST_F(BmpWriter, ImageInImageBufferGivesTheSameFile) {
    std::vector<std::uint16_t> clut(256);
    bytes pixels(2 * 40 * 30);
    for (std::size_t k = 0; k < clut.size(); ++k) clut[k] = static_cast<std::uint16_t>(k * 97);
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k * 7 + k / 80);
    for (std::uint8_t flags : {std::uint8_t{8}, std::uint8_t{9}}) {
        bytes tim = make_tim_indexed(flags, 256, 1, clut, 40, 30, pixels);
        bytes from_file = convert(tim);
        std::memcpy(image_buffer, tim.data(), tim.size());
        write_tim_file(test_run(), byte_span{image_buffer, tim.size()}, "PIC", -1);
        EXPECT_EQ(read_file(output("PIC", -1)), from_file) << int{flags};
    }
    bytes tim16 = make_tim16(30, 20, std::vector<std::uint16_t>(600, 0x1234));
    bytes from_file = convert(tim16);
    std::memcpy(image_buffer, tim16.data(), tim16.size());
    write_tim_file(test_run(), byte_span{image_buffer, tim16.size()}, "PIC", -1);
    EXPECT_EQ(read_file(output("PIC", -1)), from_file);
}

TEST_F(BmpWriter, BytesPastTheImageReadAsZero) {
    bytes tim = make_tim_indexed(9, 256, 1, std::vector<std::uint16_t>(256, 0x7FFF), 2, 2, {9, 9, 9, 9, 9, 9, 9, 9});
    tim.erase(tim.end() - 3, tim.end());  // the last three pixels are missing
    std::memset(file_buffer, 0xEE, file_buffer_size);  // left by an earlier file
    bytes file = convert(tim);
    // Bottom row first: the missing pixels are the last three of the bottom row.
    EXPECT_EQ(bytes(file.begin() + 1078, file.end()), (bytes{9, 0, 0, 0, 9, 9, 9, 9}));
}

struct oversize_case {
    const char* what;
    bytes tim;
    const char* reason;
};

TEST_F(BmpWriter, PicturesTooLargeAreRefusedAndChangeNothing) {
    const oversize_case cases[] = {
        {"16-bit 321 x 320", make_tim16(321, 320, {}), "16-bit picture of 102720 pixels is over 102400"},
        {"8-bit 2 x 301 x 511", make_tim_indexed(9, 1, 1, {}, 301, 511, {}),
         "indexed picture of 307622 bytes is over 307200"},
        {"4-bit 65535 x 65535", make_tim_indexed(8, 1, 1, {}, 65535, 3, {}),
         "indexed picture of 393210 bytes is over 307200"},
    };
    for (const oversize_case& c : cases) {
        reset_refusals();
        test_run().palettes.words[0] = 0x77;
        std::memcpy(file_buffer, c.tim.data(), std::min<std::size_t>(c.tim.size(), file_buffer_size));
        write_tim_file(test_run(), byte_span{file_buffer, std::min<std::size_t>(c.tim.size(), file_buffer_size)}, "PIC", 3);
        EXPECT_TRUE(test_run().report.refused_any) << c.what;
        EXPECT_STREQ(test_run().report.latest.text, c.reason) << c.what;
        EXPECT_FALSE(std::filesystem::exists(output("PIC", 3))) << c.what;
        EXPECT_EQ(test_run().palettes.words[0], 0x77) << c.what;
    }
}

TEST_F(BmpWriter, LargestPicturesFit) {
    bytes file = convert(make_tim16(320, 320, {}));
    EXPECT_EQ(file.size(), 54u + 320 * 320 * 3);
    file = convert(make_tim_indexed(9, 256, 1, {}, 320, 480, {}));
    EXPECT_EQ(file.size(), 1078u + 640 * 480);
}

// Every pixel of a 24-bit file against channels computed here one at a
// time: the rows are expanded piece by piece into 64 KiB blocks, a pixel
// may straddle two blocks, so a slip shows at some pixel. The TIM image
// itself is only read.
struct rgb_picture_case {
    const char* what;
    std::uint16_t width, height;
    std::uint32_t seed;  // 0: word k is k, so every colour word appears
};

TEST_F(BmpWriter, EveryPixelOfSixteenBitPictures) {
    const rgb_picture_case cases[] = {
        {"256 x 256, every colour word", 256, 256, 0},
        {"320 x 320, the largest, random words", 320, 320, 7},
        {"7 x 3, odd sizes", 7, 3, 11},
        {"1 x 1", 1, 1, 5},
        // Rows are gathered into 64 KiB blocks: a padded row of exactly a
        // block, and rows longer than one.
        {"21845 x 4, rows of 65,535 + 1 bytes", 21845, 4, 9},
        {"21846 x 4, rows of 65,538 + 2 bytes", 21846, 4, 13},
        {"51200 x 2, rows of 153,600 bytes", 51200, 2, 17},
        // Row 106 (from the bottom) ends one byte before a block's end: its
        // three bytes of padding reach into the next block.
        {"203 x 320, padding across two blocks", 203, 320, 19},
    };
    // Each case through every build of the expansion (bmp_use_build; where
    // the processor lacks one, its runs take the best one it has).
    for (const int build : {bmp_avx512, bmp_avx2, bmp_ssse3, bmp_portable})
    for (const rgb_picture_case& c : cases) {
        bmp_use_build(build);
        SCOPED_TRACE(build_name(build));
        std::vector<std::uint16_t> words(std::size_t{c.width} * c.height);
        std::uint32_t state = c.seed;
        for (std::size_t k = 0; k < words.size(); ++k) {
            state = state * 1103515245u + 12345u;
            words[k] = static_cast<std::uint16_t>(c.seed == 0 ? k : state >> 12);
        }
        const bytes tim = make_tim16(c.width, c.height, words);
        bytes file = convert(tim);
        const std::size_t row = (3u * c.width + 3) / 4 * 4;
        ASSERT_EQ(file.size(), 54 + row * c.height) << c.what;
        for (std::size_t y = 0; y < c.height; ++y) {
            for (std::size_t x = 0; x < c.width; ++x) {
                const std::uint16_t word = words[y * c.width + x];
                const std::uint8_t blue = static_cast<std::uint8_t>((word >> 10 & 31) * 8);
                const std::uint8_t green = static_cast<std::uint8_t>((word >> 5 & 31) * 8);
                const std::uint8_t red = static_cast<std::uint8_t>((word & 31) * 8);
                const std::size_t at = 54 + (c.height - 1 - y) * row + 3 * x;  // rows bottom-up
                ASSERT_EQ(file[at], blue) << c.what << " at " << x << ", " << y;
                ASSERT_EQ(file[at + 1], green) << c.what << " at " << x << ", " << y;
                ASSERT_EQ(file[at + 2], red) << c.what << " at " << x << ", " << y;
            }
            // The padding is zero, whatever earlier pictures left in the
            // writer's block.
            for (std::size_t x = 3u * c.width; x < row; ++x)
                ASSERT_EQ(file[54 + (c.height - 1 - y) * row + x], 0) << c.what << " padding of row " << y;
        }
        // The rows are read where the image lies, and only read.
        EXPECT_EQ(bytes(file_buffer, file_buffer + tim.size()), tim) << c.what;
    }
    bmp_use_build(bmp_avx512);
}

// Every byte of 8-bit and 4-bit rows against the picture's bytes: the rows
// go into 64 KiB blocks piece by piece, 4-bit ones with their nibbles
// swapped on the way, and the TIM image itself is only read.
struct indexed_picture_case {
    const char* what;
    std::uint8_t flags;
    std::uint16_t width_units, height;  // rows of 2 x width_units bytes
};

TEST_F(BmpWriter, EveryByteOfIndexedPictures) {
    const indexed_picture_case cases[] = {
        {"8-bit 2 x 1", 9, 1, 1},
        {"4-bit 4 x 3", 8, 1, 3},
        {"8-bit 322 x 480, padded rows across blocks", 9, 161, 480},
        {"4-bit 644 x 480, padded rows across blocks", 8, 161, 480},
        {"8-bit 640 x 240, rows of 640 bytes", 9, 320, 240},
        {"8-bit rows of 131,070 bytes, longer than a block", 9, 65535, 2},
        {"4-bit rows of 131,070 bytes, longer than a block", 8, 65535, 2},
    };
    std::vector<std::uint16_t> clut(256);
    for (std::size_t k = 0; k < clut.size(); ++k) clut[k] = static_cast<std::uint16_t>(k * 131);
    for (const indexed_picture_case& c : cases) {
        const std::size_t row = 2u * c.width_units;
        bytes pixels(row * c.height);
        std::uint32_t state = c.width_units;
        for (std::uint8_t& p : pixels) {
            state = state * 1103515245u + 12345u;
            p = static_cast<std::uint8_t>(state >> 16);
        }
        const bytes tim =
            make_tim_indexed(c.flags, c.flags == 9 ? 256 : 16, 1, clut, c.width_units, c.height, pixels);
        bytes file = convert(tim);
        const std::size_t offset = c.flags == 9 ? 1078 : 118;
        const std::size_t stride = (row + 3) / 4 * 4;
        ASSERT_EQ(file.size(), offset + stride * c.height) << c.what;
        for (std::size_t y = 0; y < c.height; ++y) {
            const std::size_t at = offset + (c.height - 1 - y) * stride;  // rows bottom-up
            for (std::size_t x = 0; x < row; ++x) {
                const std::uint8_t p = pixels[y * row + x];
                const std::uint8_t want =
                    c.flags == 9 ? p : static_cast<std::uint8_t>((p & 15) << 4 | p >> 4);
                ASSERT_EQ(file[at + x], want) << c.what << " at byte " << x << " of row " << y;
            }
            for (std::size_t x = row; x < stride; ++x) ASSERT_EQ(file[at + x], 0) << c.what << " padding";
        }
        EXPECT_EQ(bytes(file_buffer, file_buffer + tim.size()), tim) << c.what;
    }
}

// A picture whose pixel bytes end early, in file_buffer and in image_buffer
// itself: its file is that of the whole picture with the missing bytes
// zero, whatever the buffers held past the image, and said so.
struct cut_short_case {
    const char* what;
    bytes tim;
    std::size_t missing;
    const char* reason;
};

TEST_F(BmpWriter, PicturesCutShortAreWrittenWithZeros) {
    std::vector<std::uint16_t> words(5 * 3), clut(256);
    for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint16_t>(0x1234 * (k + 1));
    for (std::size_t k = 0; k < clut.size(); ++k) clut[k] = static_cast<std::uint16_t>(k * 67);
    bytes pixels(2 * 3 * 4);
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k * 29 + 7);
    const cut_short_case cases[] = {
        {"16-bit 5 x 3", make_tim16(5, 3, words), 5,
         "pixel data is cut short: 30 bytes needed, 25 there; the rest was written as zero"},
        {"8-bit 6 x 4", make_tim_indexed(9, 256, 1, clut, 3, 4, pixels), 7,
         "pixel data is cut short: 24 bytes needed, 17 there; the rest was written as zero"},
        {"4-bit 12 x 4", make_tim_indexed(8, 16, 1, clut, 3, 4, pixels), 1,
         "pixel data is cut short: 24 bytes needed, 23 there; the rest was written as zero"},
    };
    for (const cut_short_case& c : cases) {
        bytes zeroed = c.tim;
        std::fill(zeroed.end() - static_cast<std::ptrdiff_t>(c.missing), zeroed.end(), std::uint8_t{0});
        const bytes expected = convert(zeroed);
        const bytes cut(c.tim.begin(), c.tim.end() - static_cast<std::ptrdiff_t>(c.missing));
        for (const bool in_image_buffer : {false, true}) {
            SCOPED_TRACE(in_image_buffer ? "in image_buffer" : "in file_buffer");
            forget_output_names();
            reset_refusals();
            std::memset(file_buffer, 0xEE, file_buffer_size);  // left by earlier files
            std::memset(image_buffer, 0xDD, image_buffer_size);
            std::uint8_t* place = in_image_buffer ? image_buffer : file_buffer;
            std::memcpy(place, cut.data(), cut.size());
            write_tim_file(test_run(), byte_span{place, cut.size()}, "PIC", -1);
            EXPECT_EQ(read_file(output("PIC", -1)), expected) << c.what;
            EXPECT_STREQ(test_run().report.latest.text, c.reason) << c.what;
        }
    }
}

// The two builds of the 16-bit expansion against colour_word_bgr, pixel by
// pixel: every count up to three steps of eight pixels and counts around
// larger multiples of eight, at odd offsets of both the words and the
// pixels. The words lie in a vector of exactly their size (a read past
// them shows under AddressSanitizer), the pixels between guard bytes that
// must stay as they were.
TEST(ColourWordExpansion, EveryBuildGivesEveryPixelAsColourWordBgr) {
    std::vector<std::size_t> counts;
    for (std::size_t n = 0; n <= 26; ++n) counts.push_back(n);
    // Around the AVX-512 build's steps of 32 pixels, the AVX2 build's of
    // sixteen, which need two more after them, and the SSSE3 build's eight.
    for (std::size_t n : {31, 32, 33, 34, 35, 36, 47, 48, 49, 50, 51, 63, 64, 65, 66, 67, 95, 96, 97, 319, 320, 321,
                          1001})
        counts.push_back(n);
    constexpr std::size_t guard = 32;
    constexpr std::uint8_t guard_byte = 0xA5;
    for (const int build : {bmp_avx512, bmp_avx2, bmp_ssse3, bmp_portable}) {
        bmp_use_build(build);
        SCOPED_TRACE(build_name(build));
        std::uint32_t state = 1;
        for (const std::size_t count : counts) {
            for (const std::size_t shift : {0, 1, 3}) {
                bytes words(shift + 2 * count);
                for (std::uint8_t& b : words) {
                    state = state * 1103515245u + 12345u;
                    b = static_cast<std::uint8_t>(state >> 16);
                }
                bytes pixels(2 * guard + shift + 3 * count, guard_byte);
                expand_colour_words(pixels.data() + guard + shift, words.data() + shift, count);
                for (std::size_t k = 0; k < count; ++k) {
                    const std::uint8_t* word = words.data() + shift + 2 * k;
                    const std::uint32_t bgr = colour_word_bgr(word[0] | word[1] << 8);
                    const std::uint8_t* pixel = pixels.data() + guard + shift + 3 * k;
                    for (std::size_t c = 0; c < 3; ++c)
                        ASSERT_EQ(pixel[c], static_cast<std::uint8_t>(bgr >> (8 * c)))
                            << "count " << count << ", shift " << shift << ", pixel " << k << ", byte " << c;
                }
                for (std::size_t k = 0; k < guard + shift; ++k)
                    ASSERT_EQ(pixels[k], guard_byte) << "count " << count << ", before the pixels";
                for (std::size_t k = guard + shift + 3 * count; k < pixels.size(); ++k)
                    ASSERT_EQ(pixels[k], guard_byte) << "count " << count << ", past the pixels";
            }
        }
    }
    bmp_use_build(bmp_avx512);
}

// Every colour word through every build: each word's pixel is the same.
TEST(ColourWordExpansion, EveryBuildAgreesOnEveryColourWord) {
    bytes words(2 * 65536);
    for (std::size_t w = 0; w < 65536; ++w) {
        words[2 * w] = static_cast<std::uint8_t>(w);
        words[2 * w + 1] = static_cast<std::uint8_t>(w >> 8);
    }
    for (const int build : {bmp_avx512, bmp_avx2, bmp_ssse3, bmp_portable}) {
        bmp_use_build(build);
        bytes pixels(3 * 65536);
        expand_colour_words(pixels.data(), words.data(), 65536);
        for (std::size_t w = 0; w < 65536; ++w) {
            const std::uint32_t bgr = colour_word_bgr(static_cast<std::uint32_t>(w));
            for (std::size_t c = 0; c < 3; ++c)
                ASSERT_EQ(pixels[3 * w + c], static_cast<std::uint8_t>(bgr >> (8 * c)))
                    << build_name(build) << ", word " << w;
        }
    }
    bmp_use_build(bmp_avx512);
}

// The tests above run every build by switching between them; a switch that
// always kept one build would make them run one build three times.
TEST(ColourWordExpansion, TheSwitchChoosesEachBuild) {
    EXPECT_EQ(bmp_use_build(bmp_portable), bmp_portable);
#if defined(__x86_64__) || defined(__i386__)
    const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
    const bool avx2 = ssse3 && __builtin_cpu_supports("avx2") != 0;
    const bool avx512 = avx2 && __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vbmi") != 0;
    const int best = avx512 ? bmp_avx512 : avx2 ? bmp_avx2 : ssse3 ? bmp_ssse3 : bmp_portable;
    for (const int build : {bmp_ssse3, bmp_avx2, bmp_avx512})
        EXPECT_EQ(bmp_use_build(build), std::min(build, best)) << build_name(build);
#endif
    bmp_use_build(bmp_avx512);
}

struct suffix_case {
    std::int32_t index;
    const char* name;
};

TEST(OutputPath, IndexSuffixIsTwoUpperCaseHexDigits) {
    static output_state out{};
    std::snprintf(out.prefix, sizeof out.prefix, "/out/");
    const suffix_case cases[] = {{-1, "/out/BG.BMP"}, {0, "/out/BG00.BMP"}, {10, "/out/BG0A.BMP"},
                                 {26, "/out/BG1A.BMP"}, {255, "/out/BGFF.BMP"}};
    for (const suffix_case& c : cases) {
        char path[path_capacity];
        ASSERT_TRUE(build_output_path(path, sizeof path, out, "BG", c.index));
        EXPECT_STREQ(path, c.name);
    }
}

// A part of a picture (a colour row, a group's layer) follows its number.
TEST(OutputPath, APartsSuffixFollowsTheNumber) {
    static output_state out{};
    std::snprintf(out.prefix, sizeof out.prefix, "/out/");
    char row[32];
    colour_row_suffix(row, sizeof row, 12);
    const struct {
        std::int32_t index;
        const char* suffix;
        const char* name;
    } cases[] = {{-1, "_P1", "/out/BG_P1.BMP"}, {3, row, "/out/BG03_P12.BMP"},
                 {2, base_layer_suffix, "/out/BG02_BASE.BMP"}, {255, sprites_layer_suffix, "/out/BGFF_SPRITES.BMP"}};
    for (const auto& c : cases) {
        char path[path_capacity];
        ASSERT_TRUE(build_output_path(path, sizeof path, out, "BG", c.index, c.suffix));
        EXPECT_STREQ(path, c.name);
    }
}

// The colour rows of an indexed picture: its colour table as rows of its
// 16 or 256 colours, however many lines the CLUT has; rows that begin past
// the image's end are not counted.
TEST(ColourRows, TheColourTableInRowsOfItsColours) {
    const struct {
        std::uint8_t flags;
        std::uint16_t clut_width;
        std::uint16_t clut_lines;
        std::size_t cut;  // bytes of the image kept (0: all)
        std::int64_t rows;
    } cases[] = {
        {8, 16, 3, 0, 3},      // three lines of 16
        {8, 256, 1, 0, 16},    // one line of 256 words, 16 rows of a 4-bit picture
        {9, 256, 1, 0, 1},
        {9, 768, 1, 0, 3},     // one line of three rows of 256
        {9, 512, 2, 0, 4},
        {8, 10, 1, 0, 1},      // shorter than a row: one row
        {8, 24, 1, 0, 1},      // a row and a half: one row
        {8, 16, 0, 0, 0},      // no colour table
        {8, 16, 3, 20 + 2 * 16 + 2, 2},  // the third row lies past the end
        {8, 16, 3, 20 + 2, 1},
    };
    for (const auto& c : cases) {
        bytes tim = make_tim_indexed(c.flags, c.clut_width, c.clut_lines, {}, 2, 2, {});
        if (c.cut != 0) tim.resize(c.cut);
        const byte_span image{tim.data(), tim.size()};
        EXPECT_EQ(colour_rows(describe_tim(image), image), c.rows)
            << "flags " << int{c.flags} << ", CLUT " << c.clut_width << " x " << c.clut_lines << ", cut " << c.cut;
    }
    const bytes rgb = make_tim16(2, 2, {1, 2, 3, 4});
    const byte_span image{rgb.data(), rgb.size()};
    EXPECT_EQ(colour_rows(describe_tim(image), image), 0);
}

TEST(OutputPath, EmptyPrefixAndBaseName) {
    static output_state out{};
    char path[path_capacity];
    ASSERT_TRUE(build_output_path(path, sizeof path, out, "", 1));
    EXPECT_STREQ(path, "01.BMP");
}

TEST(OutputPath, TooLongIsRefusedWithoutOverrun) {
    static output_state out{};
    std::snprintf(out.prefix, sizeof out.prefix, "/out/");
    char path[32];
    std::memset(path, 'x', sizeof path);
    EXPECT_TRUE(build_output_path(path, 17, out, "ABCDE", 1));  // "/out/ABCDE01.BMP" and its zero
    EXPECT_STREQ(path, "/out/ABCDE01.BMP");
    std::memset(path, 'x', sizeof path);
    EXPECT_FALSE(build_output_path(path, 16, out, "ABCDE", 1));
    EXPECT_EQ(path[0], 0);
    EXPECT_EQ(path[16], 'x');
}

}  // namespace

namespace {

// The same picture into a file and into memory: the same bytes, also past
// the writer's 64 KiB blocks; a memory sink too small says so.
TEST_F(BmpWriter, MemorySinkGivesTheFileBytes) {
    std::vector<std::uint16_t> words(300 * 300);
    for (std::size_t k = 0; k < words.size(); ++k) words[k] = static_cast<std::uint16_t>(k * 2654435761u >> 16);
    const bytes tim = make_tim16(300, 300, words);
    const bytes from_file = convert(tim);
    ASSERT_GT(from_file.size(), std::size_t{4} << 16);
    const byte_span image{tim.data(), tim.size()};
    const tim_layout layout = describe_tim(image);
    const palette_state palettes{};
    std::vector<std::uint8_t> memory(from_file.size());
    byte_sink sink = memory_sink(memory.data(), memory.size());
    write_tim_bmp(image, layout, palettes, image_buffer, sink);
    EXPECT_FALSE(sink.overflowed);
    EXPECT_EQ(sink.size, from_file.size());
    EXPECT_EQ(bytes(memory.begin(), memory.end()), from_file);

    byte_sink small = memory_sink(memory.data(), from_file.size() - 1);
    write_tim_bmp(image, layout, palettes, image_buffer, small);
    EXPECT_TRUE(small.overflowed);
    EXPECT_LT(small.size, from_file.size());
}

}  // namespace
