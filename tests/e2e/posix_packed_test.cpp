// The built program on packed blocks and composite groups: single packed
// files, packed archive entries, the numbering of groups, whole composite
// pictures, refused blocks and groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tools/fixtures.h"
#include "tools/packer.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace {

using names = std::vector<std::string>;

// Runs the built program on generated TIM images, packed blocks and archives, then checks its exit
// status, its messages and the BMP files it leaves. Each test has its own scratch directory, which
// holds the program, the inputs and the outputs alike. A test builds its input in memory, passes
// it through convert(), and reads the result with outputs() and output(). Output files stay there
// between runs, so a test that converts in a loop calls clear_outputs() first. Expected pictures
// come either from converting the same image unpacked or from expected_composite(), which computes
// the bytes independently of the program.
class Packed : public testing::Test {
protected:
    void SetUp() override {
        root = make_scratch_directory();
        program = install_program(root);
    }
    void TearDown() override { remove_tree(root); }

    // Passes the bare name with the scratch directory as working directory, so the paths the
    // program prints are bare names too and the BMP lands beside the input. The exit status is
    // left for the caller to check.
    run_result convert(const std::string& name, const bytes& content) {
        write_file(root + "/" + name, content);
        run_options options;
        options.working_directory = root;
        return run_program(program, {name}, options);
    }
    names outputs() {
        names found;
        for (const auto& entry : fs::directory_iterator(root))
            if (entry.path().extension() == ".BMP") found.push_back(entry.path().filename().string());
        // A directory iterator gives no fixed order; sorting lets tests compare the whole list
        // with a literal one.
        std::sort(found.begin(), found.end());
        return found;
    }
    bytes output(const std::string& name) { return read_file(root + "/" + name); }
    void clear_outputs() {
        // outputs() has finished listing the directory before the first removal, so nothing is
        // deleted under a live iterator.
        for (const std::string& name : outputs()) fs::remove(root + "/" + name);
    }

    std::string root, program;
};

// The size a packed block must have: 4 + its stream length, raised to a
// multiple of 4.
std::size_t classify_block_size_of(const bytes& block) {
    // The stream length is 24 bits, low byte first, in the block's first three bytes.
    std::uint32_t length = block[0] | block[1] << 8 | block[2] << 16;
    // Rounds up in integer arithmetic: length 5 gives 12 / 4 * 4 = 12, while length 4 gives 11 / 4
    // * 4 = 8, with no fill.
    return (4 + length + 3) / 4 * 4;
}

bytes picture8(std::uint16_t width, std::uint16_t height, std::uint8_t seed) {
    std::vector<std::uint16_t> clut(256);
    bytes pixels;
    for (std::size_t k = 0; k < 256; ++k) clut[k] = static_cast<std::uint16_t>(k * 129 + seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back(static_cast<std::uint8_t>((x / 3 + y * seed) % 256));
    // The seed changes both the palette and the shift from row to row, so pictures with different
    // seeds differ in colours and, beyond the first row, in pixels.
    return make_tim8(width, height, clut, pixels);
}

bytes picture16(std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint16_t> words;
    for (int k = 0; k < width * height; ++k) words.push_back(static_cast<std::uint16_t>(k * 37));
    return make_tim16(width, height, words);
}

TEST_F(Packed, PackedFileGivesTheSameBmpAsTheTimImage) {
    // Covers three pixel formats: 8-bit, 16-bit and 4-bit. The last is 4 words by 9 rows, hence 4
    // * 2 * 9 = 72 bytes of pixels.
    const bytes images[] = {picture8(64, 40, 3), picture16(50, 30),
                            make_tim_indexed(8, 16, 1, {1, 2, 3}, 4, 9, bytes(72, 0x5A))};
    for (const bytes& tim : images) {
        // Otherwise a BMP left by the previous image could stand in for one this run failed to
        // write.
        clear_outputs();
        ASSERT_EQ(convert("PLAIN.TIM", tim).status, 0);
        run_result result = convert("PACKED.TIM", pack_block(tim));
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.output, "PACKED.TIM\n");
        EXPECT_EQ(output("PACKED.BMP"), output("PLAIN.BMP"));
    }
}

TEST_F(Packed, PackedFileMustEndWithItsFill) {
    // Without its fill bytes, or with one more byte, the file is no packed
    // block and is walked as an archive instead.
    bytes block;
    std::uint32_t length = 0;
    // Length starts at 0 so that the loop is entered; it stops at the first seed whose stream
    // length is no multiple of 4. A block without fill would make the cut copy below equal to the
    // whole block.
    for (std::uint8_t seed = 1; length % 4 == 0; ++seed) {  // a block that needs fill bytes
        block = pack_block(picture8(16, 4, seed));
        length = block[0] | block[1] << 8 | block[2] << 16;
    }
    // Confirms the premise: the unaltered block has exactly the required size. With length 101 it
    // would be 108 bytes, the cut copy 105 and the longer one 109.
    ASSERT_EQ(classify_block_size_of(block), block.size());
    bytes cut(block.begin(), block.begin() + 4 + length);
    bytes longer = block;
    longer.push_back(0);
    for (const bytes& file : {cut, longer}) {
        clear_outputs();
        convert("P.BIN", file);
        EXPECT_EQ(outputs(), names{});
    }
}

TEST_F(Packed, LargeAndSmallPackedPictures) {
    // 307,200 bytes of pixels: the largest picture the buffers hold, packed
    // across many window loads.
    bytes big = make_tim_indexed(9, 256, 1, {}, 320, 479, bytes(640 * 479, 7));
    clear_outputs();
    // The two inputs have different names, so both BMP files exist side by side for the
    // comparison.
    ASSERT_EQ(convert("BIG.TIM", big).status, 0);
    ASSERT_EQ(convert("BIGP.TIM", pack_block(big)).status, 0);
    EXPECT_EQ(output("BIGP.BMP"), output("BIG.BMP"));
}

// One archive written as a string of entry letters, with the complete list of files it must give.
// The expected names must be in sorted order, because they are compared with outputs().
struct numbering_case {
    const char* what;
    std::vector<char> kinds;  // t: TIM, p: packed TIM, b/l: packed group base/layer, c: palette, y: layout
    names expected;           // output names, 24-bit ones marked by a leading '*'
};

// Packed already derives from testing::Test, so only the parameter interface is added;
// testing::TestWithParam would bring in a second Test base.
class GroupNumbering : public Packed, public testing::WithParamInterface<numbering_case> {};

// GoogleTest finds this by argument-dependent lookup and shows the description in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const numbering_case& c, std::ostream* os) { *os << c.what; }

TEST_P(GroupNumbering, NumbersGroupsAndEntries) {
    const numbering_case& c = GetParam();
    std::vector<bytes> entries;
    for (char kind : c.kinds) {
        switch (kind) {
        case 't': entries.push_back(picture8(8, 2, 1)); break;
        case 'p': entries.push_back(pack_block(picture8(8, 2, 2))); break;
        // Base and layer differ in size and seed from the plain entries, and the layout's 2 x 2
        // rectangles fit inside both.
        case 'b': entries.push_back(pack_block(picture8(6, 4, 3))); break;
        case 'l': entries.push_back(pack_block(picture8(4, 4, 4))); break;
        case 'c': entries.push_back(make_clut_block({0, 0x7FFF})); break;
        case 'y': entries.push_back(make_layout_record({2, 2, 0, 0, 0, 2, 2, 2, 2, 0})); break;
        }
    }
    run_result result = convert("G.DAT", make_archive(entries));
    EXPECT_EQ(result.status, 0) << result.output;
    names expected, written = outputs();
    for (const std::string& name : c.expected) expected.push_back(name[0] == '*' ? name.substr(1) : name);
    EXPECT_EQ(written, expected);
    for (const std::string& name : c.expected) {
        // A missing file has already failed the list comparison above, so it is passed over here
        // rather than read.
        if (!fs::exists(root + "/" + (name[0] == '*' ? name.substr(1) : name))) continue;
        bytes bmp = output(name[0] == '*' ? name.substr(1) : name);
        // Byte 28 of a BMP is the low byte of its bits per pixel: 24 marks a composed group, 8 a
        // picture converted on its own.
        EXPECT_EQ(bmp[28], name[0] == '*' ? 24 : 8) << name;
    }
}

// A full run of packed, packed, palette, palette, layout takes one number and gives one 24-bit
// file. If any part is absent, each packed picture gets its own number and file, and loose
// palettes and layouts take none: b, l, c, y gives only G00 and G01.
const numbering_case numbering_cases[] = {
    {"group then a TIM", {'b', 'l', 'c', 'c', 'y', 't'}, {"*G00.BMP", "G01.BMP"}},
    {"packed entry before a group", {'p', 'b', 'l', 'c', 'c', 'y'}, {"G00.BMP", "*G01.BMP"}},
    {"TIM, palette, TIM, packed", {'t', 'c', 't', 'p'}, {"G00.BMP", "G01.BMP", "G02.BMP"}},
    {"four entries of a group at the end", {'t', 'b', 'l', 'c', 'c'}, {"G00.BMP", "G01.BMP", "G02.BMP"}},
    {"four entries then a TIM", {'b', 'l', 'c', 'c', 't'}, {"G00.BMP", "G01.BMP", "G02.BMP"}},
    {"two groups", {'b', 'l', 'c', 'c', 'y', 'b', 'l', 'c', 'c', 'y'}, {"*G00.BMP", "*G01.BMP"}},
    {"layout without palettes", {'b', 'l', 'c', 'y'}, {"G00.BMP", "G01.BMP"}},
};

INSTANTIATE_TEST_SUITE_P(Cases, GroupNumbering, testing::ValuesIn(numbering_cases));

// Unlike a loose palette, a packed entry without a picture still uses up a number: entry 0 writes
// nothing and the TIM after it becomes N01, with status 0.
TEST_F(Packed, PackedEntryThatIsNoTimImageUsesItsNumber) {
    bytes not_tim = pack_block(bytes(100, 0x42));
    run_result result = convert("N.DAT", make_archive({not_tim, picture8(8, 2, 1)}));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(outputs(), names{"N01.BMP"});
}

// The refusal does not stop the run: the entry after the refused one is still converted, as R02,
// and only the exit status and the message tell of the failure.
TEST_F(Packed, RefusedBlockKeepsItsNumberAndTheRunEndsWithStatusOne) {
    // 400,000 decoded bytes do not fit the 307,200 of the destination.
    bytes too_long = pack_block(bytes(400000, 0));
    run_result result = convert("R.DAT", make_archive({picture8(8, 2, 1), too_long, picture8(8, 2, 2)}));
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output, "R.DAT\nskipped: R.DAT: entry 1: packed block: decoded data is longer than 307200 bytes\n");
    EXPECT_EQ(outputs(), (names{"R00.BMP", "R02.BMP"}));
}

// The expected 24-bit BMP of a composite picture, built from the rules: base
// through its own CLUT, rectangles from column 0 of the layer through the
// first palette, index 0 transparent, the second rectangle after the first.
bytes expected_composite(int width, int height, const std::vector<std::uint16_t>& base_clut,
                         const bytes& base_pixels, int layer_width, const bytes& layer_pixels,
                         const std::vector<std::uint16_t>& palette, const layout_fields& f) {
    std::vector<std::uint16_t> canvas;
    for (int k = 0; k < width * height; ++k) canvas.push_back(base_clut[base_pixels[k]]);
    auto draw = [&](int w, int h, int x, int y, int source_row) {
        for (int r = 0; r < h; ++r)
            for (int j = 0; j < w; ++j) {
                std::uint8_t p = layer_pixels[(source_row + r) * layer_width + j];
                // The test is on the index, not on the colour, so a non-zero index whose palette
                // word is 0 overwrites the base with black.
                if (p != 0) canvas[(y + r) * width + x + j] = palette[p];
            }
    };
    draw(f.first_width, f.first_height, f.first_x, f.first_y, 0);
    // The layer is a stack of bands as high as the first rectangle: frame 2 with a first height of
    // 3 starts at row 6. Drawing this one last lets it win where the two overlap.
    draw(f.second_width, f.second_height, f.second_x, f.second_y, f.second_frame * f.first_height);
    bytes bmp = {'B', 'M'};
    // Since 3 * width + width % 4 is a multiple of 4, this is the row padding for three bytes a
    // pixel: width 10 gives 30 + 2 = 32.
    int padding = width % 4;
    append_u32le(bmp, static_cast<std::uint32_t>(54 + (3 * width + padding) * height));
    append_u32le(bmp, 0);
    append_u32le(bmp, 54);
    append_u32le(bmp, 40);
    append_u32le(bmp, static_cast<std::uint32_t>(width));
    append_u32le(bmp, static_cast<std::uint32_t>(height));
    append_u16le(bmp, 1);
    append_u16le(bmp, 24);
    // Six zero fields complete the 40-byte information header, so the image size field is 0 as
    // well, which BMP allows for uncompressed pixels.
    for (int k = 0; k < 6; ++k) append_u32le(bmp, 0);
    // BMP rows run from the bottom up.
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            std::uint16_t word = canvas[y * width + x];
            // The colour word has red in its low five bits, but BMP stores blue first. Bit 15 is
            // dropped, and each channel is shifted up without filling its low bits, so 31 becomes
            // 248.
            bmp.push_back(static_cast<std::uint8_t>((word >> 10 & 31) << 3));
            bmp.push_back(static_cast<std::uint8_t>((word >> 5 & 31) << 3));
            bmp.push_back(static_cast<std::uint8_t>((word & 31) << 3));
        }
        for (int p = 0; p < padding; ++p) bmp.push_back(0);
    }
    return bmp;
}

TEST_F(Packed, CompositeGroupIsExactByteForByte) {
    constexpr int width = 10, height = 7, layer_width = 6, layer_rows = 9;
    // The layer's own CLUT and the second palette are each filled with one colour that the palette
    // entries in use lack, so taking a colour from either would change the output.
    std::vector<std::uint16_t> base_clut(256), layer_clut(256, 0x1234), palette(256), second(256, 0x7FFF);
    bytes base_pixels, layer_pixels;
    for (int k = 0; k < 256; ++k) {
        // Bit 15 is set in every base colour to show that it does not reach the 24-bit result.
        base_clut[k] = static_cast<std::uint16_t>(0x8000 | k * 91);
        palette[k] = static_cast<std::uint16_t>(k * 53);
    }
    palette[5] = 0;  // a non-zero index with the colour word 0 still draws
    // Width 10 needs two padding bytes a row, and the layer's width of 6 differs from it, so a
    // mix-up of the two row lengths would show.
    for (int k = 0; k < width * height; ++k) base_pixels.push_back(static_cast<std::uint8_t>(k % 4));
    for (int k = 0; k < layer_width * layer_rows; ++k)
        layer_pixels.push_back(static_cast<std::uint8_t>(k % 7 == 0 ? 0 : k % 11));
    layout_fields layout{5, 3, 1, 2, 2, 4, 3, 4, 3, 0xCD};  // second band from row 6, overlapping the first
    bytes group = make_archive({pack_block(make_tim8(width, height, base_clut, base_pixels)),
                                pack_block(make_tim8(layer_width, layer_rows, layer_clut, layer_pixels)),
                                make_clut_block(palette), make_clut_block(second), make_layout_record(layout)});
    run_result result = convert("C.DAT", group);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(outputs(), names{"C00.BMP"});
    EXPECT_EQ(output("C00.BMP"), expected_composite(width, height, base_clut, base_pixels, layer_width,
                                                    layer_pixels, palette, layout));
}

TEST_F(Packed, CompositeTooLargeIsRefusedAndKeepsItsNumber) {
    // 322 x 320 pixels need 309,120 bytes at three a pixel.
    bytes base = make_tim_indexed(9, 1, 1, {}, 161, 320, {});
    // The base alone is 322 * 320 = 103,040 bytes at one a pixel, within the limit; only the
    // composite at three a pixel exceeds it. The five entries of the refused group share number 0,
    // so the TIM after them is L01.
    bytes group = make_archive({pack_block(base), pack_block(picture8(4, 4, 1)), make_clut_block({}),
                                make_clut_block({}), make_layout_record({1, 1, 0, 0, 0, 1, 1, 0, 0, 0}),
                                picture8(8, 2, 1)});
    run_result result = convert("L.DAT", group);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.output,
              "L.DAT\nskipped: L.DAT: entry 0: composite picture of 322 x 320 pixels needs 309120 bytes, over 307200\n");
    EXPECT_EQ(outputs(), names{"L01.BMP"});
}

}  // namespace
