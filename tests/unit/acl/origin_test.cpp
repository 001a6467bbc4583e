/*
 * Tests compile_remote_origin, which turns origin text into a record holding the original text and
 * a compiled URL pattern. That pattern exposes its components and a test method. The parameterised
 * cases show how blank parts widen: a missing or "/" path becomes "*", and an empty or absent
 * query or fragment becomes "*", while parts that are given are kept. Further tests check which
 * URLs the loopback origin accepts and that a pattern which fails to compile yields an error
 * naming the origin text.
 */
#include "platform/acl/origin.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace {

struct OriginCase {
    std::string_view text;
    std::string_view pathname;
    std::string_view search;
    std::string_view hash;
};

void PrintTo(const OriginCase& c, std::ostream* os) {
    *os << "\"" << c.text << "\"";
}

class RemoteOriginCompile : public testing::TestWithParam<OriginCase> {};

// A path of "/" or none, and an empty or missing query or fragment, widen to "*".
TEST_P(RemoteOriginCompile, WidensBlankPathQueryAndFragment) {
    const OriginCase& c = GetParam();
    auto origin = platform::acl::compile_remote_origin(c.text);
    ASSERT_TRUE(origin) << origin.error().message;
    EXPECT_EQ(origin->pattern_text, c.text);
    ASSERT_NE(origin->pattern, nullptr);
    EXPECT_EQ(origin->pattern->protocol(), "http");
    EXPECT_EQ(origin->pattern->hostname(), "127.0.0.1");
    EXPECT_EQ(origin->pattern->port(), "*");
    EXPECT_EQ(origin->pattern->pathname(), c.pathname);
    EXPECT_EQ(origin->pattern->search(), c.search);
    EXPECT_EQ(origin->pattern->hash(), c.hash);
}

INSTANTIATE_TEST_SUITE_P(Cases, RemoteOriginCompile,
                         testing::Values(OriginCase{"http://127.0.0.1:*/*", "/*", "*", "*"},
                                         OriginCase{"http://127.0.0.1:*", "*", "*", "*"},
                                         OriginCase{"http://127.0.0.1:*/", "*", "*", "*"},
                                         OriginCase{"http://127.0.0.1:*/?#", "*", "*", "*"},
                                         OriginCase{"http://127.0.0.1:*/app", "/app", "*", "*"},
                                         OriginCase{"http://127.0.0.1:*/app?v=1#top", "/app", "v=1",
                                                    "top"}));

// test returns an expected value, so a URL that cannot be parsed is an error rather than false.
// All four of these parse, and the two refusals differ from the accepted URLs only in scheme or
// host.
TEST(RemoteOriginCompile, TheLoopbackOriginMatchesOnlyHttpOn127001) {
    auto origin = platform::acl::compile_remote_origin("http://127.0.0.1:*/*");
    ASSERT_TRUE(origin);
    const std::pair<std::string_view, bool> cases[] = {
        {"http://127.0.0.1:5173/index.html?x#y", true},
        {"http://127.0.0.1/", true},
        {"https://127.0.0.1:5173/", false},
        {"http://localhost:5173/", false},
    };
    for (const auto& [url, expected] : cases) {
        const auto matched = origin->pattern->test(url);
        ASSERT_TRUE(matched) << url << ": " << matched.error().message;
        EXPECT_EQ(*matched, expected) << url;
    }
}

// Only the prefix is compared; the rest of the message comes from the URL pattern compiler.
TEST(RemoteOriginCompile, ABrokenPatternIsAnError) {
    auto origin = platform::acl::compile_remote_origin("http://127.0.0.1:*/(unclosed");
    ASSERT_FALSE(origin);
    EXPECT_TRUE(origin.error().message.starts_with(
        "invalid remote origin \"http://127.0.0.1:*/(unclosed\": "))
        << origin.error().message;
}

} // namespace
