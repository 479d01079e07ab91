// The disc reader: cue sheets, raw and cooked sectors, the ISO 9660 walk,
// and images damaged on purpose (each a copy of one small disc with one
// fault), which are refused with their reason at a cost bounded by their
// size.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc/image.h"
#include "disc/iso9660.h"
#include "platform/platform.h"
#include "tools/disc_fixture.h"
#include "tools/fixtures.h"
#include "tools/process.h"

namespace {

// One disc_file as the walk handed it on, with its strings copied into std::string so that a test
// can look at it after the walk has ended. In a cooked image the entry's directory record starts
// at byte record_sector * 2048 + record_offset.
struct walked_entry {
    std::string path;
    bool is_directory;
    std::uint32_t extent;
    std::uint32_t size;
    std::uint16_t attributes;
    std::int64_t record_sector;
    std::int32_t record_offset;
    bool orders_disagree;
    bool passed_over;
    std::string why;
};

// Entries stay in the order of the walk, which some tests compare. An empty why means that the
// walk itself was not refused; single entries may still carry a reason of their own.
struct walk_outcome {
    std::string why;  // the walk's own refusal
    std::vector<walked_entry> entries;
    // Compares the path exactly, case included, and gives the first match. The pointer goes into
    // entries, so it is good only while this outcome lives and nothing more is pushed.
    const walked_entry* find(const std::string& path) const {
        for (const walked_entry& e : entries)
            if (e.path == path) return &e;
        return nullptr;
    }
};

// The callback for walk_disc: context must be the walk_outcome that open_and_walk passes beside
// it. The values below are matched to walked_entry by position, so a new member needs its value at
// the same place here.
void collect(void* context, const disc_file& file) {
    static_cast<walk_outcome*>(context)->entries.push_back(
        walked_entry{file.path, file.is_directory, file.extent, file.size, file.attributes, file.record_sector,
                     file.record_offset, file.orders_disagree, file.passed_over, file.why.text});
}

// A scratch folder holding the files of one test.
class scratch {
public:
    scratch() : folder_(make_scratch_directory()) {}
    // Paths that put returned lead nowhere after this, so a scratch has to outlive the reads of
    // its files.
    ~scratch() { remove_tree(folder_); }
    std::string put(const std::string& name, const bytes& content) const {
        const std::string path = folder_ + "/" + name;
        write_file(path, content);
        return path;
    }
    // The characters become bytes one for one, so a cue sheet's CR LF or LF line ends reach put as
    // the test spells them.
    std::string put_text(const std::string& name, const std::string& text) const {
        return put(name, bytes(text.begin(), text.end()));
    }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

// The image at `path` opened and walked.
struct opened_disc {
    // Check this one's why first: when the open is refused, walk stays empty, its why included,
    // and looks like the walk of a disc without files.
    image_open opened;
    walk_outcome walk;
};

opened_disc open_and_walk(const std::string& path) {
    opened_disc disc{open_disc_image(path.c_str()), {}};
    if (is_refused(disc.opened.why)) return disc;
    // The file to read is data_path, not path: for a cue sheet the sectors are in the file that
    // the sheet names.
    std::FILE* file = std::fopen(disc.opened.image.data_path, "rb");
    EXPECT_NE(file, nullptr);
    // collect fills disc.walk.entries while walk_disc runs; the walk's own refusal is stored
    // beside them once it returns, so entries found before a refusal are kept.
    disc.walk.why = walk_disc(file, disc.opened.image, collect, &disc.walk).text;
    std::fclose(file);
    return disc;
}

// The last byte is widened before its shift because b[at + 3] would be promoted to int, where a
// value of 0x80 or more shifted by 24 does not fit. The caller keeps at + 3 inside b.
std::uint32_t get_le(const bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// High byte first: 00 00 13 88 is 0x1388, or 5000.
std::uint32_t get_be(const bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

// Reads the file `path` of the image at `image_path` whole.
file_read read_named(const std::string& image_path, const char* path, std::vector<std::uint8_t>& buffer) {
    // The image is opened anew for each read, so a caller needs nothing but the path of the image
    // or its cue sheet.
    const image_open opened = open_disc_image(image_path.c_str());
    EXPECT_FALSE(is_refused(opened.why)) << opened.why.text;
    std::FILE* file = std::fopen(opened.image.data_path, "rb");
    const disc_lookup found = find_disc_file(file, opened.image, path);
    EXPECT_TRUE(found.found) << path;
    // The buffer's size is the limit: a longer file comes back with size -1 and a reason. Tests
    // reuse one buffer for several files, so they compare just the bytes of the file at hand.
    const file_read read = read_disc_file(file, opened.image, found.file, buffer.data(), buffer.size());
    std::fclose(file);
    return read;
}

TEST(DiscReader, WalksTheFoldersAndLocatesEachRecord) {
    const sample_disc disc = make_sample_disc();
    const scratch dir;
    const opened_disc walked = open_and_walk(dir.put("GAME.ISO", disc.image));
    ASSERT_EQ(walked.walk.why, "");
    std::vector<std::string> paths;
    for (const walked_entry& e : walked.walk.entries) paths.push_back(e.path);
    // The order is part of the check: a folder comes before what it holds, and its contents come
    // before its next neighbour, so TOP.BIN follows all of DATA.
    EXPECT_EQ(paths, (std::vector<std::string>{"DATA", "DATA/BG.PAK", "DATA/SUB", "DATA/SUB/A.TIM", "TOP.BIN"}));
    const walked_entry* bg = walked.walk.find("DATA/BG.PAK");
    ASSERT_NE(bg, nullptr);
    EXPECT_EQ(bg->extent, disc.bg_extent);
    EXPECT_EQ(bg->size, disc.bg.size());
    EXPECT_EQ(bg->attributes, 0x0911);
    // The record is where the builder put it, and its size fields are
    // where a writer changes them.
    EXPECT_EQ(bg->record_sector, disc.data.sector);
    EXPECT_EQ(bg->record_offset, disc.data.offsets[0]);
    // The image is cooked, so sectors lie 2048 bytes apart with nothing between them and this is a
    // plain byte position in the file.
    const std::size_t record = static_cast<std::size_t>(bg->record_sector) * 2048 + bg->record_offset;
    // ISO 9660 stores the size twice in a directory record, little-endian at bytes 10 to 13 and
    // big-endian at 14 to 17.
    EXPECT_EQ(get_le(disc.image, record + 10), disc.bg.size());
    EXPECT_EQ(get_be(disc.image, record + 14), disc.bg.size());
    const walked_entry* a = walked.walk.find("DATA/SUB/A.TIM");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->record_sector, disc.sub.sector);
    EXPECT_EQ(a->record_offset, disc.sub.offsets[0]);
    EXPECT_EQ(a->attributes, 0);  // no XA record
}

// Records that fill a folder's first sector go on in its second one: the
// location of each stays exact.
TEST(DiscReader, RecordsOfAFolderOfTwoSectors) {
    bytes image = make_cooked_iso(40);
    std::vector<iso_record> records;
    // A record takes at least 33 fixed bytes and the 12 of its name, so 60 of them need 2700 bytes
    // or more and cannot fit in one sector of 2048.
    for (int k = 0; k < 60; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "FILE%02d.BIN;1", k);
        // The size is the record's number, which lets the checks below tell the records apart; the
        // files share sector 30.
        records.push_back(iso_record{name, false, 30, static_cast<std::uint32_t>(k), true, 0x0911});
    }
    put_folder(image, fixture_root_sector, fixture_root_sector, records);
    // The root's record says two sectors.
    image[16 * 2048 + 156 + 10] = 0x00;
    // The root's record sits at byte 156 of the volume descriptor in sector 16. Its size becomes
    // 4096, or 0x1000: bytes 10 and 11 are 00 10 in the little-endian half, bytes 16 and 17 are 10
    // 00 in the big-endian one. Both halves change so that they still agree.
    image[16 * 2048 + 156 + 11] = 0x10;
    image[16 * 2048 + 156 + 16] = 0x10;
    image[16 * 2048 + 156 + 17] = 0x00;
    const scratch dir;
    const opened_disc walked = open_and_walk(dir.put("TWO.ISO", image));
    ASSERT_EQ(walked.walk.why, "");
    ASSERT_EQ(walked.walk.entries.size(), records.size());
    bool second_sector = false;
    for (std::size_t k = 0; k < records.size(); ++k) {
        const walked_entry& e = walked.walk.entries[k];
        // The reported location is followed back into the image, so a wrong sector or offset shows
        // up as another record's size or name.
        const std::size_t at = static_cast<std::size_t>(e.record_sector) * 2048 + e.record_offset;
        EXPECT_EQ(get_le(image, at + 10), k) << e.path;
        // The name starts at byte 33 of the record and its first digit is the fifth character: for
        // k = 37, FILE37.BIN has a 3 there.
        EXPECT_EQ(image[at + 33 + 4], '0' + k / 10) << e.path;
        second_sector = second_sector || e.record_sector == fixture_root_sector + 1;
    }
    // Without this the test could pass with records that did not reach the second sector.
    EXPECT_TRUE(second_sector);
}

// The same disc as an .iso, raw Mode 2 and raw Mode 1 behind a cue sheet,
// and a .bin alone: every file reads back as it was put.
TEST(DiscReader, ReadsFilesFromEveryKindOfImage) {
    const sample_disc disc = make_sample_disc();
    const scratch dir;
    struct image_case {
        const char* name;
        std::string path;
        sector_format format;
    };
    // In the rows with a comma expression, the .BIN is written first and its path dropped; the
    // value kept is the cue sheet's path. The whole table is built before the loop opens anything,
    // so later rows can name GAME.ISO and M2.BIN from earlier ones.
    const std::vector<image_case> cases = {
        {"iso", dir.put("GAME.ISO", disc.image), sector_format::cooked},
        {"mode2 cue", (dir.put("M2.BIN", wrap_raw(disc.image, false)),
                       dir.put_text("M2.CUE", "FILE \"M2.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n")),
         sector_format::raw_mode2},
        {"mode1 cue", (dir.put("M1.BIN", wrap_raw(disc.image, true)),
                       dir.put_text("M1.CUE", "FILE M1.BIN BINARY\r\nTRACK 1 MODE1/2352\r\nINDEX 01 00:00:00\r\n")),
         sector_format::raw_mode1},
        {"cooked cue", dir.put_text("C.CUE", "FILE \"GAME.ISO\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n"),
         sector_format::cooked},
        {"bin alone", dir.folder() + "/M2.BIN", sector_format::raw_mode2},
    };
    for (const image_case& c : cases) {
        SCOPED_TRACE(c.name);
        const image_open opened = open_disc_image(c.path.c_str());
        ASSERT_FALSE(is_refused(opened.why)) << opened.why.text;
        EXPECT_EQ(opened.image.format, c.format);
        // Sectors are counted in the image's own format: 30 are 61440 bytes cooked and 70560 bytes
        // raw.
        EXPECT_EQ(opened.image.sector_count, 30);
        std::vector<std::uint8_t> buffer(8192);
        // The second path has a leading slash, small letters and a version number, and must still
        // find DATA/SUB/A.TIM.
        const struct {
            const char* path;
            const bytes* content;
        } files[] = {{"DATA/BG.PAK", &disc.bg}, {"/data/sub/a.tim;1", &disc.a}, {"TOP.BIN", &disc.top}};
        for (const auto& f : files) {
            const file_read read = read_named(c.path, f.path, buffer);
            // The size is asserted first, since the comparison below looks at as many bytes as the
            // content has and would not notice a longer read.
            ASSERT_EQ(read.size, static_cast<std::int64_t>(f.content->size())) << f.path << ": " << read.why.text;
            EXPECT_TRUE(std::equal(f.content->begin(), f.content->end(), buffer.begin())) << f.path;
        }
    }
}

// A track that starts after a pregap in its file: INDEX 01 gives where.
TEST(DiscReader, TrackStartsAtItsIndex) {
    const sample_disc disc = make_sample_disc();
    const scratch dir;
    // A second is 75 sectors, so the index 00:02:00 below means 150 sectors. The 0xEE filling has
    // no sync pattern, so a reader that began at the file's first byte would find no raw sector.
    bytes raw(2352 * 150, 0xEE);  // two seconds of something else before the track
    const bytes track = wrap_raw(disc.image, false);
    raw.insert(raw.end(), track.begin(), track.end());
    dir.put("GAP.BIN", raw);
    const std::string cue = dir.put_text(
        "GAP.CUE", "REM a comment\nFILE \"GAP.BIN\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n"
                   "    INDEX 01 00:02:00\n");
    const image_open opened = open_disc_image(cue.c_str());
    ASSERT_FALSE(is_refused(opened.why)) << opened.why.text;
    // The offset is in bytes of the data file: 150 sectors of 2352 bytes are 352800.
    EXPECT_EQ(opened.image.track_offset, 150u * 2352);
    std::vector<std::uint8_t> buffer(8192);
    // Extents on the disc count from the start of the track, so this read succeeds only if the
    // track's offset is added to them.
    const file_read read = read_named(cue, "DATA/BG.PAK", buffer);
    ASSERT_EQ(read.size, static_cast<std::int64_t>(disc.bg.size()));
    EXPECT_TRUE(std::equal(disc.bg.begin(), disc.bg.end(), buffer.begin()));
}

TEST(DiscReader, CueSheets) {
    // A row whose file_name is nullptr expects a refusal; its format and start are then not looked
    // at and just fill their places.
    struct cue_case {
        const char* text;
        const char* file_name;  // expected, or nullptr when refused
        sector_format format;
        std::int64_t start;
        const char* why;  // a part of the refusal
    };
    // The start is counted in sectors: 01:02:03 is 62 seconds and 3 frames, 62 * 75 + 3 = 4653.
    // Seconds stop at 59, so 00:60:00 is refused, not read as one minute. Keywords match in either
    // case, and a directory in the FILE name is dropped whether it is written with / or \.
    const cue_case cases[] = {
        {"FILE \"a b.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "a b.bin", sector_format::raw_mode2, 0,
         ""},
        // An audio track first: the first data track is read.
        {"FILE x.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE y.bin BINARY\nTRACK 02 MODE1/2352\n"
         "INDEX 00 00:00:00\nINDEX 01 01:02:03\n",
         "y.bin", sector_format::raw_mode1, (62 * 75) + 3, ""},
        // A path from the ripper's system: the name alone, beside the cue.
        {"FILE \"C:\\rips\\GAME.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", "GAME.BIN",
         sector_format::raw_mode2, 0, ""},
        {"FILE \"../../etc/passwd\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n", "passwd", sector_format::cooked,
         0, ""},
        {"file \"g.iso\" binary\ntrack 01 mode1/2048\nindex 01 00:00:00\n", "g.iso", sector_format::cooked, 0, ""},
        {"FILE \"..\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", nullptr, sector_format::cooked, 0,
         "is no file name"},
        {"FILE \"dir/\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", nullptr, sector_format::cooked, 0,
         "is no file name"},
        {"FILE x.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n", nullptr, sector_format::cooked, 0,
         "MODE2/2336, which is not read"},
        {"FILE x.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", nullptr, sector_format::cooked, 0,
         "no data track"},
        {"FILE x.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 00 00:00:00\n", nullptr, sector_format::cooked, 0,
         "no INDEX 01"},
        {"FILE x.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:60:00\n", nullptr, sector_format::cooked, 0,
         "no mm:ss:ff"},
        {"TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", nullptr, sector_format::cooked, 0, "no FILE"},
        {"FILE x.wav WAVE\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", nullptr, sector_format::cooked, 0,
         "not BINARY"},
        {"", nullptr, sector_format::cooked, 0, "no data track"},
    };
    for (const cue_case& c : cases) {
        SCOPED_TRACE(c.text);
        // strlen leaves the closing zero out of the span, so the last row hands over a span of no
        // bytes.
        const cue_track track =
            parse_cue(byte_span{reinterpret_cast<const std::uint8_t*>(c.text), std::strlen(c.text)});
        if (c.file_name == nullptr) {
            EXPECT_NE(std::string(track.why.text).find(c.why), std::string::npos) << track.why.text;
            continue;
        }
        ASSERT_FALSE(is_refused(track.why)) << track.why.text;
        EXPECT_STREQ(track.file_name, c.file_name);
        EXPECT_EQ(track.format, c.format);
        EXPECT_EQ(track.start_sector, c.start);
    }
}

// The damaged-image table: a copy of the sample disc with one fault each.
// A fault of one entry refuses that entry (with its reason) and leaves the
// others; a fault of the volume refuses the walk.
TEST(DiscReader, DamagedImages) {
    // A row with a walk_why checks the walk's refusal alone. Otherwise entry names what is
    // refused; a path ending in a slash, or the empty one for the root, stands for a folder whose
    // list of records is broken, because the damaged record gives no name to go by.
    struct damage_case {
        const char* name;
        std::function<void(sample_disc&)> damage;
        const char* walk_why;   // part of the walk's refusal, or "" for none
        const char* entry;      // the entry refused, or nullptr
        const char* entry_why;  // part of its reason
    };
    // Gives the start of the folder's record number k, in the order they were put: data 0 is
    // BG.PAK and data 1 is SUB, root 0 is DATA and root 1 is TOP.BIN. The pointer goes into
    // d.image and is lost if that is resized.
    auto record_at = [](sample_disc& d, const iso_folder& folder, std::size_t k) {
        return d.image.data() + folder.sector * 2048 + folder.offsets[k];
    };
    // Writes the little-endian half and its mirror: 29 becomes 1D 00 00 00 00 00 00 1D. With both
    // halves changed, the fault under test is the value and not a disagreement of the byte orders.
    auto set_both = [](std::uint8_t* at, std::uint32_t value) {
        for (int k = 0; k < 4; ++k) {
            at[k] = static_cast<std::uint8_t>(value >> (8 * k));
            at[7 - k] = static_cast<std::uint8_t>(value >> (8 * k));
        }
    };
    // Offsets in a record: 2 is the extent, 10 the size, 25 the flags, 26 the interleave unit and
    // 32 the name's length. BG.PAK's 5000 bytes need three sectors, so from 29 they would reach 31
    // in an image that ends with 29. A size of 0xFFFFFFFF also tests the rounding up to sectors,
    // where 32-bit sums would wrap. Byte 129 of the descriptor turns the block size 0x0800 into
    // 0x0200, or 512. A cut at 25 * 2048 + 5 leaves 25 whole sectors, so TOP.BIN in sector 25 is
    // lost.
    const std::vector<damage_case> cases = {
        {"a folder that is its parent again",
         [&](sample_disc& d) { set_both(record_at(d, d.data, 1) + 2, fixture_root_sector); }, "", "DATA/SUB",
         "a loop"},
        {"a folder that is itself", [&](sample_disc& d) { set_both(record_at(d, d.data, 1) + 2, d.data.sector); }, "",
         "DATA/SUB", "a loop"},
        {"a file past the end", [&](sample_disc& d) { set_both(record_at(d, d.data, 0) + 2, 29); }, "", "DATA/BG.PAK",
         "run past the image's end"},
        {"a size near 4 GiB", [&](sample_disc& d) { set_both(record_at(d, d.data, 0) + 10, 0xFFFFFFFFu); }, "",
         "DATA/BG.PAK", "run past the image's end"},
        {"a file over 4 GiB in several extents", [&](sample_disc& d) { record_at(d, d.data, 0)[25] |= 0x80; }, "",
         "DATA/BG.PAK", "several extents"},
        {"a folder past the end", [&](sample_disc& d) { set_both(record_at(d, d.root, 0) + 2, 4000000000u); }, "",
         "DATA", "run past the image's end"},
        {"no volume descriptor", [](sample_disc& d) { d.image[16 * 2048 + 1] = 'X'; }, "no ISO 9660 primary volume",
         nullptr, ""},
        {"blocks of another size", [](sample_disc& d) { d.image[16 * 2048 + 129] = 0x02; }, "blocks are of 512 bytes",
         nullptr, ""},
        {"a root past the end", [&](sample_disc& d) { set_both(d.image.data() + 16 * 2048 + 156 + 2, 31); },
         "root folder's sectors", nullptr, ""},
        {"truncated inside a file", [](sample_disc& d) { d.image.resize(25 * 2048 + 5); }, "", "TOP.BIN",
         "its sectors 25 to 25 run past the image's end (25 sectors)"},
        {"a record shorter than its name", [&](sample_disc& d) { record_at(d, d.data, 0)[32] = 200; }, "", "DATA/",
         "damaged directory record"},
        {"a record shorter than the least", [&](sample_disc& d) { record_at(d, d.sub, 0)[0] = 20; }, "", "DATA/SUB/",
         "damaged directory record"},
        {"a record of length 1", [&](sample_disc& d) { record_at(d, d.root, 1)[0] = 1; }, "", "",
         "damaged directory record"},
        {"a Form 2 file", [&](sample_disc& d) { record_at(d, d.data, 0)[33 + 8 + 1 + 4] = 0x15; }, "", "DATA/BG.PAK",
         "Form 2"},
        {"an interleaved file", [&](sample_disc& d) { record_at(d, d.data, 0)[26] = 1; }, "", "DATA/BG.PAK",
         "interleaved"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new disc for each row, so that faults do not add up.
        sample_disc disc = make_sample_disc();
        c.damage(disc);
        const scratch dir;
        const opened_disc walked = open_and_walk(dir.put("D.ISO", disc.image));
        // Damage to the volume or its folders does not stop the open; it is the walk that finds
        // it.
        ASSERT_FALSE(is_refused(walked.opened.why)) << walked.opened.why.text;
        if (c.walk_why[0] != 0) {
            EXPECT_NE(walked.walk.why.find(c.walk_why), std::string::npos) << walked.walk.why;
            continue;
        }
        // A fault of one entry must not show up as a refusal of the whole walk.
        EXPECT_EQ(walked.walk.why, "");
        const walked_entry* refused = walked.walk.find(c.entry);
        ASSERT_NE(refused, nullptr);
        EXPECT_NE(refused->why.find(c.entry_why), std::string::npos) << refused->why;
        // Streams are passed over by design; the rest are faults.
        const std::string reason = c.entry_why;
        // reason is a std::string so that == compares the text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(refused->passed_over, reason == "Form 2" || reason == "interleaved");
        // The rest of the disc is read as before.
        const walked_entry* top = walked.walk.find("TOP.BIN");
        // Two kinds of row are left out: in the one with length 1 the damaged record is TOP.BIN's
        // own, so there may be no such entry, and where TOP.BIN is the entry refused it has a
        // reason.
        if (std::string(c.name) != "a record of length 1" && std::string(c.entry) != "TOP.BIN") {
            ASSERT_NE(top, nullptr);
            EXPECT_EQ(top->why, "");
        }
        // Everything refused is handed on once, and a refused folder not entered.
        for (const walked_entry& e : walked.walk.entries) {
            if (e.path != c.entry && e.path != "DATA/SUB/A.TIM") {
                EXPECT_EQ(e.why, "") << e.path;
            }
        }
    }
}

// Folders reached over and over (every record of a folder pointing at the
// same next folder, three levels deep: 60^3 visits unbounded) cost no more
// directory sectors than the image holds.
TEST(DiscReader, FoldersReachedOverAndOverCostNoMoreThanTheImage) {
    // Sectors 0 to 23, so the file target 23 used below is the last one and still inside the
    // image.
    bytes image = make_cooked_iso(24);
    // Gives 50 records with different names and one target. Folders get a size of one sector,
    // files a single byte.
    auto many = [](std::uint32_t target, bool directory) {
        std::vector<iso_record> records;
        for (int k = 0; k < 50; ++k) {
            char name[16];
            std::snprintf(name, sizeof name, directory ? "D%02d" : "F%02d.BIN;1", k);
            records.push_back(iso_record{name, directory, target, directory ? 2048u : 1u, false, 0});
        }
        return records;
    };
    // The chain runs from the root in 18 through 19 and 20 to 21, whose files lie in 23. No folder
    // is its own ancestor, so a check for loops does not stop this; without a bound, sector 21
    // would be read 50 * 50 * 50 = 125000 times.
    put_folder(image, 18, 18, many(19, true));
    put_folder(image, 19, 18, many(20, true));
    put_folder(image, 20, 19, many(21, true));
    put_folder(image, 21, 20, many(23, false));
    const scratch dir;
    const opened_disc walked = open_and_walk(dir.put("MANY.ISO", image));
    // The bound belongs to the walk as a whole, so the refusal is in the walk's why and not in an
    // entry's.
    EXPECT_NE(walked.walk.why.find("more sectors than the image holds"), std::string::npos) << walked.walk.why;
    // At most one folder sector read for each of the image's 24 sectors,
    // each handing on at most its 50 records.
    EXPECT_LE(walked.walk.entries.size(), 24u * 50u);
}

TEST(DiscReader, NamesAreFileNamesOnly) {
    struct name_case {
        // A std::string and not a pointer, because one name holds a zero byte in its middle.
        std::string record_name;
        const char* shown;  // the path as walked
        const char* why;    // part of its refusal; "" for a good name
    };
    // The version is cut at the semicolon, then one closing point: "..;1" becomes "..", then ".",
    // and ".;1" becomes empty. "END. " ends in a space, so its point stays. Separators and control
    // characters are shown as ?, while a colon or a star stays as it is. COM1 is a device even
    // with an extension; COM0 and COM10 are ordinary names. The length 5 in the zero-byte row
    // keeps the string from ending at that byte.
    const std::vector<name_case> cases = {
        {"BG.PAK;1", "BG.PAK", ""},
        {"README.;1", "README", ""},
        {"CONSOLE.BIN;1", "CONSOLE.BIN", ""},
        {"COM0;1", "COM0", ""},
        {"COM10.X;1", "COM10.X", ""},
        {"..;1", ".", "is no file name"},  // the point that ends a name cut first
        {".;1", "", "empty name"},
        {"A/B;1", "A?B", "separator"},
        {"..\\..\\X;1", "..?..?X", "separator"},
        {"C:X;1", "C:X", "colon"},
        {"CON;1", "CON", "Windows device"},
        {"nul.txt;1", "nul.txt", "Windows device"},
        {"COM1.BIN;1", "COM1.BIN", "Windows device"},
        {"LPT9;1", "LPT9", "Windows device"},
        {"AUX.;1", "AUX", "Windows device"},
        {std::string("A\nB;1"), "A?B", "control character"},
        {std::string("A\0B;1", 5), "A?B", "control character"},
        {"X?.TIM;1", "X?.TIM", "keeps out"},
        {"X*.TIM;1", "X*.TIM", "keeps out"},
        {"END. ;1", "END. ", "ends in a point or a space"},
        {";1", "", "empty name"},
    };
    bytes image = make_cooked_iso(24);
    std::vector<iso_record> records;
    // The files share a valid extent and size, so a refusal can come from the name alone.
    for (const name_case& c : cases) records.push_back(iso_record{c.record_name, false, 20, 4, false, 0});
    put_folder(image, 18, 18, records);
    const scratch dir;
    const opened_disc walked = open_and_walk(dir.put("NAMES.ISO", image));
    ASSERT_EQ(walked.walk.why, "");
    // A bad name still yields an entry, which is what lets the loop pair entries and rows by
    // index.
    ASSERT_EQ(walked.walk.entries.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const walked_entry& e = walked.walk.entries[k];
        SCOPED_TRACE(cases[k].shown);
        EXPECT_EQ(e.path, cases[k].shown);
        if (cases[k].why[0] == 0)
            EXPECT_EQ(e.why, "");
        else
            EXPECT_NE(e.why.find(cases[k].why), std::string::npos) << e.why;
        // A bad name counts as a fault, unlike the streams that are passed over by design.
        EXPECT_FALSE(e.passed_over);
    }
}

// A folder with a bad name is listed, refused and not entered.
TEST(DiscReader, AFolderWithABadNameIsNotEntered) {
    bytes image = make_cooked_iso(24);
    // ISO 9660 writes a folder's links to itself and its parent as the single bytes 0 and 1, so a
    // record named with two points is an ordinary entry with a bad name.
    put_folder(image, 18, 18, {{"..", true, 19, 2048, false, 0}, {"OK.BIN;1", false, 21, 4, false, 0}});
    // The folder behind the bad name is sound, so entering it would add INSIDE.BIN as a third
    // entry.
    put_folder(image, 19, 18, {{"INSIDE.BIN;1", false, 21, 4, false, 0}});
    const scratch dir;
    const opened_disc walked = open_and_walk(dir.put("BADDIR.ISO", image));
    ASSERT_EQ(walked.walk.why, "");
    ASSERT_EQ(walked.walk.entries.size(), 2u);
    EXPECT_NE(walked.walk.entries[0].why.find("no file name"), std::string::npos);
    EXPECT_EQ(walked.walk.entries[1].path, "OK.BIN");
}

// The two byte orders disagreeing: the little-endian fields are read, and
// the entry says so.
TEST(DiscReader, ByteOrdersThatDisagree) {
    sample_disc disc = make_sample_disc();
    std::uint8_t* record = disc.image.data() + disc.data.sector * 2048 + disc.data.offsets[0];
    // The big-endian half now says 0x1389, or 5001, while the little-endian one keeps 5000.
    record[17] ^= 0x01;  // the big-endian size's last byte
    const scratch dir;
    const std::string path = dir.put("BE.ISO", disc.image);
    const opened_disc walked = open_and_walk(path);
    const walked_entry* bg = walked.walk.find("DATA/BG.PAK");
    ASSERT_NE(bg, nullptr);
    EXPECT_TRUE(bg->orders_disagree);
    EXPECT_EQ(bg->size, disc.bg.size());
    // The mark belongs to the one entry whose record disagrees, not to the disc.
    EXPECT_FALSE(walked.walk.find("TOP.BIN")->orders_disagree);
}

TEST(DiscReader, RawSectors) {
    const sample_disc disc = make_sample_disc();
    const scratch dir;
    // BG.PAK's middle sector made Form 2: its read is refused at that sector.
    dir.put("F2.BIN", wrap_raw(disc.image, false, {disc.bg_extent + 1}));
    // Larger than the files read here, so the refusals below come from the sectors and not from
    // the buffer's size.
    std::vector<std::uint8_t> buffer(8192);
    const file_read form2 = read_named(dir.folder() + "/F2.BIN", "DATA/BG.PAK", buffer);
    // The first sector of BG.PAK is still good, but the file is refused as a whole and no partial
    // size is given.
    EXPECT_EQ(form2.size, -1);
    EXPECT_NE(std::string(form2.why.text).find("sector 22 is a Form 2 sector"), std::string::npos) << form2.why.text;

    // A sector without its sync pattern, one of another mode.
    bytes raw = wrap_raw(disc.image, false);
    // Byte 5 lies in the sync pattern, the first 12 bytes of a raw sector, and byte 15 is its
    // mode. Both sectors hold file data, so the image still opens and its folders can be searched;
    // the faults appear when the files are read.
    raw[static_cast<std::size_t>(disc.top_extent) * 2352 + 5] = 0;
    raw[static_cast<std::size_t>(disc.a_extent) * 2352 + 15] = 1;
    dir.put("BAD.BIN", raw);
    const file_read no_sync = read_named(dir.folder() + "/BAD.BIN", "TOP.BIN", buffer);
    EXPECT_NE(std::string(no_sync.why.text).find("no sync pattern"), std::string::npos) << no_sync.why.text;
    const file_read mode = read_named(dir.folder() + "/BAD.BIN", "DATA/SUB/A.TIM", buffer);
    EXPECT_NE(std::string(mode.why.text).find("not of the track's mode"), std::string::npos) << mode.why.text;

    // One raw sector, whole.
    const image_open opened = open_disc_image((dir.folder() + "/BAD.BIN").c_str());
    std::FILE* file = std::fopen(opened.image.data_path, "rb");
    std::uint8_t sector[2352];
    // The result is the full 2352 bytes, sync pattern and header included, so it is compared with
    // the image's own bytes.
    EXPECT_EQ(read_raw_sector(file, opened.image, 16, sector), sector_status::ok);
    EXPECT_TRUE(std::equal(sector, sector + 2352, raw.begin() + 16 * 2352));
    // Sectors count from 0, so in an image of 30 the number 30 is the first one past the end.
    EXPECT_EQ(read_raw_sector(file, opened.image, 30, sector), sector_status::past_end);
    EXPECT_EQ(read_raw_sector(file, opened.image, disc.top_extent, sector), sector_status::bad_sync);
    std::fclose(file);
}

TEST(DiscReader, ImagesThatAreRefusedWhenOpened) {
    const sample_disc disc = make_sample_disc();
    const scratch dir;
    bytes bad_mode = wrap_raw(disc.image, false);
    // Byte 15 of the first sector, which is where the open looks for the mode.
    bad_mode[15] = 3;
    // Sectors 0 to 15, so the image ends just before the volume descriptor in sector 16.
    bytes short_image(disc.image.begin(), disc.image.begin() + 16 * 2048);
    // Several cue sheets in the table name this file, so it has to be there before the loop opens
    // them.
    dir.put("GAME.BIN", wrap_raw(disc.image, false));
    struct open_case {
        const char* name;
        std::string path;
        const char* why;
    };
    // An empty why marks a sheet that must open. The directory in ../GAME.BIN is dropped, which
    // leaves the GAME.BIN beside the sheet. INDEX 01 10:00:00 is sector 10 * 60 * 75 = 45000, far
    // past the file's 30. COOKED.BIN holds cooked sectors, but a .bin alone is taken for raw, so
    // its lack of a sync pattern is what refuses it.
    const std::vector<open_case> cases = {
        {"a cue naming a missing file", dir.put_text("MISSING.CUE", "FILE \"NONE.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"),
         "names NONE.BIN, which cannot be opened beside it"},
        {"a cue naming a file elsewhere", dir.put_text("AWAY.CUE", "FILE \"../GAME.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"),
         ""},
        {"a cue spelling its file in another case", dir.put_text("CASE.CUE", "FILE \"game.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"),
         ""},
        {"a cue naming a folder", (std::filesystem::create_directory(dir.folder() + "/SUBDIR"), dir.put_text("FOLDER.CUE", "FILE \"SUBDIR\" BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\n")),
         "cannot be opened beside it"},
        {"a track past its file", dir.put_text("LATE.CUE", "FILE \"GAME.BIN\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 10:00:00\n"),
         "past the end of its file"},
        {"a cue whose mode is not the file's", dir.put_text("WRONG.CUE", "FILE \"GAME.BIN\" BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n"),
         "the cue sheet says MODE1/2352, but the track's first sector is MODE2/2352"},
        {"a mode byte of 3", dir.put("MODE3.BIN", bad_mode), "neither 1 nor 2"},
        {"a .bin without sync", dir.put("COOKED.BIN", disc.image), "no sync pattern"},
        {"too short for a disc", dir.put("SHORT.ISO", short_image), "too few for a disc"},
        {"a missing image", dir.folder() + "/NONE.ISO", "cannot be opened"},
    };
    for (const open_case& c : cases) {
        SCOPED_TRACE(c.name);
        const image_open opened = open_disc_image(c.path.c_str());
        if (c.why[0] == 0) {
            // Looked up beside the cue sheet (GAME.BIN there, not above
            // it), and in another case where the folder spells it so.
            ASSERT_FALSE(is_refused(opened.why)) << opened.why.text;
            // The files are compared and not their paths, which may be spelled differently and
            // still lead to the same file.
            EXPECT_TRUE(same_file(opened.image.data_path, (dir.folder() + "/GAME.BIN").c_str()))
                << opened.image.data_path;
            continue;
        }
        EXPECT_NE(std::string(opened.why.text).find(c.why), std::string::npos) << opened.why.text;
    }
}

// A file larger than the buffer is refused in the words a loose file of
// that size gets.
TEST(DiscReader, AFileOverTheBufferIsRefusedAsALooseOne) {
    const sample_disc disc = make_sample_disc();
    const scratch dir;
    const std::string path = dir.put("GAME.ISO", disc.image);
    // Less than the 5000 bytes of BG.PAK, so both reads below have to be refused.
    std::vector<std::uint8_t> small(4096);
    const file_read disc_read = read_named(path, "DATA/BG.PAK", small);
    const std::string loose = dir.put("BG.PAK", disc.bg);
    const file_read loose_read = read_whole_file(loose.c_str(), small.data(), small.size());
    EXPECT_EQ(disc_read.size, -1);
    EXPECT_STREQ(disc_read.why.text, loose_read.why.text);
    // The comparison above would also pass if both readers changed their words together; this one
    // fixes the text itself.
    EXPECT_STREQ(disc_read.why.text, "file is 5000 bytes, over 4096");
}

}  // namespace
