// The PPF 3.0 writer (src/disc/ppf.*) read back by the tests' own applier
// (tests/tools/ppf_apply.*): random changes to random images turn the
// original into the new one and back with the undo data; the header's
// bytes; records of at most 255 bytes; offsets past 4 GiB; the block check.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "disc/ppf.h"
#include "tools/ppf_apply.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// Builds the patch from before to after that the tests below apply. Both images must have the same
// length, and with check set before must reach the end of the 1024-byte block at 0x9320, because
// the header copies it from there.
bytes patch_between(const bytes& before, const bytes& after, bool undo, bool check, std::size_t* changed = nullptr) {
    // Room for the worst case: a lone changed byte costs 10 patch bytes (8 of offset, 1 of length,
    // 1 of data), or 11 with undo data. Near changes share a record, so four bytes per image byte
    // are enough, and the 64 more serve tiny images.
    bytes patch(ppf_header_size + ppf_check_block_size + 4 * before.size() + 64);
    byte_sink sink = memory_sink(patch.data(), patch.size());
    put_ppf_header(sink, "timpack: DATA/BG.PAK", check ? before.data() + ppf_check_block_offset : nullptr, undo);
    const std::size_t differ = put_ppf_changes(sink, 0, before.data(), after.data(), before.size(), undo);
    if (changed) *changed = differ;
    EXPECT_FALSE(sink.overflowed);
    // Cuts the unused tail, which the applier would otherwise read as further records.
    patch.resize(sink.size);
    return patch;
}

TEST(PpfWriter, RandomChangesApplyAndUndo) {
    // The seed is fixed and the generator's output is set by the C++ standard, so a failing run
    // number names the same images each time.
    std::mt19937 random(3);
    for (int run = 0; run < 60; ++run) {
        // The smallest image ends just where the check block ends, so the block can be read in
        // every run.
        bytes before(0x9320 + 1024 + random() % 20000);
        for (auto& b : before) b = static_cast<std::uint8_t>(random());
        bytes after = before;
        // Runs of changes of every length, some bytes rewritten to themselves.
        const int runs = static_cast<int>(random() % 12);
        std::size_t expected_changed = 0;
        for (int r = 0; r < runs; ++r) {
            // Lengths up to 700 go past the 255 bytes a record can hold, so long runs have to be
            // split.
            const std::size_t length = 1 + random() % 700;
            // The highest start is size - length - 1, so the image's last byte is not touched
            // here; RecordsSplitAndJoin has a case for it.
            const std::size_t at = random() % (after.size() - length);
            for (std::size_t i = at; i < at + length; ++i)
                if (random() % 4) after[i] = static_cast<std::uint8_t>(random());
        }
        // The two flags go through all four combinations every six runs: run 0 has undo data only,
        // run 1 the check only, run 2 both, run 3 neither.
        const bool undo = run % 2 == 0, check = run % 3 != 0;
        // A patch that checks the block leaves it alone (a disc's is in its
        // volume descriptor, which no new file changes): else the patched
        // image would no longer be taken back.
        if (check)
            std::copy(before.begin() + 0x9320, before.begin() + 0x9320 + 1024, after.begin() + 0x9320);
        // Counted from the finished images, since runs may overlap, a random byte may equal the
        // old one, and the block was just copied back.
        for (std::size_t i = 0; i < before.size(); ++i) expected_changed += before[i] != after[i];
        std::size_t changed = 0;
        const bytes patch = patch_between(before, after, undo, check, &changed);
        EXPECT_EQ(changed, expected_changed);
        bytes image = before;
        const ppf_applied applied = apply_ppf(image, patch, false);
        ASSERT_TRUE(applied.ok) << applied.why;
        ASSERT_EQ(image, after) << "run " << run;
        EXPECT_LE(applied.longest_record, 255u);
        EXPECT_EQ(applied.block_check, check);
        EXPECT_EQ(applied.undo_data, undo);
        if (undo) {
            // The undo starts from the image patched above, not from a fresh copy, so it has to
            // bring back every changed byte.
            const ppf_applied undone = apply_ppf(image, patch, true);
            ASSERT_TRUE(undone.ok) << undone.why;
            EXPECT_EQ(image, before) << "run " << run;
        }
        if (runs == 0) {
            EXPECT_EQ(applied.records, 0u);
        }
    }
}

// Both images are the same, so the patch is just the header and the check block.
TEST(PpfWriter, HeaderBytes) {
    bytes before(0x9320 + 1024, 0x11);
    // Each byte differs from its neighbours, so a block copied from a shifted place would not
    // compare equal.
    for (std::size_t i = 0; i < 1024; ++i) before[0x9320 + i] = static_cast<std::uint8_t>(i * 5);
    const bytes patch = patch_between(before, before, true, true);
    ASSERT_EQ(patch.size(), static_cast<std::size_t>(ppf_header_size + ppf_check_block_size));
    EXPECT_EQ(std::string(patch.begin(), patch.begin() + 6), std::string("PPF30\x02"));
    const std::string description(patch.begin() + 6, patch.begin() + 56);
    // The text has 20 characters and the field 50, so 30 spaces fill it.
    EXPECT_EQ(description, "timpack: DATA/BG.PAK" + std::string(30, ' '));
    EXPECT_EQ(patch[56], 0);  // a BIN image
    EXPECT_EQ(patch[57], 1);  // block check
    EXPECT_EQ(patch[58], 1);  // undo data
    EXPECT_EQ(patch[59], 0);
    EXPECT_TRUE(std::equal(patch.begin() + 60, patch.end(), before.begin() + 0x9320));

    // A description longer than 50 bytes is cut; control bytes shown as '?'.
    bytes header(ppf_header_size);
    byte_sink sink = memory_sink(header.data(), header.size());
    const std::string long_name = "a\tb" + std::string(60, 'x');
    put_ppf_header(sink, long_name.c_str(), nullptr, false);
    EXPECT_EQ(std::string(header.begin() + 6, header.begin() + 9), "a?b");
    // Byte 55 is the last of the description (6 + 50 - 1). The name has 63 characters, so 13 are
    // dropped, and byte 57 shows that they did not run into the flags.
    EXPECT_EQ(header[55], 'x');
    EXPECT_EQ(header[57], 0);
    EXPECT_EQ(sink.size, static_cast<std::size_t>(ppf_header_size));
}

TEST(PpfWriter, RecordsSplitAndJoin) {
    struct record_case {
        const char* what;
        std::vector<std::pair<std::size_t, std::size_t>> changed;  // runs: first byte, length
        bool undo;
        std::size_t records;
    };
    // A new record costs 9 bytes (offset and length), while joining costs the unchanged bytes
    // between two runs. A gap of 8 is cheaper to join and one of 9 is not. Undo data stores each
    // byte twice, so a gap of 4 costs 8 and a gap of 5 costs 10.
    const record_case cases[] = {
        {"600 bytes in a row: 255, 255, 90", {{100, 600}}, false, 3},
        {"exactly 255", {{0, 255}}, false, 1},
        {"two runs 8 apart: one record", {{10, 4}, {22, 4}}, false, 1},
        {"two runs 9 apart: two records", {{10, 4}, {23, 4}}, false, 2},
        {"4 apart with undo data: one record", {{10, 4}, {18, 4}}, true, 1},
        {"5 apart with undo data: two records", {{10, 4}, {19, 4}}, true, 2},
        {"the last byte", {{1999, 1}}, true, 1},
    };
    for (const record_case& c : cases) {
        bytes before(2000, 0), after(2000, 0);
        for (auto [first, length] : c.changed)
            for (std::size_t i = first; i < first + length; ++i) after[i] = 0xA5;
        const bytes patch = patch_between(before, after, c.undo, false);
        bytes image = before;
        const ppf_applied applied = apply_ppf(image, patch, false);
        ASSERT_TRUE(applied.ok) << c.what << ": " << applied.why;
        EXPECT_EQ(image, after) << c.what;
        EXPECT_EQ(applied.records, c.records) << c.what;
    }
}

TEST(PpfWriter, OffsetsPastFourGiB) {
    const bytes before = {1, 2, 3}, after = {1, 9, 3};
    bytes patch(64);
    byte_sink sink = memory_sink(patch.data(), patch.size());
    const std::uint64_t offset = 0x123456789ull;
    put_ppf_changes(sink, offset, before.data(), after.data(), before.size(), false);
    // One record: 8 bytes of offset, the length 1 and the new value 9. The offset 0x12345678A is
    // stored as 8A 67 45 23 01 00 00 00; cut to 32 bits, its fifth byte would be 0.
    ASSERT_EQ(sink.size, 10u);
    const std::uint64_t at = offset + 1;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(patch[i], static_cast<std::uint8_t>(at >> (8 * i))) << i;
    EXPECT_EQ(patch[8], 1);
    EXPECT_EQ(patch[9], 9);
}

TEST(PpfWriter, TheApplierRefusesAnotherImage) {
    bytes before(0x9320 + 1024 + 100, 7), after = before;
    // The change lies 5 bytes past the check block, so the block is the same before and after.
    after[0x9320 + 1024 + 5] = 8;
    const bytes patch = patch_between(before, after, false, true);
    bytes other = before;
    // One flipped bit inside the block makes this another image; the copy kept shows that the
    // refusal comes before any byte is written.
    other[0x9320 + 3] ^= 1;
    const bytes kept = other;
    const ppf_applied applied = apply_ppf(other, patch, false);
    EXPECT_FALSE(applied.ok);
    EXPECT_EQ(other, kept);
}

}  // namespace
