/*
 * Checks last_separator, which gives the index of a path's last separator or -1 without one,
 * against a table for each platform, and off Windows the upper-casing of a search pattern.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"

namespace {

struct separator_case {
    const char* path;
    std::int32_t last;
};

#ifdef _WIN32
// The drive colon counts too: C:X*.* gives 1. Of mixed separators the later one wins.
const separator_case separator_cases[] = {
    {"*.TIM", -1}, {"DATA\\BG*.TIM", 4}, {"C:X*.*", 1}, {"C:\\TOOLS\\CONV.EXE", 8},
    {"DATA/BG*.TIM", 4}, {"A\\B/C", 3}, {"", -1}, {"DIR\\", 3},
};
#else
// Only / separates here, so a colon or backslash gives -1; a lone / gives 0.
const separator_case separator_cases[] = {
    {"*.TIM", -1}, {"data/BG*.TIM", 4}, {"/usr/bin/timconv", 8}, {"a/b.c/d", 5},
    {"C:X*.*", -1}, {"DATA\\BG*.TIM", -1}, {"", -1}, {"dir/", 3}, {"/", 0},
};
#endif

void PrintTo(const separator_case& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class LastSeparator : public testing::TestWithParam<separator_case> {};

TEST_P(LastSeparator, EndsTheDirectoryPart) {
    EXPECT_EQ(last_separator(GetParam().path), GetParam().last) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(Cases, LastSeparator, testing::ValuesIn(separator_cases));

struct upper_case {
    const char* pattern;
    const char* searched;
};

#ifndef _WIN32
TEST(UpperCasePattern, OnlyTheLastComponentOnPosix) {
    const upper_case cases[] = {
        {"data/bg*.tim", "data/BG*.TIM"},
        {"*.tim", "*.TIM"},
        {"Data.d/sub/a\xe3\x81\x82z.tim", "Data.d/sub/A\xe3\x81\x82Z.TIM"},
        {"dir/", "dir/"},
    };
    for (const upper_case& c : cases) {
        char buffer[64];
        // The pattern is changed in place, so it is copied out of its literal first; buffer must
        // hold the longest one and its zero byte.
        std::strcpy(buffer, c.pattern);
        upper_case_pattern(buffer);
        EXPECT_STREQ(buffer, c.searched);
    }
}
#endif

}  // namespace
