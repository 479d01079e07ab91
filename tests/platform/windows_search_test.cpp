// The search of names without wildcards on Windows: each is the system's
// look-up of that name, which ignores case and gives the name as the folder
// writes it, and no search through the folder's entries.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "driver/search.h"
#include "platform/platform.h"
#include "tools/process.h"

namespace {

constexpr int file_count = 1000;

void collect(void* context, const found_file& file) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(file.path);
}

std::string numbered(const char* prefix, int k, const char* suffix) {
    char name[64];
    std::snprintf(name, sizeof name, "%s%04d%s", prefix, k, suffix);
    return name;
}

TEST(NamedSearch, NamesOfOneFolderAreLookedUpWithoutReadingIt) {
    const std::string root = make_scratch_directory();
    // The search upper-cases the folder part as it prints it.
    std::string shown = root + "\\";
    upper_case_pattern(shown.data());
    for (int k = 0; k < file_count; ++k) std::ofstream(root + "\\" + numbered("Pic", k, ".tim")) << "x";
    folder_listing listing{};
    const std::int64_t reads = folder_reads();
    std::vector<std::string> found;
    for (int k = 0; k < file_count; ++k) {
        search_files(listing, "test", (root + "\\" + numbered("Pic", k, ".tim")).c_str(), collect, &found);
        search_files(listing, "test", (root + "\\" + numbered("PIC", k, ".TIM")).c_str(), collect, &found);
    }
    EXPECT_EQ(folder_reads() - reads, 0);
    ASSERT_EQ(found.size(), 2u * file_count);
    for (int k = 0; k < file_count; ++k) {
        EXPECT_EQ(found[2 * k], shown + numbered("Pic", k, ".tim"));
        EXPECT_EQ(found[2 * k + 1], shown + numbered("Pic", k, ".tim"));
    }
    // A wildcard searches through the folder.
    found.clear();
    search_files(listing, "test", (root + "\\*.TIM").c_str(), collect, &found);
    EXPECT_EQ(folder_reads() - reads, 1);
    EXPECT_EQ(found.size(), static_cast<std::size_t>(file_count));
    remove_tree(root);
}

}  // namespace
