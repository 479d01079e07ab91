// The search of names without wildcards on POSIX: a name that stands in its
// folder as given costs a look-up and no reading of the folder; a name that
// the folder writes in another case reads the folder once for all the names
// that follow.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/search.h"
#include "platform/platform.h"
#include "tools/process.h"

namespace {

constexpr int file_count = 3000;

// The paths that a search hands on.
void collect(void* context, const found_file& file) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(file.path);
}

std::string numbered(const char* prefix, int k, const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d%s", prefix, k, suffix);
    return name;
}

class NamedSearch : public testing::Test {
protected:
    void SetUp() override { root = make_scratch_directory() + "/"; }
    void TearDown() override { remove_tree(root); }
    void make_file(const std::string& name) { std::ofstream(root + name) << "x"; }
    // Searches each of `names` in the scratch folder; the paths handed on.
    std::vector<std::string> search(const std::vector<std::string>& names) {
        std::vector<std::string> found;
        for (const std::string& name : names)
            search_files(listing, "test", (root + name).c_str(), collect, &found);
        return found;
    }
    std::string root;  // with its '/'
    folder_listing listing{};  // this test's own
};

TEST_F(NamedSearch, NamesAsTheFolderWritesThemReadItAtMostOnce) {
    std::vector<std::string> names;
    for (int k = 0; k < file_count; ++k) {
        names.push_back(numbered("Pic", k, ".tim"));
        make_file(names.back());
    }
    const std::int64_t reads = folder_reads();
    const std::vector<std::string> found = search(names);
    // None where the file system tells case apart; one where it ignores
    // case and the folder has to say how it writes the names.
    EXPECT_LE(folder_reads() - reads, 1);
    ASSERT_EQ(found.size(), names.size());
    for (std::size_t k = 0; k < names.size(); ++k) EXPECT_EQ(found[k], root + names[k]);
}

TEST_F(NamedSearch, NamesInAnotherCaseReadTheFolderOnceAndGetItsNames) {
    std::vector<std::string> names;
    for (int k = 0; k < file_count; ++k) {
        make_file(numbered("PIC", k, ".TIM"));
        names.push_back(numbered("pic", k, ".tim"));
    }
    const std::int64_t reads = folder_reads();
    const std::vector<std::string> found = search(names);
    EXPECT_EQ(folder_reads() - reads, 1);
    ASSERT_EQ(found.size(), names.size());
    for (int k = 0; k < file_count; ++k) EXPECT_EQ(found[k], root + numbered("PIC", k, ".TIM"));
}

TEST_F(NamedSearch, ANameMatchesEveryEntryThatDiffersFromItInCaseOnly) {
    for (const char* name : {"x.tim", "X.TIM", "X.tim", "y.tim"}) make_file(name);
    std::vector<std::string> all;
    search_files(listing, "test", (root + "*").c_str(), collect, &all);
    if (all.size() != 4) GTEST_SKIP() << "the scratch folder's file system ignores case";
    // As the pattern "X.TIM" matches: all three, in the search's order.
    const std::vector<std::string> expected = {root + "X.TIM", root + "X.tim", root + "x.tim"};
    EXPECT_EQ(search({"x.tim"}), expected);
    EXPECT_EQ(search({"X.TIM"}), expected);
    EXPECT_EQ(search({"y.tim"}), std::vector<std::string>{root + "y.tim"});
}

TEST_F(NamedSearch, MissingNames) {
    make_file("A.TIM");
    const std::int64_t reads = folder_reads();
    // No letter: nothing but the name itself could match, and it is missing.
    EXPECT_TRUE(search({"0001", "12.34"}).empty());
    EXPECT_EQ(folder_reads() - reads, 0);
    // With letters, the folder is read once for all of them.
    EXPECT_TRUE(search({"B.TIM", "c.tim", "A.TIMX"}).empty());
    EXPECT_EQ(folder_reads() - reads, 1);
    EXPECT_TRUE(search({"missing/A.TIM"}).empty());
    EXPECT_EQ(search({"a.tim"}), std::vector<std::string>{root + "A.TIM"});
    EXPECT_EQ(folder_reads() - reads, 1);
}

TEST_F(NamedSearch, LinksFifosAndFolders) {
    make_file("A.TIM");
    ASSERT_EQ(symlink("nowhere", (root + "DANGLING.TIM").c_str()), 0);
    ASSERT_EQ(symlink("A.TIM", (root + "LINK.TIM").c_str()), 0);
    ASSERT_EQ(mkfifo((root + "F.TIM").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((root + "SUB").c_str(), 0700), 0);
    std::ofstream(root + "SUB/B.TIM") << "x";
    const std::int64_t reads = folder_reads();
    // A link that points nowhere is handed on, so that opening it reports
    // the problem; a FIFO is noted and passed over.
    EXPECT_EQ(search({"DANGLING.TIM", "LINK.TIM", "F.TIM"}),
              (std::vector<std::string>{root + "DANGLING.TIM", root + "LINK.TIM"}));
    EXPECT_EQ(folder_reads() - reads, 0);
    // The same, named in another case, from the folder's entries.
    EXPECT_EQ(search({"dangling.tim", "f.tim"}), std::vector<std::string>{root + "DANGLING.TIM"});
    EXPECT_EQ(folder_reads() - reads, 1);
    // A folder stands for its files.
    EXPECT_EQ(search({"SUB"}), std::vector<std::string>{root + "SUB/B.TIM"});
    EXPECT_EQ(folder_reads() - reads, 2);
}

}  // namespace
