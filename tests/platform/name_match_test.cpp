/*
 * Runs name_matches over a table of patterns and names, one test for each row. The rows pin down
 * that letter case is ignored and that the whole name must match.
 */
#include <gtest/gtest.h>

#include "platform/name_match.h"

namespace {

struct match_case {
    const char* pattern;
    const char* name;
    bool matches;
};

const match_case cases[] = {
    {"*.TIM", "bg01.tim", true},
    {"*.TIM", "BG01.TIM", true},
    {"*.TIM", "bg01.tim.bak", false},
    {"*.TIM", "a.b.tim", true},
    {"BG*.TIM", "Bg01.tim", true},
    {"BG*.TIM", "xbg01.tim", false},
    {"BG??.TIM", "bg01.tim", true},
    {"BG??.TIM", "bg1.tim", false},
    {"BG??.TIM", "bg001.tim", false},
    {"*", "anything.at.all", true},
    {"*", ".", true},
    {"*.*", "NOPOINT", true},
    {"*.*", "a.b", true},
    {"A.*", "A", true},
    {"A.*", "A.PAK", true},
    {"A.*", "AB", false},
    {"A.*", "A.", true},
    {"*.P*", "x", false},
    {"DATA", "data", true},
    {"DATA", "data2", false},
    {"", "a", false},
    {"*A*B*", "xxAyyBzz", true},
    {"*A*B*", "xxByyAzz", false},
    {"*AB", "AAAB", true},
    {"?", "", false},
    {"[A]", "[a]", true},  // brackets are ordinary bytes
    {"\xE3\x81\x82*", "\xE3\x81\x82.tim", true},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// match_case.
void PrintTo(const match_case& c, std::ostream* os) { *os << '"' << c.pattern << "\" ~ \"" << c.name << '"'; }

class NameMatch : public testing::TestWithParam<match_case> {};

TEST_P(NameMatch, AsTheWindowsSearch) {
    const match_case& c = GetParam();
    EXPECT_EQ(name_matches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, NameMatch, testing::ValuesIn(cases));

}  // namespace
