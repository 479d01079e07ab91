// The offset table read and written: entry faults as values, the pictures
// an archive holds, and an archive rebuilt with some blocks replaced.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "tools/fixtures.h"

namespace {

// An offset table of the given starts (fourth byte `fourth`), then `body`.
bytes table_then(const std::vector<std::uint32_t>& starts, const bytes& body, std::uint8_t fourth = 0) {
    // Starts are written as given, unchecked against the body, so a case can hand the reader a
    // broken table. Each takes 4 bytes, so a well-formed first start is 4 times their number: 12
    // for three.
    bytes file;
    for (std::uint32_t start : starts) {
        append_u24le(file, start);
        file.push_back(fourth);
    }
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

// The span borrows the bytes of `file`. One caller below passes a temporary, so the returned table
// has to serve without them.
archive_table read(const bytes& file) { return read_archive_table(byte_span{file.data(), file.size()}); }

struct fault_case {
    const char* what;
    bytes file;
    std::int32_t entry;          // the entry with the fault
    const char* reason;          // as entry_refusal words it
};

TEST(ArchiveTable, EntryFaultsAreWordedAndTheOtherEntriesRead) {
    const bytes tim = make_tim16(1, 1, {0x7FFF});
    // First case: 8 table bytes and a 22-byte TIM make 30, and entry 1 starts at 900. Second case:
    // entry 0 runs from 12 to the next start, 8, hence -4; entry 1 then spans 8 to 12, inside the
    // table, and is still expected to have no fault.
    const fault_case cases[] = {
        {"start past the end", table_then({8, 900}, tim), 1, "start 900 is past the end of the file (30 bytes)"},
        {"negative size", table_then({12, 8, 12}, tim), 0, "block size -4 is negative"},
    };
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.what);
        const archive_table table = read(c.file);
        // One bad entry must not refuse the whole table. The assertion ends the test early because
        // the lines below index the entries.
        ASSERT_FALSE(is_refused(table.why)) << table.why.text;
        EXPECT_NE(table.faults[c.entry], entry_fault::none);
        EXPECT_EQ(table.kinds[c.entry], block_kind::other);
        EXPECT_STREQ(entry_refusal(table, c.entry).text, c.reason);
        for (std::int32_t i = 0; i < table.entries; ++i) {
            if (i == c.entry) continue;
            EXPECT_STREQ(entry_refusal(table, i).text, "") << "entry " << i;
        }
        // Reading tolerates a faulty entry, but a rebuild is refused for the whole archive.
        EXPECT_TRUE(is_refused(rebuild_refusal(table)));
    }
}

// The first file breaks all three rules at once: 0x0402 is 1026, over 1024, not a multiple of 4
// and longer than the 4-byte file. Its expected text therefore also fixes that the limit is
// reported first.
TEST(ArchiveTable, AFileThatCannotBeAnArchiveIsRefusedWhole) {
    const struct {
        bytes file;
        const char* reason;
    } cases[] = {
        {bytes{0x02, 0x04, 0, 0}, "not a TIM image, packed block or archive: table length 1026 is over 1024"},
        {bytes{6, 0, 0, 0, 0, 0, 0, 0}, "not a TIM image, packed block or archive: table length 6 is not a multiple of 4"},
        {bytes{12, 0, 0, 0, 0, 0, 0, 0}, "not a TIM image, packed block or archive: table length 12 is longer than the file (8 bytes)"},
    };
    for (const auto& c : cases) {
        const archive_table table = read(c.file);
        EXPECT_STREQ(table.why.text, c.reason);
        EXPECT_EQ(table.entries, 0);
    }
}

TEST(ArchivePictures, GroupsTakeOneNumberAndTheRestInTableOrder) {
    // A TIM, a group (packed, packed, palette, palette, layout), a palette
    // block alone, a lone packed block and a TIM: numbers 0 to 3.
    const bytes tim = make_tim16(1, 1, {0});
    const bytes packed = {5, 0, 0, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0, 0, 0};  // stream length 5, fill to 12
    const bytes clut = make_clut_block({});
    const bytes layout = make_layout_record({1, 1, 0, 0, 0, 1, 1, 0, 0, 0});
    // Entries 1 to 5 are the group and share number 1. The palette at entry 6 gets no number, so
    // the packed block at 7 takes 2 and the TIM at 8 takes 3.
    const bytes file = make_archive({tim, packed, packed, clut, clut, layout, clut, packed, tim});
    const archive_table table = read(file);
    ASSERT_EQ(table.entries, 9);
    const picture_list list = list_pictures(table);
    ASSERT_EQ(list.count, 4);
    const archive_picture expected[] = {{0, 0, picture_kind::tim},
                                        {1, 1, picture_kind::group},
                                        {7, 2, picture_kind::packed},
                                        {8, 3, picture_kind::tim}};
    for (std::int32_t p = 0; p < 4; ++p) {
        EXPECT_EQ(list.pictures[p].entry, expected[p].entry) << p;
        EXPECT_EQ(list.pictures[p].number, expected[p].number) << p;
        EXPECT_EQ(list.pictures[p].kind, expected[p].kind) << kind_name(list.pictures[p].kind);
    }
    // A group cut short by the end of the table is two lone packed pictures.
    const archive_table cut = read(make_archive({packed, packed, clut, clut}));
    // Without a layout block after the palettes there is no group: each packed block counts alone
    // and the palettes add nothing, giving 2 pictures from 4 entries.
    const picture_list lone = list_pictures(cut);
    ASSERT_EQ(lone.count, 2);
    EXPECT_EQ(lone.pictures[0].kind, picture_kind::packed);
    EXPECT_EQ(lone.pictures[1].kind, picture_kind::packed);
}

TEST(ArchiveRebuild, ReplacedBlocksMoveTheStartsAndKeepEverythingElse) {
    // Three blocks after a table whose fourth bytes are 0x5A.
    const bytes a(8, 0xA1), b(12, 0xB2), c(4, 0xC3);
    bytes body;
    for (const bytes* block : {&a, &b, &c}) body.insert(body.end(), block->begin(), block->end());
    const bytes file = table_then({12, 20, 32}, body, 0x5A);
    const archive_table table = read(file);
    ASSERT_FALSE(is_refused(rebuild_refusal(table)));

    const bytes longer(20, 0xB9);
    // One span per entry in table order; an empty one keeps the block the file already has. Only
    // entry 1 changes, from 12 bytes to 20, so the file grows by 8 and entry 2 moves from 32 to
    // 40.
    const byte_span blocks[] = {{nullptr, 0}, {longer.data(), longer.size()}, {nullptr, 0}};
    bytes out(file.size() + 64, 0x11);
    const built_file built = build_archive(byte_span{file.data(), file.size()}, table, blocks, out.data(), out.size());
    ASSERT_EQ(built.size, static_cast<std::int64_t>(file.size() + 8)) << built.why.text;
    // The buffer was given 64 bytes to spare, so it is cut to the reported size before the
    // whole-file comparison.
    out.resize(static_cast<std::size_t>(built.size));

    bytes expected_body;
    for (const bytes* block : {&a, &longer, &c}) expected_body.insert(expected_body.end(), block->begin(), block->end());
    EXPECT_EQ(out, table_then({12, 20, 40}, expected_body, 0x5A));

    // Read back, the new table names the same kinds at the new places.
    const archive_table again = read(out);
    ASSERT_EQ(again.entries, 3);
    EXPECT_EQ(again.ends[1] - again.starts[1], longer.size());
}

TEST(ArchiveRebuild, ANewFileOverItsRoomIsRefusedAndNothingWritten) {
    const bytes block(40, 0x77);
    const bytes file = table_then({4}, block);
    const archive_table table = read(file);
    const bytes bigger(100, 0x78);
    const byte_span blocks[] = {{bigger.data(), bigger.size()}};
    // The 4-byte table plus 100 bytes is 104, over the 64 here. The 0x11 filler would show a
    // partial write, so the size must be settled before a byte is stored.
    bytes out(64, 0x11);
    const built_file built = build_archive(byte_span{file.data(), file.size()}, table, blocks, out.data(), out.size());
    EXPECT_EQ(built.size, -1);
    EXPECT_STREQ(built.why.text, "the new file would be 104 bytes, over the 64 that timconv reads: nothing was written");
    EXPECT_EQ(out, bytes(64, 0x11));
}

}  // namespace
