/*
 * Tests LabelPattern, the glob used for window labels. compile turns text into a matcher or an
 * error, matches checks a whole label, and text returns the source. The match table covers
 * literals, "?", "*", bracket classes with ranges and negation, the rules for literal characters
 * inside classes, backslashes as plain characters, and labels where one multi-byte character or
 * one byte that is not valid UTF-8 counts as a single character. Separate tests check a worst case
 * for many stars, the positioned messages for malformed classes, and that copies and moves keep
 * matching.
 */
#include "platform/acl/label_pattern.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace {

using platform::acl::LabelPattern;

struct MatchCase {
    std::string_view pattern;
    std::string_view label;
    bool matches;
};

void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << "\"" << c.pattern << "\" on \"" << c.label << "\"";
}

class LabelPatternMatch : public testing::TestWithParam<MatchCase> {};

// Every pattern in this table must compile; a compile failure is reported with its message before
// matching is tried.
TEST_P(LabelPatternMatch, MatchesTheWholeLabel) {
    const MatchCase& c = GetParam();
    auto pattern = LabelPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->matches(c.label), c.matches)
        << "pattern \"" << c.pattern << "\", label \"" << c.label << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelPatternMatch,
    testing::Values(
        // A plain pattern is an exact, case-sensitive, whole-label comparison.
        MatchCase{"main", "main", true}, MatchCase{"main", "Main", false},
        MatchCase{"main", "main2", false}, MatchCase{"main", "mai", false},
        MatchCase{"main", "xmain", false}, MatchCase{"main", "", false}, MatchCase{"", "", true},
        MatchCase{"", "a", false},
        // "?" is exactly one character.
        MatchCase{"ma?n", "main", true}, MatchCase{"ma?n", "man", false},
        MatchCase{"ma?n", "maiin", false}, MatchCase{"?", "", false},
        // "*" is any run, the empty one included, anywhere in the pattern.
        MatchCase{"*", "", true}, MatchCase{"*", "splash", true}, MatchCase{"main*", "main", true},
        MatchCase{"main*", "main-2", true}, MatchCase{"*-view", "editor-view", true},
        MatchCase{"*-view", "editor-view2", false}, MatchCase{"a*b*c", "aXXbYYc", true},
        MatchCase{"a*b*c", "aXXcYYb", false}, MatchCase{"**x", "x", true},
        MatchCase{"*a*a*a*b", "aaaaaaaaaab", true}, MatchCase{"*a*a*a*b", "aaaaaaaaaaa", false},
        // Classes, ranges and negation stand for one character.
        MatchCase{"win[123]", "win2", true}, MatchCase{"win[123]", "win4", false},
        MatchCase{"win[123]", "win", false}, MatchCase{"win[0-9]", "win7", true},
        MatchCase{"win[0-9]", "winA", false}, MatchCase{"[a-cx-z]", "y", true},
        MatchCase{"[a-cx-z]", "m", false}, MatchCase{"win[!0-9]", "winA", true},
        MatchCase{"win[!0-9]", "win5", false}, MatchCase{"win[!0-9]", "win", false},
        // "]" first in a class and "-" at either end are members; "!" later is a member.
        MatchCase{"[]]", "]", true}, MatchCase{"[!]]", "]", false}, MatchCase{"[!]]", "a", true},
        MatchCase{"[-a]", "-", true}, MatchCase{"[a-]", "-", true}, MatchCase{"[a!]", "!", true},
        // Wildcard characters inside a class, and backslashes anywhere, are plain characters.
        MatchCase{"[*?]", "*", true}, MatchCase{"[*?]", "a", false},
        MatchCase{"a\\*", "a\\bc", true}, MatchCase{"a\\*", "a*", false},
        // Characters, not bytes: "é" is one character of two bytes.
        MatchCase{"caf?", "café", true}, MatchCase{"caf??", "café", false},
        MatchCase{"[é]", "é", true}, MatchCase{"[à-ÿ]", "é", true}, MatchCase{"[!é]", "é", false},
        MatchCase{"?", "\xff", true}, MatchCase{"\xff", "\xff", true},
        MatchCase{"\xff", "\xfe", false}));

// Checking both outcomes shows that the fast false result is not a blanket rejection, because
// adding the trailing "b" to the same long run turns it into a match.
TEST(LabelPattern, ManyStarsOnALongMismatchFinishQuickly) {
    // Backtracking over every star would take about 10^40 steps here.
    auto pattern = LabelPattern::compile("*a*a*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(pattern);
    EXPECT_FALSE(pattern->matches(std::string(10'000, 'a')));
    EXPECT_TRUE(pattern->matches(std::string(10'000, 'a') + "b"));
}

struct MalformedCase {
    std::string_view pattern;
    std::string_view message;
};

void PrintTo(const MalformedCase& c, std::ostream* os) {
    *os << "\"" << c.pattern << "\"";
}

class LabelPatternMalformed : public testing::TestWithParam<MalformedCase> {};

// Messages quote the pattern and count positions from 1 in characters, not bytes: in "é[!]" the
// "[" is reported at character 2 although it is the third byte. "[]" and "[!]" count as unclosed
// because a "]" directly after "[" or "[!" is a class member, not the closing bracket.
TEST_P(LabelPatternMalformed, IsACompileErrorThatNamesTheFault) {
    auto pattern = LabelPattern::compile(GetParam().pattern);
    ASSERT_FALSE(pattern);
    EXPECT_EQ(pattern.error().message, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LabelPatternMalformed,
    testing::Values(
        MalformedCase{"win[12", "invalid label pattern \"win[12\": the \"[\" at character 4 is "
                                "never closed"},
        MalformedCase{"[", "invalid label pattern \"[\": the \"[\" at character 1 is never closed"},
        MalformedCase{"[]", "invalid label pattern \"[]\": the \"[\" at character 1 is never "
                            "closed"},
        MalformedCase{"é[!]", "invalid label pattern \"é[!]\": the \"[\" at character 2 is never "
                              "closed"},
        MalformedCase{"[z-a]", "invalid label pattern \"[z-a]\": the range \"z-a\" runs "
                               "backwards"}));

// The copy and the moved-to object must both keep matching after the source inside the optional is
// destroyed. Copy assignment must then replace the pattern entirely, so "main" stops matching.
TEST(LabelPattern, CopiesAndMovesKeepMatching) {
    std::optional<LabelPattern> original = LabelPattern::compile("ma[i]n").value();
    LabelPattern copy = *original;
    LabelPattern moved = std::move(*original);
    original.reset();
    EXPECT_TRUE(copy.matches("main"));
    EXPECT_TRUE(moved.matches("main"));
    EXPECT_EQ(copy.text(), "ma[i]n");
    copy = LabelPattern::compile("splash").value();
    EXPECT_TRUE(copy.matches("splash"));
    EXPECT_FALSE(copy.matches("main"));
}

} // namespace
