// The listing of a pattern on POSIX: every match in name order (without
// regard to case, then by bytes) from one reading of the folder, each with
// the place where the search keeps its name (listed_name, listed_folder),
// and a listing that no one keeps read over by the next pattern.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "driver/search.h"
#include "platform/platform.h"
#include "tools/process.h"

namespace {

struct handed_on {
    std::string path;
    std::string name;
    std::uint32_t place;
};

// The matches a search hands on, with their places; the name and folder
// each place gives must make the match's path.
void collect(void* context, const found_file& file) {
    const char* path = file.path;
    const char* name = file.name;
    const std::uint32_t place = file.place;
    if (place != 0) {
        EXPECT_STREQ(listed_name(place), name);
        EXPECT_EQ(std::string(listed_folder(place)) + listed_name(place), path);
    }
    static_cast<std::vector<handed_on>*>(context)->push_back({path, name, place});
}

char fold(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

std::string folded(std::string name) {
    for (char& c : name) c = fold(c);
    return name;
}

// Where a listing's names begin: the least of their places (they are
// placed in the order the folder gives them, not in name order).
std::uint32_t first_place(const std::vector<handed_on>& found) {
    std::uint32_t least = UINT32_MAX;
    for (const handed_on& match : found) least = std::min(least, match.place);
    return least;
}

// The order of the matches, written out plainly.
bool in_name_order(const std::string& a, const std::string& b) {
    const std::size_t common = std::min(a.size(), b.size());
    for (std::size_t k = 0; k < common; ++k) {
        const auto x = static_cast<unsigned char>(fold(a[k]));
        const auto y = static_cast<unsigned char>(fold(b[k]));
        if (x != y) return x < y;
    }
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

class PatternListing : public testing::Test {
protected:
    void SetUp() override { root = make_scratch_directory() + "/"; }
    void TearDown() override { remove_tree(root); }
    void make_file(const std::string& name) { std::ofstream(root + name) << "x"; }
    std::vector<handed_on> search(const std::string& pattern) {
        std::vector<handed_on> found;
        search_files(listing, "test", (root + pattern).c_str(), collect, &found);
        return found;
    }
    std::string root;  // with its '/'
    folder_listing listing{};
};

TEST_F(PatternListing, ManyNamesOfEveryLengthInNameOrder) {
    // Names of every length a folder holds (1 to 255 bytes), upper and
    // lower case, digits, points and bytes past ASCII, made in an order
    // that is not theirs.
    std::vector<std::string> names;
    const std::string letters = "aB0.zY_~\xc3\xa9";
    for (std::size_t length = 1; length <= 255; ++length)
        for (std::size_t variant = 0; variant < 12; ++variant) {
            std::string name;
            for (std::size_t k = 0; k < length; ++k) name += letters[(k * 7 + variant * 3 + length) % letters.size()];
            if (name == "." || name == "..") continue;
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
        }
    for (int k = 0; k < 3000; ++k) {
        char name[32];
        std::snprintf(name, sizeof name, k % 2 == 0 ? "pic%04d.tim" : "PIC%04d.TIM", (k * 7919) % 3000);
        names.push_back(name);
    }
    for (const std::string& name : names) make_file(name);
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end(), in_name_order);

    const std::int64_t reads = folder_reads();
    const std::vector<handed_on> found = search("*");
    EXPECT_EQ(folder_reads() - reads, 1);
    if (found.size() < expected.size()) GTEST_SKIP() << "the scratch folder's file system ignores case";
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k].name, expected[k]) << k;
        EXPECT_NE(found[k].place, 0u) << k;
    }
    // A pattern lists its matches alone, in the same order.
    std::vector<std::string> matching;
    for (const std::string& name : expected)
        if (folded(name).starts_with("PIC12") && folded(name).ends_with(".TIM") && name.size() == 11)
            matching.push_back(name);
    const std::vector<handed_on> some = search("PIC12??.TIM");
    ASSERT_EQ(some.size(), matching.size());
    for (std::size_t k = 0; k < some.size(); ++k) EXPECT_EQ(some[k].name, matching[k]) << k;
}

TEST_F(PatternListing, AListingNoOneKeepsIsReadOverByTheNext) {
    for (const char* name : {"A1.TIM", "A2.TIM", "B1.TIM", "B2.TIM", "C1.TIM"}) make_file(name);
    const std::vector<handed_on> first = search("A*");
    ASSERT_EQ(first.size(), 2u);
    // Nothing kept: the next pattern's listing takes the same places.
    const std::vector<handed_on> second = search("B*");
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first_place(second), first_place(first));
    EXPECT_STREQ(listed_name(second[1].place), "B2.TIM");
    // One name kept: the whole listing stays, and the next goes after it.
    keep_listed_name(second[1].place);
    const std::vector<handed_on> third = search("C*");
    ASSERT_EQ(third.size(), 1u);
    EXPECT_GT(first_place(third), second[0].place);
    EXPECT_GT(first_place(third), second[1].place);
    EXPECT_STREQ(listed_name(second[0].place), "B1.TIM");
    EXPECT_STREQ(listed_name(second[1].place), "B2.TIM");
    EXPECT_EQ(std::string(listed_folder(second[1].place)), root);
    // The kept listing stays through any later patterns, also those that
    // match nothing; the third, not kept, is read over.
    EXPECT_TRUE(search("nothing*").empty());
    const std::vector<handed_on> fifth = search("*1.TIM");
    ASSERT_EQ(fifth.size(), 3u);
    EXPECT_EQ(first_place(fifth), first_place(third));
    EXPECT_STREQ(listed_name(second[1].place), "B2.TIM");
    EXPECT_EQ(std::string(listed_folder(second[0].place)), root);
    EXPECT_EQ(std::string(listed_folder(fifth[2].place)) + listed_name(fifth[2].place), root + "C1.TIM");
    // Keeping a name of an earlier, kept listing keeps nothing more: the
    // latest is still read over.
    keep_listed_name(second[0].place);
    const std::vector<handed_on> sixth = search("A*");
    EXPECT_EQ(first_place(sixth), first_place(third));
}

TEST_F(PatternListing, NamesLookedUpAloneHaveNoPlace) {
    make_file("ONE.TIM");
    const std::vector<handed_on> found = search("ONE.TIM");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].place, 0u);
    const std::vector<handed_on> in_other_case = search("one.tim");
    ASSERT_EQ(in_other_case.size(), 1u);
    EXPECT_EQ(in_other_case[0].place, 0u);
    EXPECT_EQ(in_other_case[0].name, "ONE.TIM");
}

}  // namespace
