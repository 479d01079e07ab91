// The writer of a file into a disc image (src/disc/write.*), on small
// images built here sector by sector and sealed by the plain oracle: what
// it builds for each kind of image and size of new file (the sectors, their
// subheaders, the record's size in both orders, every sector sealed by the
// oracle), what it refuses, and what it writes: in place, as a copy, and as
// a patch that the tests' applier turns into the copy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "disc/ppf.h"
#include "disc/sector_codes.h"
#include "disc/sector_oracle.h"
#include "disc/write.h"
#include "tools/disc_fixture.h"
#include "tools/ppf_apply.h"

namespace {

using bytes = std::vector<std::uint8_t>;

// The image: 40 sectors; the file "BG.PAK" at sector 30, 3 sectors, 5,000
// bytes, its record at byte 100 of directory sector 20. Each file sector's
// subheader is file 1, channel 2 (3 for the middle one, which keeps it),
// coding 0, the last with end of record and file; the other sectors hold
// bytes of their own number.
constexpr std::int64_t image_sectors = 40, file_extent = 30, record_sector = 20;
constexpr std::int32_t record_offset = 100;
// 5,000 bytes take three sectors: two full ones (4,096 bytes) and 904 bytes in the third.
constexpr std::uint32_t old_size = 5000;

// Both factors are odd, so sectors differ from each other at the same byte and neighbouring bytes
// differ too; a sector written to the wrong place or shifted shows up in a comparison.
std::uint8_t filler(std::int64_t sector, std::int32_t i) { return static_cast<std::uint8_t>(sector * 7 + i * 13); }

// Stores a number as a directory record does, little-endian and then big-endian, in 8 bytes. 5,000
// is 0x1388 and becomes 88 13 00 00 00 00 13 88.
void put_both(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
        at[7 - i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

bytes user_data(std::int64_t sector) {
    bytes data(user_data_size);
    for (std::int32_t i = 0; i < user_data_size; ++i) data[i] = filler(sector, i);
    if (sector == record_sector) {
        // Lays a directory record over the filler: its length at byte 0, the extent at 2, the size
        // at 10, the name's length at 32 and the name from 33. 33 + 6 makes 39, and one byte of
        // padding brings it to an even 40. These values have to agree with the_file(), or
        // build_rewrite refuses the entry.
        std::uint8_t* record = data.data() + record_offset;
        std::memset(record, 0, 40);
        record[0] = 40;
        put_both(record + 2, static_cast<std::uint32_t>(file_extent));
        put_both(record + 10, old_size);
        record[32] = 6;
        std::memcpy(record + 33, "BG.PAK", 6);
    }
    return data;
}

bytes make_image(sector_format format) {
    bytes image;
    for (std::int64_t s = 0; s < image_sectors; ++s) {
        const bytes data = user_data(s);
        // A cooked image holds the user data alone, with no header, subheader or codes.
        if (format == sector_format::cooked) {
            image.insert(image.end(), data.begin(), data.end());
            continue;
        }
        std::uint8_t raw[raw_sector_size] = {};
        const bool mode1 = format == sector_format::raw_mode1;
        // The header goes in before the seal, because a Mode 1 EDC covers it.
        oracle_header(raw, s, mode1 ? 1 : 2);
        if (mode1) {
            std::memcpy(raw + 16, data.data(), user_data_size);
            oracle_seal_mode1(raw);
        } else {
            const bool in_file = s >= file_extent && s < file_extent + 3;
            // 0x89 is the data bit 0x08 with end of record (0x01) and end of file (0x80) added,
            // and only the file's last sector has it.
            const std::uint8_t submode = s == file_extent + 2 ? 0x89 : 0x08;
            // The middle sector's channel differs: it keeps its own subheader.
            const std::uint8_t channel = in_file ? (s == file_extent + 1 ? 3 : 2) : 0;
            const std::uint8_t subheader[4] = {static_cast<std::uint8_t>(in_file ? 1 : 0), channel, submode, 0};
            // Mode 2 stores the subheader twice, and build_rewrite refuses a file sector whose two
            // copies differ. Both are written before the seal, since the EDC covers them.
            std::memcpy(raw + 16, subheader, 4);
            std::memcpy(raw + 20, subheader, 4);
            std::memcpy(raw + 24, data.data(), user_data_size);
            oracle_seal_form1(raw);
        }
        image.insert(image.end(), raw, raw + raw_sector_size);
    }
    return image;
}

std::FILE* open_bytes(const bytes& content) {
    // A temporary file vanishes when it is closed, so the tests leave nothing behind.
    std::FILE* file = std::tmpfile();
    std::fwrite(content.data(), 1, content.size(), file);
    // A stream open for both must be flushed or repositioned between writing and reading, and the
    // code under test may start by reading.
    std::fflush(file);
    return file;
}

bytes file_bytes(std::FILE* file) {
    // Finds the size by seeking to the end, then reads everything from the start. The seek also
    // allows reading right after a write. The stream's position is left at the end.
    std::fseek(file, 0, SEEK_END);
    bytes out(static_cast<std::size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    EXPECT_EQ(std::fread(out.data(), 1, out.size(), file), out.size());
    return out;
}

// Describes an image from make_image without opening one: the track starts at byte 0 and has all
// 40 sectors. Tests that shorten the image set the count again.
disc_image image_of(sector_format format) {
    disc_image image{};
    image.format = format;
    image.track_offset = 0;
    image.sector_count = image_sectors;
    return image;
}

// The entry that a directory walk would give for the file. It is filled in by hand, since
// make_image writes no volume descriptor that a walk could start from.
disc_file the_file() {
    disc_file entry{};
    std::snprintf(entry.path, sizeof entry.path, "DATA/BG.PAK");
    entry.extent = file_extent;
    entry.size = old_size;
    entry.record_sector = record_sector;
    entry.record_offset = record_offset;
    entry.record_length = 40;
    return entry;
}

// The bytes depend only on their index, so check_written can make the same content again from the
// size alone.
bytes new_file(std::size_t size) {
    bytes data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>(i * 31 + 5);
    return data;
}

struct write_case {
    const char* what;
    sector_format format;
    std::size_t size;
};

void PrintTo(const write_case& c, std::ostream* os) { *os << c.what; }

class Rewrite : public testing::TestWithParam<write_case> {};

// Only the new file's sectors and the record's sector differ from the
// original; every sector is sealed; the file's bytes, its subheaders and
// the record's size are as they must be.
void check_written(const bytes& before, const bytes& after, const write_case& c) {
    const std::size_t stored = static_cast<std::size_t>(stored_sector_size(c.format));
    // An empty file needs no sectors; then no sector counts as new and only the record may change.
    const std::int64_t needs = sectors_for(c.size);
    // Where user data starts in a stored sector: after sync, address and mode (16 bytes) in Mode
    // 1, after the 8 bytes of subheader as well in Mode 2, and at once in a cooked image.
    const std::int32_t at = c.format == sector_format::raw_mode2 ? 24 : c.format == sector_format::raw_mode1 ? 16 : 0;
    ASSERT_EQ(before.size(), after.size());
    const bytes data = new_file(c.size);
    for (std::int64_t s = 0; s < image_sectors; ++s) {
        const std::uint8_t* was = before.data() + s * stored;
        const std::uint8_t* now = after.data() + s * stored;
        // Counts the sectors the new file needs, not those the old one had. With 700 bytes only
        // sector 30 is new, and sectors 31 and 32 must keep their old bytes.
        const bool in_new = s >= file_extent && s < file_extent + needs;
        if (!in_new && s != record_sector) {
            EXPECT_EQ(std::memcmp(was, now, stored), 0) << "sector " << s << " changed";
            continue;
        }
        if (c.format != sector_format::cooked) {
            EXPECT_TRUE(oracle_sector_valid(now)) << "sector " << s;
            EXPECT_EQ(std::memcmp(was, now, 16), 0) << "sector " << s << ": sync, address and mode kept";
        }
        if (s == record_sector) {
            const byte_span record{now + at + record_offset, 40};
            EXPECT_EQ(get_u32le(record, 10), c.size);
            // The big-endian copy is put together by hand, so a size written in one order only is
            // noticed.
            EXPECT_EQ(get_u8(record, 14) << 24 | get_u8(record, 15) << 16 | get_u8(record, 16) << 8 | get_u8(record, 17),
                      c.size);
            bytes expected(was + at, was + at + user_data_size), got(now + at, now + at + user_data_size);
            // Takes over the 8 size bytes, which were checked just above, so that the comparison
            // shows any other change in the directory sector.
            for (int i = 10; i < 18; ++i) expected[record_offset + i] = got[record_offset + i];
            EXPECT_EQ(expected, got) << "the record sector: only the size changes";
            continue;
        }
        const std::size_t done = static_cast<std::size_t>(s - file_extent) * user_data_size;
        // The last sector may be partly filled: with 5,001 bytes the third one starts at byte
        // 4,096 and holds 905, and the 1,143 bytes after them must be zero, not left over from the
        // old file.
        const std::size_t count = std::min<std::size_t>(user_data_size, c.size - done);
        EXPECT_EQ(std::memcmp(now + at, data.data() + done, count), 0) << "sector " << s;
        for (std::size_t i = count; i < static_cast<std::size_t>(user_data_size); ++i)
            ASSERT_EQ(now[at + i], 0) << "sector " << s << " byte " << i;
        if (c.format == sector_format::raw_mode2) {
            // The end marks belong to the new last sector. With 700 bytes sector 30 gets 0x89,
            // though it had 0x08 before.
            const bool last = s == file_extent + needs - 1;
            const std::uint8_t channel = s == file_extent + 1 ? 3 : 2;
            const std::uint8_t expected[4] = {1, channel, static_cast<std::uint8_t>(last ? 0x89 : 0x08), 0};
            EXPECT_EQ(std::memcmp(now + 16, expected, 4), 0) << "sector " << s << ": the file's subheader";
            EXPECT_EQ(std::memcmp(now + 20, expected, 4), 0) << "sector " << s << ": its copy";
        }
    }
}

// Writes one change in three ways and compares the results. The image written in place is checked
// sector by sector, and the copy and the patched image then only have to equal it.
TEST_P(Rewrite, InPlaceAsACopyAndAsAPatch) {
    const write_case& c = GetParam();
    const bytes original = make_image(c.format);
    const disc_image image = image_of(c.format);
    const disc_file entry = the_file();
    const bytes data = new_file(c.size);
    // Being static, this object is shared by all the cases, so build_rewrite also has to replace
    // whatever the case before left in it.
    static disc_rewrite rewrite;

    std::FILE* in_place = open_bytes(original);
    const refusal built = build_rewrite(in_place, image, entry, data.data(), data.size(), rewrite);
    ASSERT_FALSE(is_refused(built)) << built.text;
    // Checked between building and writing, so a change that does not hold together stops the test
    // before the image is touched.
    const refusal checked = check_rewrite(image, rewrite, data.data(), data.size());
    ASSERT_FALSE(is_refused(checked)) << checked.text;
    EXPECT_EQ(rewrite.sectors, sectors_for(c.size));
    ASSERT_TRUE(write_rewrite(in_place, image, rewrite));
    const bytes replaced = file_bytes(in_place);
    check_written(original, replaced, c);

    // The copy, through a buffer of two sectors' bytes: pieces that cut the
    // change anywhere.
    std::FILE* from = open_bytes(original);
    std::FILE* to = std::tmpfile();
    // 4,709 bytes is a multiple of neither 2,352 nor 2,048, so the pieces move against the sectors
    // and their borders fall inside changed sectors.
    std::uint8_t buffer[2 * raw_sector_size + 5];
    ASSERT_TRUE(copy_with_rewrite(from, to, image, rewrite, buffer, sizeof buffer));
    EXPECT_EQ(file_bytes(to), replaced);

    // The patch, applied to the original.
    bytes patch(4 * original.size());
    byte_sink sink = memory_sink(patch.data(), patch.size());
    // The old bytes for the undo data come from this file, so it must still be the unchanged
    // original.
    ASSERT_TRUE(put_rewrite_patch(sink, from, image, rewrite, "timpack DATA/BG.PAK"));
    patch.resize(sink.size);
    bytes patched = original;
    const ppf_applied applied = apply_ppf(patched, patch, false);
    ASSERT_TRUE(applied.ok) << applied.why;
    EXPECT_EQ(patched, replaced);
    EXPECT_TRUE(applied.undo_data);
    // The check block at 0x9320 lies in sector 16 (raw) or 18 (cooked),
    // which the change leaves alone.
    EXPECT_TRUE(applied.block_check);
    std::fclose(in_place);
    std::fclose(from);
    std::fclose(to);
}

INSTANTIATE_TEST_SUITE_P(
    Images, Rewrite,
    testing::Values(write_case{"Mode 2, as large (3 sectors, full)", sector_format::raw_mode2, 3 * 2048},
                    write_case{"Mode 2, smaller: 1 sector, the other 2 left as they are", sector_format::raw_mode2, 700},
                    write_case{"Mode 2, empty: only the record", sector_format::raw_mode2, 0},
                    write_case{"Mode 1, 2 sectors and a byte short", sector_format::raw_mode1, 4095},
                    write_case{"cooked .iso, 5,001 bytes", sector_format::cooked, 5001}));

TEST(Rewrite, Refusals) {
    // Longer than the largest case (6,145 bytes); each case passes only its own size.
    const bytes data = new_file(8000);
    static disc_rewrite rewrite;
    struct refusal_case {
        const char* what;
        sector_format format;
        std::size_t size;
        // Changes the image or the entry before the file is opened; null leaves both as built.
        void (*damage)(bytes& image, disc_file& entry);
        const char* words;
    };
    // The offsets follow the sector layout: byte 18 is the submode, byte 21 the channel in the
    // second subheader and byte 15 the mode. 6,145 is one byte more than three sectors hold, and a
    // 40-byte record at 2,040 would end past the 2,048 bytes of its sector. Damaged sectors are
    // not sealed again, so the expected words also show that the refusal names the field itself.
    const refusal_case cases[] = {
        {"a new file of 4 sectors where the disc holds 3", sector_format::raw_mode2, 6145, nullptr,
         "the new file needs 4 sectors, the disc holds 3 for it; files are read at fixed sectors, so none is moved"},
        {"a Form 2 sector in the file", sector_format::raw_mode2, 100,
         [](bytes& image, disc_file&) { image[30 * raw_sector_size + 18] |= submode_form2; }, "is a Form 2 sector"},
        {"subheader copies that differ", sector_format::raw_mode2, 5000,
         [](bytes& image, disc_file&) { image[32 * raw_sector_size + 21] ^= 1; }, "two subheaders that differ"},
        {"a Mode 1 sector on a Mode 2 disc", sector_format::raw_mode2, 100,
         [](bytes& image, disc_file&) { image[30 * raw_sector_size + 15] = 1; }, "not a Mode 2 sector"},
        {"a record that does not hold the file's size", sector_format::raw_mode1, 100,
         [](bytes& image, disc_file&) { image[20 * raw_sector_size + 16 + record_offset + 10] ^= 1; },
         "does not hold its extent and size"},
        {"a record offset past its sector", sector_format::cooked, 100,
         [](bytes&, disc_file& entry) { entry.record_offset = 2040; }, "does not hold its extent and size"},
        {"a record in the file's own sectors", sector_format::cooked, 100,
         [](bytes&, disc_file& entry) { entry.record_sector = file_extent + 2; }, "lies in its own sectors"},
        {"a file refused by the reader", sector_format::cooked, 100,
         [](bytes&, disc_file& entry) { set_refusal(entry.why, "a Form 2 file"); }, "a Form 2 file"},
        {"sectors past the image's end", sector_format::cooked, 100,
         [](bytes& image, disc_file&) { image.resize(30 * user_data_size); }, "past"},
    };
    for (const refusal_case& c : cases) {
        bytes original = make_image(c.format);
        disc_file entry = the_file();
        if (c.damage) c.damage(original, entry);
        disc_image image = image_of(c.format);
        // Counted again from the bytes, since one case cuts the image to 30 sectors, just before
        // the file's first.
        image.sector_count = static_cast<std::int64_t>(original.size()) / stored_sector_size(c.format);
        std::FILE* file = open_bytes(original);
        const refusal why = build_rewrite(file, image, entry, data.data(), c.size, rewrite);
        // Only a part of the message is compared, so the words around it may change.
        EXPECT_NE(std::strstr(why.text, c.words), nullptr) << c.what << ": " << why.text;
        EXPECT_EQ(file_bytes(file), original) << c.what << ": nothing written";
        std::fclose(file);
    }
}

TEST(Rewrite, TheCheckFindsABadSector) {
    const bytes original = make_image(sector_format::raw_mode2);
    const disc_image image = image_of(sector_format::raw_mode2);
    const bytes data = new_file(3000);
    static disc_rewrite rewrite;
    std::FILE* file = open_bytes(original);
    ASSERT_FALSE(is_refused(build_rewrite(file, image, the_file(), data.data(), data.size(), rewrite)));
    // check_rewrite works on the built change alone, so the image can be closed before it.
    std::fclose(file);
    // 3,000 bytes take two sectors, 30 and 31, so the message has to name sector 31.
    rewrite.after[raw_sector_size + 500] ^= 1;  // a data byte of the second sector, after sealing
    EXPECT_NE(std::strstr(check_rewrite(image, rewrite, data.data(), data.size()).text, "sector 31"), nullptr);
    // The same XOR takes the damage back, so that the next refusal can only come from the record.
    rewrite.after[raw_sector_size + 500] ^= 1;
    rewrite.record_after[24 + record_offset + 14] ^= 1;  // the big-endian size
    // With the sector sealed again its codes hold, and the only thing wrong is that the two byte
    // orders of the size disagree.
    seal_form1_sector(rewrite.record_after);
    EXPECT_NE(std::strstr(check_rewrite(image, rewrite, data.data(), data.size()).text, "directory record"), nullptr);
}

// Before anything is written, the change is read back through the disc
// reader itself: the walk finds the file by its path in the directory
// sector as changed, and reads its new size and bytes from the sectors as
// changed, while the data file still holds the old ones. A change whose
// sectors are sealed and whole but say something else (a size, an extent,
// a name, a byte) is refused by that reading.
TEST(Rewrite, ReadsBackThroughTheDiscReaderBeforeAnythingIsWritten) {
    // A disc with a real directory tree, which the reader can walk by path; the images of
    // make_image cannot serve here.
    const sample_disc disc = make_sample_disc();
    struct tamper_case {
        const char* what;
        // Gets the file's second sector, the start of the record and the offset of user data in a
        // stored sector, so one table serves all three formats.
        void (*tamper)(std::uint8_t* file_sector, std::uint8_t* record, std::int32_t at);
        const char* words;  // nullptr: reads back
    };
    // Byte 7 of the second sector is byte 2048 + 7 = 2055 of the file. Size 5,000 ends in 0x88, so
    // taking one from the low byte gives 4,999 without a borrow. The extent is raised in both byte
    // orders, so the record still agrees with itself and only the content shows the error. Byte 33
    // is the first letter of the name.
    const tamper_case tampers[] = {
        {"the change as built", nullptr, nullptr},
        {"a byte of the file's second sector", [](std::uint8_t* file, std::uint8_t*, std::int32_t at) { file[at + 7] ^= 0x40; },
         "byte 2055 differing"},
        {"the record's little-endian size one less",
         [](std::uint8_t*, std::uint8_t* record, std::int32_t) { --record[record_size_offset]; }, "with 4999 bytes"},
        {"the record's extent one sector on",
         [](std::uint8_t*, std::uint8_t* record, std::int32_t) {
             ++record[record_extent_offset];
             ++record[record_extent_be_offset + 3];
         },
         "differing"},
        {"the record's name", [](std::uint8_t*, std::uint8_t* record, std::int32_t) { record[33] = 'X'; },
         "the file is not found"},
    };
    const struct {
        const char* what;
        sector_format format;
    } formats[] = {{"Mode 2", sector_format::raw_mode2}, {"Mode 1", sector_format::raw_mode1}, {"cooked", sector_format::cooked}};
    // The new file: as large as the old one (5,000 bytes), other bytes.
    const bytes data = new_file(5000);
    static disc_rewrite rewrite;
    // Holds the whole file of 5,000 bytes, which the reading at the end of each case compares in
    // one piece.
    std::vector<std::uint8_t> buffer(8192);
    for (const auto& f : formats) {
        // The sample disc is cooked; the raw formats wrap the same sectors, so the three rounds
        // differ only in how they are stored.
        const bytes original = f.format == sector_format::cooked
                                   ? disc.image
                                   : wrap_raw(disc.image, f.format == sector_format::raw_mode1);
        const std::int32_t stored = stored_sector_size(f.format);
        const std::int32_t at = f.format == sector_format::raw_mode2 ? 24 : f.format == sector_format::raw_mode1 ? 16 : 0;
        disc_image image{};
        image.format = f.format;
        image.sector_count = static_cast<std::int64_t>(original.size()) / stored;
        std::FILE* file = open_bytes(original);
        // Looked up once, in the unchanged image; every case below builds its change from this
        // entry.
        const disc_lookup found = find_disc_file(file, image, "DATA/BG.PAK");
        ASSERT_TRUE(found.found) << f.what;
        const disc_file entry = found.file;
        for (const tamper_case& c : tampers) {
            SCOPED_TRACE(std::string(f.what) + ", " + c.what);
            // Built anew for each case, which also clears what the case before tampered with.
            ASSERT_FALSE(is_refused(build_rewrite(file, image, entry, data.data(), data.size(), rewrite)));
            if (c.tamper != nullptr) {
                std::uint8_t* second = rewrite.after + stored;
                std::uint8_t* record = rewrite.record_after + at + rewrite.record_offset;
                c.tamper(second, record, at);
                // Sealing both sectors again makes their codes valid, so only reading the content
                // can find the error. A cooked sector has no codes to renew.
                for (std::uint8_t* sector : {second, rewrite.record_after}) {
                    if (f.format == sector_format::raw_mode2) seal_form1_sector(sector);
                    if (f.format == sector_format::raw_mode1) seal_mode1_sector(sector);
                }
            }
            const refusal why = read_back_rewrite(file, image, "DATA/BG.PAK", rewrite, data.data(), data.size(),
                                                  buffer.data(), buffer.size());
            if (c.words == nullptr) {
                EXPECT_FALSE(is_refused(why)) << why.text;
            } else {
                EXPECT_NE(std::strstr(why.text, c.words), nullptr) << why.text;
                // The message also has to tell the user that the disc is as it was.
                EXPECT_NE(std::strstr(why.text, "nothing was written"), nullptr) << why.text;
            }
            // The data file is as it was: read without the change, the
            // file is the old one.
            EXPECT_EQ(file_bytes(file), original);
            // Looks the file up again without the change; finding the old size and bytes shows
            // that the change was laid over the reading only.
            const disc_lookup again = find_disc_file(file, image, "DATA/BG.PAK");
            ASSERT_TRUE(again.found);
            const file_read old = read_disc_file(file, image, again.file, buffer.data(), buffer.size());
            ASSERT_EQ(old.size, static_cast<std::int64_t>(disc.bg.size()));
            EXPECT_TRUE(std::equal(disc.bg.begin(), disc.bg.end(), buffer.begin()));
        }
        std::fclose(file);
    }
}

TEST(Rewrite, RoomAndItsWords) {
    // The room comes from the old size: 5,000 bytes hold 3 sectors, whatever the new file needs.
    // 6,144 bytes fill exactly 3, one more needs a fourth, and an empty file needs none.
    disc_file entry = the_file();
    EXPECT_EQ(room_for(entry, 6144).needs, 3);
    EXPECT_EQ(room_for(entry, 6145).needs, 4);
    EXPECT_EQ(room_for(entry, 0).needs, 0);
    EXPECT_EQ(room_for(entry, 1).holds, 3);
    EXPECT_FALSE(is_refused(room_refusal(room_for(entry, 6144))));
    // 42 * 2,048 is 86,016, so one byte more needs 43 sectors; the whole text is compared here,
    // numbers included.
    entry.size = 86016;  // 42 sectors
    EXPECT_STREQ(room_refusal(room_for(entry, 86017)).text,
                 "the new file needs 43 sectors, the disc holds 42 for it; files are read at fixed sectors, so none "
                 "is moved");
}

}  // namespace
