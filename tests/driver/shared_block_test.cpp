// Archives whose entries point at one packed block again and again: the
// block is decoded once, and every entry gives what decoding it alone would.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "driver/convert.h"
#include "tools/buffers.h"
#include "tools/fixtures.h"
#include "tools/packer.h"
#include "tools/process.h"

namespace {

// Entries alternate between the block (right after the table) and the end
// of the file, `blocks` times the block: each block entry's size is then
// exactly the packed block's, and each entry in between is refused.
bytes alternating_archive(const bytes& block, int blocks) {
    const std::uint32_t entries = static_cast<std::uint32_t>(2 * blocks - 1);
    const std::uint32_t start = 4 * entries;
    const std::uint32_t end = start + static_cast<std::uint32_t>(block.size());
    bytes file;
    for (std::uint32_t k = 0; k < entries; ++k) append_u32le(file, k % 2 == 0 ? start : end);
    file.insert(file.end(), block.begin(), block.end());
    return file;
}

class SharedBlock : public testing::Test {
protected:
    void SetUp() override {
        use_test_buffers();
        directory = make_scratch_directory();
        set_output_directory(directory);
        reset_refusals();
        test_run().report.path = "SHARED.DAT";
    }
    void TearDown() override { remove_tree(directory); }

    // Converts `file` as the whole input; returns what it printed and how
    // many blocks it decoded.
    std::pair<std::string, std::int32_t> convert(const bytes& file, const char* base) {
        std::memcpy(file_buffer, file.data(), file.size());
        std::int32_t before = test_run().blocks_decoded;
        testing::internal::CaptureStdout();
        convert_bytes(test_run(), file_buffer, static_cast<std::int32_t>(file.size()), base);
        std::string printed = testing::internal::GetCapturedStdout();
        return {printed, test_run().blocks_decoded - before};
    }
    bytes output(const std::string& name) { return read_file(directory + "/" + name); }

    std::string directory;
};

TEST_F(SharedBlock, APictureIsDecodedOnceAndWrittenForEveryEntry) {
    std::vector<std::uint16_t> clut(256);
    bytes pixels(64 * 40);
    for (std::size_t k = 0; k < clut.size(); ++k) clut[k] = static_cast<std::uint16_t>(k * 131);
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k / 7 + k % 5);
    const bytes block = pack_block(make_tim8(64, 40, clut, pixels));

    auto [alone_printed, alone_decoded] = convert(block, "ALONE");
    EXPECT_EQ(alone_decoded, 1);
    const bytes alone = output("ALONE.BMP");

    constexpr int blocks = 128;
    auto [printed, decoded] = convert(alternating_archive(block, blocks), "S");
    EXPECT_EQ(decoded, 1);
    for (int k = 0; k < blocks; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "S%02X.BMP", static_cast<unsigned>(k));
        EXPECT_EQ(output(name), alone) << name;
    }
    // Each entry in between starts at the end of the file: a block of
    // negative size.
    EXPECT_NE(printed.find("skipped: SHARED.DAT: entry 253: block size"), std::string::npos) << printed;
}

TEST_F(SharedBlock, ARefusalIsDecodedOnceAndGivenForEveryEntry) {
    // 310,000 bytes do not fit image_buffer.
    const bytes block = pack_block(bytes(310000, 7));
    auto [printed, decoded] = convert(alternating_archive(block, 3), "R");
    EXPECT_EQ(decoded, 1);
    for (int entry : {0, 2, 4}) {
        std::string line = "skipped: SHARED.DAT: entry " + std::to_string(entry) +
                           ": packed block: decoded data is longer than 307200 bytes\n";
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
    }
}

TEST_F(SharedBlock, AGroupBetweenRepeatsLeavesTheKeptBytesAlone) {
    // The blocks lie as picture, base, layer, two palettes, layout. The
    // table points at them in that order, then at the file's end (so that
    // the layout record's size is 28), then at the picture again and at
    // the base (so that the repeat's size is exactly the picture's). The
    // group decodes over the work buffers, not over the kept bytes: the
    // repeat is taken from the memo, and is the picture, not the group's
    // base.
    std::vector<std::uint16_t> clut(256);
    for (std::size_t k = 0; k < clut.size(); ++k) clut[k] = static_cast<std::uint16_t>(k * 97);
    const bytes picture = pack_block(make_tim8(8, 4, clut, bytes(32, 1)));
    const bytes base = pack_block(make_tim8(8, 6, clut, bytes(48, 2)));
    const bytes layer = pack_block(make_tim8(4, 4, clut, bytes(16, 3)));
    layout_fields layout{2, 2, 1, 1, 0, 2, 2, 3, 3, 0};
    const std::vector<bytes> blocks = {picture, base, layer, make_clut_block(clut), make_clut_block({}),
                                       make_layout_record(layout)};
    const std::uint32_t entries = 9;
    std::vector<std::uint32_t> physical;
    std::uint32_t start = 4 * entries;
    for (const bytes& b : blocks) {
        physical.push_back(start);
        start += static_cast<std::uint32_t>(b.size());
    }
    const std::uint32_t end = start;
    const std::vector<std::uint32_t> table = {physical[0], physical[1], physical[2], physical[3], physical[4],
                                              physical[5], end,         physical[0], physical[1]};
    bytes file;
    for (std::uint32_t s : table) append_u32le(file, s);
    for (const bytes& b : blocks) file.insert(file.end(), b.begin(), b.end());

    auto [printed, decoded] = convert(file, "G");
    EXPECT_EQ(decoded, 3) << printed;  // the picture and the group's two
    EXPECT_EQ(output("G02.BMP"), output("G00.BMP"));
    EXPECT_NE(output("G01.BMP"), output("G00.BMP"));
}

}  // namespace
