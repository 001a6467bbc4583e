/*
 * Tests parse_semver, to_string and the comparisons on SemVer. Valid texts must parse into the
 * expected fields and print back exactly. Invalid texts must fail with a message that names both
 * the general error and the specific reason. A chain of versions, each lower than the next, covers
 * precedence. A final test shows that build metadata is ignored by ordering but still counts for
 * equality.
 */
#include "platform/base/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::parse_semver;
using platform::SemVer;

// expected lists major, minor, patch, the pre-release identifiers and the build identifiers.
struct ValidCase {
    std::string text;
    SemVer expected;
};

// Besides parsing, each text must come back unchanged from to_string, so printing adds nothing and
// drops nothing. 18446744073709551615 is the largest value a 64-bit unsigned integer can hold.
TEST(SemVerParse, AcceptsValidTexts) {
    const std::vector<ValidCase> cases = {
        {"0.2.0", {0, 2, 0, {}, {}}},
        {"0.0.0", {0, 0, 0, {}, {}}},
        {"10.20.30", {10, 20, 30, {}, {}}},
        {"18446744073709551615.0.1", {18446744073709551615ULL, 0, 1, {}, {}}},
        {"1.0.0-alpha", {1, 0, 0, {"alpha"}, {}}},
        {"1.0.0-alpha.1", {1, 0, 0, {"alpha", "1"}, {}}},
        {"1.0.0-0.3.7", {1, 0, 0, {"0", "3", "7"}, {}}},
        {"1.0.0-x-y-z.--", {1, 0, 0, {"x-y-z", "--"}, {}}},
        {"1.0.0-0a.00a", {1, 0, 0, {"0a", "00a"}, {}}},
        {"1.0.0+20130313144700", {1, 0, 0, {}, {"20130313144700"}}},
        {"1.0.0+001.0-x", {1, 0, 0, {}, {"001", "0-x"}}},
        {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, {"beta"}, {"exp", "sha", "5114f85"}}},
        {"1.0.0-rc.1+build-1", {1, 0, 0, {"rc", "1"}, {"build-1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_semver(c.text);
        ASSERT_TRUE(parsed) << parsed.error().message;
        EXPECT_EQ(*parsed, c.expected);
        EXPECT_EQ(platform::to_string(*parsed), c.text);
    }
}

struct InvalidCase {
    std::string text;
    std::string message_part;
};

// Each message must contain the shared "invalid semantic version" text and the row's part. Control
// and non-ASCII bytes appear escaped, as with "\x0a" for the line feed. In "1.2.-3" the '-' starts
// a pre-release, so the patch version is reported as empty.
TEST(SemVerParse, RejectsInvalidTextsWithAReason) {
    const std::vector<InvalidCase> cases = {
        {"", "empty"},
        {"0.2", "found 2"},
        {"1", "found 1"},
        {"1.2.3.4", "found more"},
        {"v1.2.3", "major version \"v1\" is not a number"},
        {" 1.2.3", "is not a number"},
        {"1.2.3 ", "patch version \"3 \" is not a number"},
        {"1.2.3\n", "\\x0a"},
        {"01.2.3", "major version \"01\" has a leading zero"},
        {"1.02.3", "minor version \"02\" has a leading zero"},
        {"1.2.00", "leading zero"},
        {"1..3", "minor version is empty"},
        {"1.2.", "patch version is empty"},
        {"18446744073709551616.0.0", "does not fit in 64 bits"},
        {"99999999999999999999.0.0", "does not fit in 64 bits"},
        {"1.2.-3", "patch version is empty"},
        {"1.2.3-", "\"-\" is not followed by a pre-release"},
        {"1.2.3+", "\"+\" is not followed by build metadata"},
        {"1.2.3-+b", "not followed by a pre-release"},
        {"1.2.3-alpha..1", "pre-release has an empty identifier"},
        {"1.2.3-alpha.", "pre-release has an empty identifier"},
        {"1.2.3-01", "numeric pre-release identifier \"01\" has a leading zero"},
        {"1.2.3-al_pha", "contains \"_\""},
        {"1.2.3+b..c", "build metadata has an empty identifier"},
        {"1.2.3+b+c", "build metadata identifier \"b+c\" contains \"+\""},
        {"1.2.3-\xc3\xa9", "\\xc3"},
        {"1.2.3+\xc3\xa9", "build metadata identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = parse_semver(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find("invalid semantic version"), std::string::npos);
        EXPECT_NE(parsed.error().message.find(c.message_part), std::string::npos)
            << parsed.error().message;
    }
}

// On a parse failure this records an error and returns a default SemVer, so the comparison test
// keeps running instead of stopping.
SemVer v(const char* text) {
    auto parsed = parse_semver(text);
    EXPECT_TRUE(parsed) << text;
    return parsed ? *parsed : SemVer{};
}

// The chain shows several rules. Numeric identifiers compare by value, not as text, so 2 < 10,
// even beyond 64 bits. Numeric identifiers sort below alphanumeric ones. A shorter list of
// identifiers sorts below a longer one with the same start. Any pre-release sorts below the
// release itself.
TEST(SemVerPrecedence, FollowsTheStandardChain) {
    // Each is lower than the next.
    const std::vector<const char*> chain = {
        "1.0.0-0",
        "1.0.0-2",
        "1.0.0-10",
        "1.0.0-99999999999999999999999",
        "1.0.0-alpha",
        "1.0.0-alpha.1",
        "1.0.0-alpha.beta",
        "1.0.0-beta",
        "1.0.0-beta.2",
        "1.0.0-beta.11",
        "1.0.0-rc.1",
        "1.0.0",
        "1.0.1",
        "1.1.0",
        "2.0.0",
        "10.0.0",
        "18446744073709551615.0.0",
    };
    // Each adjacent pair checks <, > and != both ways, so a comparison that is reversed or wrongly
    // symmetric fails here.
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
        SCOPED_TRACE(std::string(chain[i]) + " < " + chain[i + 1]);
        const SemVer lower = v(chain[i]);
        const SemVer higher = v(chain[i + 1]);
        EXPECT_TRUE(lower < higher);
        EXPECT_TRUE(higher > lower);
        EXPECT_FALSE(higher < lower);
        EXPECT_NE(lower, higher);
    }
}

TEST(SemVerPrecedence, IgnoresBuildMetadataButEqualityDoesNot) {
    const SemVer a = v("1.0.0-rc.1+build.1");
    const SemVer b = v("1.0.0-rc.1+build.2");
    // a and b differ only in build metadata. Three-way comparison treats them as equal, while ==
    // still tells them apart.
    EXPECT_TRUE((a <=> b) == 0);
    EXPECT_FALSE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_NE(a, b);
    EXPECT_EQ(a, v("1.0.0-rc.1+build.1"));
    // Upper case sorts before lower case: identifiers compare by ASCII.
    EXPECT_TRUE(v("1.0.0-RC") < v("1.0.0-rc"));
}

} // namespace
