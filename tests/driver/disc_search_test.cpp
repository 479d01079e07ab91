// What an argument through a disc image names: where it is split, and
// which of the disc's entries its inside part asks for.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/disc_search.h"
#include "platform/platform.h"
#include "tools/disc_fixture.h"
#include "tools/fixtures.h"
#include "tools/process.h"

namespace {

disc_file entry_of(const char* path, bool directory, const char* why) {
    static disc_file entry;
    std::snprintf(entry.path, sizeof entry.path, "%s", path);
    const char* slash = std::strrchr(path, '/');
    entry.name_offset = slash == nullptr ? 0 : static_cast<std::int32_t>(slash - path + 1);
    entry.is_directory = directory;
    std::snprintf(entry.why.text, sizeof entry.why.text, "%s", why);
    return entry;
}

TEST(DiscSearch, WhatTheInsidePartAsksFor) {
    struct match_case {
        const char* inside;
        const char* path;
        bool directory;
        const char* why;
        bool matches;
    };
    const match_case cases[] = {
        {"", "DATA/BG.PAK", false, "", true},          // the whole disc, in all its folders
        {"", "DATA/SUB/A.TIM", false, "", true},
        {"", "DATA", true, "", false},                  // a folder is walked, not converted
        {"", "DATA", true, "a loop", true},             // unless it is refused: its note
        {"DATA", "DATA/BG.PAK", false, "", true},      // a folder: its files
        {"DATA", "DATA/SUB/A.TIM", false, "", false},  // not those of its folders
        {"data/", "DATA/BG.PAK", false, "", true},
        {"DATA/*.PAK", "DATA/BG.PAK", false, "", true},
        {"DATA/*.pak", "DATA/BG.PAK", false, "", true},
        {"DATA/*.PAK", "DATA/SUB/X.PAK", false, "", false},
        {"DATA/*.PAK", "X.PAK", false, "", false},
        {"*.PAK", "X.PAK", false, "", true},
        {"*.PAK", "DATA/BG.PAK", false, "", false},
        {"DATA/BG.PAK", "DATA/BG.PAK", false, "", true},
        {"/data//bg.pak", "DATA/BG.PAK", false, "", true},
        {"DATA/BG.PAK", "DATA/BG.PAK2", false, "", false},
        {"DATA/BG??.TIM", "DATA/BG01.TIM", false, "", true},
        {"DATA/BG??.TIM", "DATA/BG1.TIM", false, "", false},
        {"DAT?", "DATA/BG.PAK", false, "", false},     // wildcards name no folder
        {"DATA/SUB", "DATA/SUB", true, "a loop", true},
        {"DATA\\BG.PAK", "DATA/BG.PAK", false, "", is_path_separator('\\')},  // on Windows only
    };
    for (const match_case& c : cases) {
        SCOPED_TRACE(std::string(c.inside) + " ~ " + c.path);
        const disc_pattern pattern = read_disc_pattern(c.inside);
        EXPECT_EQ(disc_pattern_matches(pattern, entry_of(c.path, c.directory, c.why)), c.matches);
    }
}

TEST(DiscSearch, WhereAnArgumentPassesThroughAnImage) {
    const std::string folder = make_scratch_directory();
    write_file(folder + "/GAME.CUE", bytes{'x'});
    write_file(folder + "/game.iso", bytes{'x'});
    std::filesystem::create_directory(folder + "/TREE.ISO");
    struct split_case {
        std::string argument;
        bool through;
        std::string image;
        const char* inside;
    };
    const split_case cases[] = {
        {folder + "/GAME.CUE", true, folder + "/GAME.CUE", ""},
        {folder + "/GAME.CUE/DATA/*.PAK", true, folder + "/GAME.CUE", "DATA/*.PAK"},
        {folder + "/GAME.CUE/", true, folder + "/GAME.CUE", ""},
        {folder + "/game.iso/x", true, folder + "/game.iso", "x"},
        {folder + "/NONE.CUE/DATA", false, "", ""},
        {folder + "/TREE.ISO/A.TIM", false, "", ""},  // a folder of that name is a folder
        {folder + "/*.CUE/DATA", false, "", ""},
        {folder + "/GAME.CUE.BAK", false, "", ""},
    };
    for (const split_case& c : cases) {
        SCOPED_TRACE(c.argument);
        const disc_argument split = split_disc_argument(c.argument.c_str());
        EXPECT_EQ(split.through_image, c.through);
        if (!c.through) continue;
        EXPECT_EQ(std::string(split.image_path), c.image);
        EXPECT_STREQ(split.inside, c.inside);
    }
    remove_tree(folder);
}

void count_match(void* context, const disc_match& match) {
    auto& sizes = *static_cast<std::vector<std::uint32_t>*>(context);
    sizes.push_back(match.entry->size);
}

// Records of one large extent, over and over: the files handed on hold no
// more than twice the image's bytes, and the search says why the rest are
// not.
TEST(DiscSearch, FilesThatShareSectorsOverAndOverCostNoMoreThanTheImage) {
    constexpr std::uint32_t sectors = 40;
    bytes image = make_cooked_iso(sectors);
    std::vector<iso_record> records;
    for (int k = 0; k < 40; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "SAME%02d.BIN;1", k);
        records.push_back(iso_record{name, false, 20, 20 * 2048, false, 0});
    }
    put_folder(image, fixture_root_sector, fixture_root_sector, records);
    const std::string folder = make_scratch_directory();
    const std::string path = folder + "/SAME.ISO";
    write_file(path, image);
    const disc_argument argument = split_disc_argument(path.c_str());  // its `inside` points into path
    std::vector<std::uint32_t> sizes;
    const disc_search_result result = search_disc(argument, count_match, &sizes);
    std::uint64_t handed = 0;
    for (std::uint32_t size : sizes) handed += size;
    EXPECT_LE(handed, disc_bytes_factor * sectors * 2048);
    EXPECT_EQ(sizes.size(), 4u);  // 4 x 40 KiB fit in 2 x 80 KiB
    EXPECT_NE(std::string(result.why.text).find("36 files past that are passed over"), std::string::npos)
        << result.why.text;
    remove_tree(folder);
}

}  // namespace
