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

// An 8-bit picture of its own for each seed, `rows` rows high.
bytes seeded_picture(std::uint32_t seed, std::uint16_t rows) {
    std::vector<std::uint16_t> clut(256);
    bytes pixels(std::size_t{32} * rows);
    for (std::size_t k = 0; k < clut.size(); ++k) clut[k] = static_cast<std::uint16_t>(k * (seed + 3));
    for (std::size_t k = 0; k < pixels.size(); ++k) pixels[k] = static_cast<std::uint8_t>(k / (seed % 5 + 1) + seed * k % 7);
    return make_tim8(32, rows, clut, pixels);
}

// The blocks lie one after another after the table, whose entries point
// at each of them in turn and then at the end of the file, `rounds` times:
// each block entry's size is then exactly its block's, and the entry at
// the end (a negative size, refused) lets the next round start at the
// first block again.
bytes rotating_archive(const std::vector<bytes>& blocks, int rounds) {
    const std::uint32_t entries = static_cast<std::uint32_t>(rounds) * static_cast<std::uint32_t>(blocks.size() + 1);
    std::vector<std::uint32_t> starts;
    std::uint32_t at = 4 * entries;
    for (const bytes& block : blocks) {
        starts.push_back(at);
        at += static_cast<std::uint32_t>(block.size());
    }
    starts.push_back(at);  // the end of the file
    bytes file;
    for (std::uint32_t k = 0; k < entries; ++k) append_u32le(file, starts[k % starts.size()]);
    for (const bytes& block : blocks) file.insert(file.end(), block.begin(), block.end());
    return file;
}

// Entries whose starts alternate between two, three or more blocks, good
// or refused: each distinct start is decoded once (or, past the memo's
// slots, a few of them once a round), and every entry gives what its
// block alone gives.
TEST_F(SharedBlock, AlternatingStartsAreEachDecodedOnce) {
    const bytes too_long = pack_block(bytes(310000, 7));  // over image_buffer's 307,200 bytes
    const bytes also_too_long = pack_block(bytes(320000, 9));
    struct arrangement {
        const char* what;
        std::vector<bytes> blocks;
        int rounds;
    };
    std::vector<bytes> many;
    for (std::uint32_t seed = 0; seed < 20; ++seed)
        many.push_back(pack_block(seeded_picture(seed, static_cast<std::uint16_t>(4 + 2 * seed))));
    const arrangement arrangements[] = {
        {"two pictures", {pack_block(seeded_picture(1, 8)), pack_block(seeded_picture(2, 12))}, 85},
        {"three pictures",
         {pack_block(seeded_picture(3, 8)), pack_block(seeded_picture(4, 6)), pack_block(seeded_picture(5, 10))},
         64},
        {"a refusal and a picture", {too_long, pack_block(seeded_picture(6, 8))}, 85},
        {"two refusals and two pictures",
         {pack_block(seeded_picture(7, 8)), too_long, pack_block(seeded_picture(8, 4)), also_too_long},
         51},
        {"twenty pictures, more than the memo keeps", many, 12},
    };
    for (const arrangement& a : arrangements) {
        SCOPED_TRACE(a.what);
        // Each block alone: its BMP, or its refusal.
        std::vector<bytes> alone;
        std::vector<std::string> refused;
        for (std::size_t b = 0; b < a.blocks.size(); ++b) {
            const std::string stem = "ALONE" + std::to_string(b);
            reset_refusals();
            convert(a.blocks[b], stem.c_str());
            refused.push_back(test_run().report.latest.text);
            alone.push_back(refused.back().empty() ? output(stem + ".BMP") : bytes{});
        }
        forget_output_names();
        reset_refusals();
        auto [printed, decoded] = convert(rotating_archive(a.blocks, a.rounds), "A");
        const int distinct = static_cast<int>(a.blocks.size());
        if (distinct <= memo_slots) {
            EXPECT_EQ(decoded, distinct);
        } else {
            // The memo_slots blocks of the longest streams are kept; the
            // others may be decoded again, once a round.
            EXPECT_LE(decoded, distinct + (a.rounds - 1) * (distinct - memo_slots));
        }
        const std::size_t per_round = a.blocks.size() + 1;
        int number = 0;
        for (int entry = 0; entry < a.rounds * static_cast<int>(per_round); ++entry) {
            const std::size_t b = static_cast<std::size_t>(entry) % per_round;
            if (b == a.blocks.size()) continue;  // the end of the file
            char name[16];
            std::snprintf(name, sizeof name, "A%02X.BMP", static_cast<unsigned>(number++));
            if (refused[b].empty()) {
                EXPECT_EQ(output(name), alone[b]) << name;
                continue;
            }
            const std::string line = "skipped: SHARED.DAT: entry " + std::to_string(entry) + ": " + refused[b] + "\n";
            EXPECT_NE(printed.find(line), std::string::npos) << line;
            EXPECT_FALSE(std::filesystem::exists(directory + "/" + name)) << name;
        }
        forget_output_names();
        std::filesystem::remove_all(directory);
        std::filesystem::create_directory(directory);
    }
}

TEST_F(SharedBlock, AGroupsBlockIsTakenFromTheMemoByALaterPicture) {
    // A composite group, then the end of the file (so that the layout
    // record's size is 28), then its layer again, as a picture of its own
    // (its size exactly the layer's, as the next entry is the first
    // palette block): the group's layer is kept for it, not decoded again.
    std::vector<std::uint16_t> clut(256);
    for (std::size_t k = 0; k < clut.size(); ++k) clut[k] = static_cast<std::uint16_t>(k * 57);
    const bytes base = pack_block(make_tim8(8, 6, clut, bytes(48, 2)));
    const bytes layer = pack_block(make_tim8(4, 4, clut, bytes(16, 3)));
    layout_fields layout{2, 2, 1, 1, 0, 2, 2, 3, 3, 0};
    const std::vector<bytes> blocks = {base, layer, make_clut_block(clut), make_clut_block({}),
                                       make_layout_record(layout)};
    const std::uint32_t entries = 8;
    std::vector<std::uint32_t> physical;
    std::uint32_t start = 4 * entries;
    for (const bytes& b : blocks) {
        physical.push_back(start);
        start += static_cast<std::uint32_t>(b.size());
    }
    const std::vector<std::uint32_t> table = {physical[0], physical[1], physical[2], physical[3],
                                              physical[4], start,       physical[1], physical[2]};
    bytes file;
    for (std::uint32_t s : table) append_u32le(file, s);
    for (const bytes& b : blocks) file.insert(file.end(), b.begin(), b.end());

    auto [alone_printed, alone_decoded] = convert(layer, "LAYER");
    auto [printed, decoded] = convert(file, "G");
    EXPECT_EQ(decoded, 2) << printed;  // the group's two
    EXPECT_EQ(output("G01.BMP"), output("LAYER.BMP"));
}

}  // namespace
