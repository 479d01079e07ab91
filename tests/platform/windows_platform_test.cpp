// The Windows platform layer: the file search, the open-file dialog's
// settings, the executable's path and the upper-casing of patterns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "common/shared.h"
#include "platform/platform.h"
#include "platform/windows/windows_platform.h"
#include "tools/process.h"

namespace fs = std::filesystem;

namespace {

// --- Upper-casing ---------------------------------------------------------

struct upper_case_case {
    const char* what;
    // Passed in explicitly, so these cases give the same result whatever code page the system
    // itself runs under.
    unsigned code_page;
    const char* pattern;
    const char* searched;
};

// 0x83 0x63 is "ツ" in Shift_JIS; its second byte is 'c'. Read as single
// bytes (code page 1252) it is "ƒc", and the 'c' is a letter.
const upper_case_case upper_case_cases[] = {
    {"whole pattern, directory part included", 932, "data\\sub/bg*.tim", "DATA\\SUB/BG*.TIM"},
    {"drive letter", 932, "z:x?.pak", "Z:X?.PAK"},
    {"second byte in a to z left alone", 932, "\x83\x63z.tim", "\x83\x63Z.TIM"},
    {"same bytes as single bytes", 1252, "\x83\x63z.tim", "\x83\x43Z.TIM"},
    {"only one byte after a lead byte", 932, "\x82\xa0z", "\x82\xa0Z"},
    {"second byte that looks like a lead byte", 932, "\x83\x83z", "\x83\x83Z"},
    {"half-width katakana is one byte", 932, "\xb1z", "\xb1Z"},
    {"other bytes unchanged", 932, "@[`{~_0", "@[`{~_0"},
    {"empty", 932, "", ""},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// upper_case_case. Without it a failing case would be printed as raw bytes instead of its
// description.
void PrintTo(const upper_case_case& c, std::ostream* os) { *os << c.what; }

class UpperCaseInCodePage : public testing::TestWithParam<upper_case_case> {};

// The bytes must be walked from the start, since a byte's role depends on the one before it. In 83
// 83 7A under 932 the first 83 takes the second as its other half, so the 7A stands alone and
// becomes 5A. Taking the second 83 for a lead byte would leave the z small.
TEST_P(UpperCaseInCodePage, LeavesSecondBytesAlone) {
    const upper_case_case& c = GetParam();
    // The conversion works in place, so the literal is copied first; a new pattern has to fit in
    // 64 bytes with its zero.
    char buffer[64];
    std::strcpy(buffer, c.pattern);
    upper_case_in_code_page(buffer, c.code_page);
    EXPECT_STREQ(buffer, c.searched);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpperCaseInCodePage, testing::ValuesIn(upper_case_cases));

TEST(UpperCasePattern, FollowsTheAnsiCodePage) {
    char buffer[] = "dir\\\x83\x63.tim";
    upper_case_pattern(buffer);
    // Under a Japanese system the 'c' is half of "ツ"; elsewhere a letter.
    EXPECT_STREQ(buffer, GetACP() == 932 ? "DIR\\\x83\x63.TIM" : "DIR\\\x83\x43.TIM");
}

// --- The open-file dialog's settings ----------------------------------------

TEST(OpenFileRecord, SetsTheListedMembersOnly) {
    char path[300] = "left over";
    OPENFILENAMEA record;
    std::memset(&record, 0x5a, sizeof record);  // whatever was there before
    fill_open_file_record(&record, path, sizeof path);

    // "ミルトアの画像ファイル" in Shift_JIS, "*.*", and the empty string
    // that ends the list.
    const char filter[] =
        "\x83\x7e\x83\x8b\x83\x67\x83\x41\x82\xcc\x89\xe6\x91\x9c\x83\x74\x83\x40\x83\x43\x83\x8b"
        "\0*.*\0";
    // Asserted, not expected: the comparison below reads through this pointer.
    ASSERT_NE(record.lpstrFilter, nullptr);
    // The size counts the literal's implicit zero, so the comparison runs past the zeros between
    // the strings and covers the two that end the list. A string comparison would stop after the
    // description.
    EXPECT_EQ(std::memcmp(record.lpstrFilter, filter, sizeof filter), 0);

    OPENFILENAMEA expected;
    // Cleared with memset, not an initializer, so that padding bytes are zero too; the comparison
    // of whole records at the end depends on it.
    std::memset(&expected, 0, sizeof expected);
    expected.lStructSize = sizeof(OPENFILENAMEA);
    expected.lpstrFilter = record.lpstrFilter;  // its bytes checked above
    expected.nFilterIndex = 1;
    expected.lpstrFile = path;
    expected.nMaxFile = 300;
    // 0x800 is OFN_PATHMUSTEXIST and 0x4 is OFN_HIDEREADONLY.
    expected.Flags = 0x804;
    // These single checks show which member is wrong; the memcmp after them can only tell that
    // some byte differs.
    EXPECT_EQ(record.lStructSize, sizeof(OPENFILENAMEA));
    EXPECT_EQ(record.Flags, DWORD{OFN_PATHMUSTEXIST | OFN_HIDEREADONLY});
    EXPECT_EQ(record.lpstrFile, path);
    EXPECT_EQ(record.nMaxFile, 300u);
    // Owner, custom filter, title, initial folder, extension, hook and
    // template all null or zero, padding included.
    EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

// --- The executable's path --------------------------------------------------

TEST(ExecutablePath, IsTheFullPathOfTheModule) {
    char path[path_capacity];
    // The last argument is no real path, so a result merely copied from it would fail the drive
    // and backslash checks below.
    ASSERT_TRUE(executable_path(path, sizeof path, "argv0"));
    std::string full = path;
    // Guards the reads of the second and third characters.
    ASSERT_GT(full.size(), 3u);
    EXPECT_EQ(full[1], ':') << full;
    EXPECT_EQ(full[2], '\\') << full;
    std::string name = full.substr(full.find_last_of('\\') + 1);
    // The name's case depends on how the program was started or stored, so A to Z are lowered
    // before comparing.
    std::transform(name.begin(), name.end(), name.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c;
    });
    EXPECT_EQ(name, "timconv_tests.exe");

    // Room for the path and its zero, and one byte less.
    char exact[path_capacity];
    // The size given includes the ending zero: a path of 40 characters fits in 41 and is refused
    // at 40. The array itself is larger, so only the stated size can cause the refusal.
    EXPECT_TRUE(executable_path(exact, full.size() + 1, "argv0"));
    EXPECT_EQ(std::string(exact), full);
    char short_buffer[path_capacity];
    EXPECT_FALSE(executable_path(short_buffer, full.size(), "argv0"));
}

// --- The file search --------------------------------------------------------

using match = std::pair<std::string, bool>;  // name, is_directory

// Runs one whole search and copies each name out before the next call reuses the record. Matches
// come in the file system's order, so they are sorted to compare with fixed lists; capitals sort
// before small letters, which puts BgDir.tim ahead of bg02.TIM.
std::vector<match> search(const std::string& pattern) {
    std::vector<match> found;
    find_record record;
    for (bool more = find_first_file(pattern.c_str(), &record); more; more = find_next_file(&record))
        found.emplace_back(record.name, record.is_directory);
    // Takes no argument, so the search's state is held behind these functions and not by the
    // caller. It is called even when nothing matched.
    find_close();
    std::sort(found.begin(), found.end());
    return found;
}

class FileSearch : public testing::Test {
protected:
    void SetUp() override {
        root = make_scratch_directory();
        for (const char* name : {"Bg01.tim", "bg02.TIM", "other.tim", "NOPOINT"})
            std::ofstream(fs::path(root) / name) << "x";
        // A folder whose name ends like a picture's, so that patterns for files match it too and
        // the directory flag gets tested.
        fs::create_directory(fs::path(root) / "BgDir.tim");
    }
    void TearDown() override { remove_tree(root); }
    std::string root;
};

TEST_F(FileSearch, MatchesWithoutRegardToCase) {
    const std::vector<match> expected = {{"Bg01.tim", false}, {"BgDir.tim", true}, {"bg02.TIM", false}};
    EXPECT_EQ(search(root + "\\BG*.TIM"), expected);
    // Each ? stands for one character here: "01" and "02" fit, while the three letters of "Dir" do
    // not. The forward slash before the pattern has to work as well.
    EXPECT_EQ(search(root + "/bg??.tim"), (std::vector<match>{{"Bg01.tim", false}, {"bg02.TIM", false}}));
}

TEST_F(FileSearch, ReportsPointAndPointPointAsDirectories) {
    std::vector<match> all = search(root + "\\*");
    EXPECT_NE(std::find(all.begin(), all.end(), match{".", true}), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), match{"..", true}), all.end());
    EXPECT_NE(std::find(all.begin(), all.end(), match{"NOPOINT", false}), all.end());
    // Four files, one folder and the two point entries.
    EXPECT_EQ(all.size(), 7u);
}

// Covers a folder without a match, a missing folder and an empty pattern. After a failed start,
// asking for the next match must also fail, and closing must still be possible.
TEST_F(FileSearch, NothingMatches) {
    for (const std::string& pattern : {root + "\\*.PAK", root + "\\missing\\*", std::string("")}) {
        find_record record;
        EXPECT_FALSE(find_first_file(pattern.c_str(), &record)) << pattern;
        EXPECT_FALSE(find_next_file(&record)) << pattern;
        find_close();
    }
}

TEST_F(FileSearch, EndsAfterTheLastMatchAndAfterClosing) {
    find_record record;
    ASSERT_TRUE(find_first_file((root + "\\OTHER.TIM").c_str(), &record));
    EXPECT_STREQ(record.name, "other.tim");
    EXPECT_FALSE(record.is_directory);
    EXPECT_FALSE(find_next_file(&record));
    // Four entries match this pattern, so three are still to come when the search is closed; the
    // false that follows is due to closing, not to running out.
    ASSERT_TRUE(find_first_file((root + "\\*.tim").c_str(), &record));
    find_close();
    EXPECT_FALSE(find_next_file(&record));
}

}  // namespace
