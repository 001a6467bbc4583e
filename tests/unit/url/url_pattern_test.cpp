#include "platform/url/pattern/url_pattern.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using platform::url::parse_constructor_string;
using platform::url::parse_url;
using platform::url::UrlPattern;
using platform::url::UrlPatternInit;
using platform::url::UrlPatternOptions;
using platform::url::UrlPatternResult;

// The answer of a match that must complete: an error fails the test.
bool answer(const platform::Result<bool>& matched) {
    EXPECT_TRUE(matched.has_value()) << matched.error().message;
    return matched.has_value() && *matched;
}

std::optional<UrlPatternResult>
completed(platform::Result<std::optional<UrlPatternResult>> matched) {
    EXPECT_TRUE(matched.has_value()) << matched.error().message;
    if (!matched) return std::nullopt;
    return std::move(matched).value();
}

UrlPattern compile(std::string_view text, std::optional<std::string_view> base = {},
                   UrlPatternOptions options = {}) {
    auto pattern = UrlPattern::create(text, base, options);
    EXPECT_TRUE(pattern) << text << ": " << pattern.error().message;
    return std::move(pattern).value();
}

// The shell's remote origin, compiled the way the grant table compiles it: the constructor
// string, then a wildcard for an absent or empty query and fragment and for a path that is
// absent, empty or "/".
TEST(LoopbackRemoteOrigin, MatchesHttpOnAnyLoopbackPortOnly) {
    auto init = parse_constructor_string("http://127.0.0.1:*/*");
    ASSERT_TRUE(init) << init.error().message;
    if (!init->search || init->search->empty()) init->search = "*";
    if (!init->hash || init->hash->empty()) init->hash = "*";
    if (!init->pathname || init->pathname->empty() || *init->pathname == "/") {
        init->pathname = "*";
    }
    auto pattern = UrlPattern::create(*init);
    ASSERT_TRUE(pattern) << pattern.error().message;
    EXPECT_EQ(pattern->protocol(), "http");
    EXPECT_EQ(pattern->username(), "*");
    EXPECT_EQ(pattern->password(), "*");
    EXPECT_EQ(pattern->hostname(), "127.0.0.1");
    EXPECT_EQ(pattern->port(), "*");
    EXPECT_EQ(pattern->pathname(), "/*");
    EXPECT_EQ(pattern->search(), "*");
    EXPECT_EQ(pattern->hash(), "*");
    EXPECT_FALSE(pattern->has_regexp_groups());

    EXPECT_TRUE(answer(pattern->test(*parse_url("http://127.0.0.1:8080/a?b#c"))));
    const std::vector<std::pair<const char*, bool>> cases{
        {"http://127.0.0.1/", true},
        {"http://127.0.0.1:65535/x?y#z", true},
        {"http://0x7f.0.0.1:80/", true},
        {"https://127.0.0.1:1/", false},
        {"http://localhost:1/", false},
        {"http://127.0.0.1@evil.example/", false},
        {"http://evil.example/?http://127.0.0.1/", false},
        {"http://127.0.0.1.evil.example/", false},
        {"http://[::1]:1/", false},
    };
    for (const auto& [url, expected] : cases) {
        const auto parsed = parse_url(url);
        ASSERT_TRUE(parsed) << url;
        EXPECT_EQ(answer(pattern->test(*parsed)), expected) << url;
        EXPECT_EQ(answer(pattern->test(std::string_view(url))), expected) << url;
    }
}

struct MatchCase {
    const char* pattern;
    const char* base;
    const char* url;
    bool matches;
};

class PatternMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(PatternMatch, MatchesAsTheStandardSays) {
    const auto& c = GetParam();
    const auto pattern =
        compile(c.pattern, c.base ? std::optional<std::string_view>(c.base) : std::nullopt);
    EXPECT_EQ(answer(pattern.test(std::string_view(c.url))), c.matches)
        << c.pattern << " vs " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatternMatch,
    ::testing::Values(
        // The standard's introduction.
        MatchCase{"https://example.com/:category/*", nullptr, "https://example.com/products/",
                  true},
        MatchCase{"https://example.com/:category/*", nullptr,
                  "https://example.com/blog/our-greatest-product-ever", true},
        MatchCase{"https://example.com/:category/*", nullptr, "https://example.com/", false},
        MatchCase{"https://example.com/:category/*", nullptr, "http://example.com/products/",
                  false},
        MatchCase{"https://example.com/:category/*", nullptr,
                  "https://example.com:8443/blog/our-greatest-product-ever", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://kathryn@voyager.shop.example/products/74656#reviews", true},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "http://insecure.shop.example/products/1701#reviews", true},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://shop.example/products/2000", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "http://shop.example:8080/products/0#reviews", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://nx.shop.example/products/01?speed=5#reviews", false},
        MatchCase{"http{s}?://{:subdomain.}?shop.example/products/:id([0-9]+)#reviews", nullptr,
                  "https://shop.example/products/chair#reviews", false},
        MatchCase{"../admin/*", "https://discussion.example/forum/?page=2",
                  "https://edd:librarian@discussion.example/admin/update?id=1", true},
        MatchCase{"../admin/*", "https://discussion.example/forum/?page=2",
                  "https://discussion.example/forum/admin/", false},
        MatchCase{"../admin/*", "https://discussion.example/forum/?page=2",
                  "http://discussion.example:8080/admin/update?id=1", false},
        // Wildcards and defaults in each component.
        MatchCase{"https://*.example.com/*", nullptr, "https://a.b.example.com/x", true},
        MatchCase{"https://*.example.com/*", nullptr, "https://example.com/x", false},
        MatchCase{"https://example.com/*", nullptr, "https://example.com:8443/", false},
        MatchCase{"https://example.com:*/*", nullptr, "https://example.com:8443/", true},
        MatchCase{"https://example.com", nullptr, "https://example.com/any/path?q#h", true},
        MatchCase{"https://:user@example.com/*", nullptr, "https://anna@example.com/", true},
        MatchCase{"https://:user@example.com/*", nullptr, "https://example.com/", false},
        MatchCase{"*://example.com/*", nullptr, "wss://example.com/socket", true},
        // Escapes, named and regexp groups, modifiers, group delimiters.
        MatchCase{"https://example.com/a\\*b", nullptr, "https://example.com/a*b", true},
        MatchCase{"https://example.com/a\\*b", nullptr, "https://example.com/axxb", false},
        MatchCase{"https://example.com/:year(\\d+)/:slug", nullptr,
                  "https://example.com/2024/hello", true},
        MatchCase{"https://example.com/:year(\\d+)/:slug", nullptr, "https://example.com/now/hello",
                  false},
        MatchCase{"https://example.com/books/:id?", nullptr, "https://example.com/books", true},
        MatchCase{"https://example.com/books/:id?", nullptr, "https://example.com/books/", false},
        MatchCase{"https://example.com/files/:path+", nullptr, "https://example.com/files/a/b/c",
                  true},
        MatchCase{"https://example.com/files/:path*", nullptr, "https://example.com/files", true},
        MatchCase{"https://example.com/products/{:id}?", nullptr, "https://example.com/products/",
                  true},
        MatchCase{"https://example.com/{index.html}?", nullptr, "https://example.com/", true},
        MatchCase{"https://example.com/(a|b)c", nullptr, "https://example.com/bc", true},
        // Constructor strings with a base URL, search and hash prefixes.
        MatchCase{"/api/*", "https://example.com", "https://example.com/api/v1", true},
        MatchCase{"/api/*", "https://example.com", "https://other.example/api/v1", false},
        MatchCase{"?q=:term", "https://example.com/search", "https://example.com/search?q=cats",
                  true},
        MatchCase{"#:section", "https://example.com/doc", "https://example.com/doc#intro", true},
        // Other schemes: opaque paths.
        MatchCase{"data\\:text/plain,*", nullptr, "data:text/plain,hello", true},
        MatchCase{"mailto\\::user@example.com", nullptr, "mailto:anna@example.com", true}));

TEST(UrlPatternExec, ReportsNamedNumberedAndAbsentGroups) {
    const auto pattern = compile("https://:sub.example.com/:section/(\\d+)/*?", std::nullopt);
    const auto result = completed(pattern.exec("https://www.example.com/posts/42/x/y"));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->hostname.groups.at("sub"), "www");
    EXPECT_EQ(result->pathname.input, "/posts/42/x/y");
    EXPECT_EQ(result->pathname.groups.at("section"), "posts");
    EXPECT_EQ(result->pathname.groups.at("0"), "42");
    EXPECT_EQ(result->pathname.groups.at("1"), "x/y");

    const auto optional = compile("https://example.com/items/:id?");
    const auto absent = completed(optional.exec("https://example.com/items"));
    ASSERT_TRUE(absent);
    EXPECT_EQ(absent->pathname.groups.at("id"), std::nullopt);
}

TEST(UrlPatternExec, MatchesComponentDictionariesAndBaseUrls) {
    const auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/books/:id"});
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(answer(pattern->test(UrlPatternInit{.pathname = "/books/12"})));
    EXPECT_TRUE(answer(pattern->test("/books/12", std::string_view("https://example.com/shelf/"))));
    EXPECT_FALSE(answer(pattern->test("/books/12/", std::string_view("https://example.com"))));
    EXPECT_FALSE(answer(pattern->test("/books/12", std::string_view("not a url"))));
    const auto result = completed(
        pattern->exec(UrlPatternInit{.pathname = "books/7", .base_url = "https://example.com/"}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->protocol.input, "https");
    EXPECT_EQ(result->pathname.groups.at("id"), "7");

    const auto inherited = UrlPattern::create(
        UrlPatternInit{.search = "page=:n", .base_url = "https://example.com/list?x#y"});
    ASSERT_TRUE(inherited);
    EXPECT_EQ(inherited->pathname(), "/list");
    EXPECT_EQ(inherited->hash(), "*");
    EXPECT_EQ(inherited->username(), "*");
    EXPECT_TRUE(answer(inherited->test("https://example.com/list?page=2#top")));
}

TEST(UrlPatternOptions, IgnoreCaseAppliesToPathSearchAndHash) {
    const auto sensitive = compile("https://example.com/Docs?Q#F");
    EXPECT_FALSE(answer(sensitive.test("https://example.com/docs?q#f")));
    const auto insensitive = compile("https://example.com/Docs?Q#F", std::nullopt,
                                     UrlPatternOptions{.ignore_case = true});
    EXPECT_TRUE(answer(insensitive.test("https://example.com/docs?q#f")));
    EXPECT_TRUE(answer(insensitive.test("https://EXAMPLE.com/DOCS?Q#F")));
}

TEST(UrlPatternNormalisation, CanonicalisesFixedTextPerComponent) {
    const auto pattern = compile("https://User\\:Pa ss@EXAMPLE.com:443/a b/../c?x y#z w");
    EXPECT_EQ(pattern.protocol(), "https");
    EXPECT_EQ(pattern.username(), "User");
    EXPECT_EQ(pattern.password(), "Pa%20ss");
    EXPECT_EQ(pattern.hostname(), "example.com");
    EXPECT_EQ(pattern.port(), "");
    EXPECT_EQ(pattern.pathname(), "/c");
    EXPECT_EQ(pattern.search(), "x%20y");
    EXPECT_EQ(pattern.hash(), "z%20w");

    // The default port is dropped only when the protocol is written as a special scheme.
    EXPECT_EQ(compile("HTTPS://example.com:443").port(), "443");
    EXPECT_EQ(compile("http://0x7f.1/").hostname(), "127.0.0.1");
    EXPECT_EQ(compile("http://[\\:\\:FFFF\\:1]/").hostname(), "[\\:\\:ffff\\:1]");
    EXPECT_EQ(compile("https://example.com/:id(\\d+)").pathname(), "/:id(\\d+)");
    EXPECT_EQ(compile("https://example.com/(\\d+)").pathname(), "/(\\d+)");
    EXPECT_EQ(compile("https://example.com/([^\\/]+?)").pathname(), "/([^\\/]+?)");
    EXPECT_TRUE(compile("https://example.com/(\\d+)").has_regexp_groups());
}

TEST(UrlPatternErrors, NameTheComponentAndTheReason) {
    const std::vector<std::pair<UrlPatternInit, const char*>> cases{
        {UrlPatternInit{.protocol = "htt p"}, "protocol"},
        {UrlPatternInit{.hostname = "exa mple.com"}, "hostname"},
        {UrlPatternInit{.hostname = "[\\:\\:xy]"}, "hostname"},
        {UrlPatternInit{.port = "99999"}, "port"},
        {UrlPatternInit{.port = "o8"}, "port"},
        {UrlPatternInit{.pathname = "/:id/:id"}, "pathname"},
        {UrlPatternInit{.pathname = "/(\\m)"}, "pathname"},
        {UrlPatternInit{.pathname = "/(a{2,1})"}, "pathname"},
        {UrlPatternInit{.pathname = "/(a]b)"}, "pathname"},
        {UrlPatternInit{.pathname = "/([z-a])"}, "pathname"},
        {UrlPatternInit{.pathname = "/(\\k<x>)"}, "pathname"},
        {UrlPatternInit{.pathname = "/((?<x>a)(?<x>b))"}, "pathname"},
        {UrlPatternInit{.pathname = "/((?<=a+)b)"}, "pathname"},
        {UrlPatternInit{.pathname = "/(?:a)"}, "pathname"},
        {UrlPatternInit{.pathname = "/(a(b))"}, "pathname"},
        {UrlPatternInit{.pathname = "/()"}, "pathname"},
        {UrlPatternInit{.pathname = "/(caf\xC3\xA9)"}, "pathname"},
        {UrlPatternInit{.pathname = "/{a"}, "pathname"},
        {UrlPatternInit{.pathname = "/a}"}, "pathname"},
        {UrlPatternInit{.pathname = "/a\\"}, "pathname"},
        {UrlPatternInit{.pathname = "/:"}, "pathname"},
        {UrlPatternInit{.search = "(\\p{Nonsense})"}, "search"},
        {UrlPatternInit{.hash = "([\\d--])"}, "hash"},
    };
    for (const auto& [init, component] : cases) {
        const auto pattern = UrlPattern::create(init);
        ASSERT_FALSE(pattern) << "accepted a pattern for " << component;
        EXPECT_NE(pattern.error().message.find(std::string("invalid pattern for ") + component),
                  std::string::npos)
            << pattern.error().message;
    }
    EXPECT_FALSE(UrlPattern::create("/no/protocol"));
    EXPECT_FALSE(UrlPattern::create("/x", std::string_view("not a base")));
    EXPECT_FALSE(UrlPattern::create(UrlPatternInit{.pathname = "/x", .base_url = ""}));
}

TEST(UrlPatternRegExp, FollowsJavaScriptSemantics) {
    struct Case {
        const char* pathname;
        const char* input;
        bool matches;
    };
    const std::vector<Case> cases{
        {"/(\\d+)", "/123", true},
        {"/(\\w+)", "/caf%C3%A9", false},
        {"/([^])", "/x", true},
        {"/(a|)", "/", true},
        {"/(\\u{61}\\x62\\u0063)", "/abc", true},
        {"/([\\p{L}--[a-z]])", "/A", true},
        {"/([\\p{L}--[a-z]])", "/a", false},
        {"/([\\q{ab|c}])", "/ab", true},
        {"/((?i:ab))", "/AB", true},
        {"/((?<x>a)\\k<x>)", "/aa", true},
        {"/((?=a)a)", "/a", true},
        {"/(\\/)", "//", true},
    };
    for (const auto& c : cases) {
        const auto pattern = UrlPattern::create(UrlPatternInit{.pathname = c.pathname});
        ASSERT_TRUE(pattern) << c.pathname << ": " << pattern.error().message;
        EXPECT_EQ(answer(pattern->test(UrlPatternInit{.pathname = c.input})), c.matches)
            << c.pathname << " vs " << c.input;
    }
    // A named group inside a regexp group does not shift the pattern's own group numbers.
    const auto named = UrlPattern::create(UrlPatternInit{.pathname = "/((?<x>a)b)/(c)"});
    ASSERT_TRUE(named);
    const auto result = completed(named->exec(UrlPatternInit{.pathname = "/ab/c"}));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pathname.groups.at("0"), "ab");
    EXPECT_EQ(result->pathname.groups.at("1"), "c");
}

TEST(UrlPatternMatching, AMatchThatCannotFinishIsAnErrorNotANo) {
    // Nested alternatives over a long run of "a": more paths than the match limit allows.
    const auto pattern = UrlPattern::create(UrlPatternInit{.pathname = "/((?:a|aa)*[bc])"});
    ASSERT_TRUE(pattern);
    const auto start = std::chrono::steady_clock::now();
    const auto crawling = pattern->test(UrlPatternInit{.pathname = "/" + std::string(60, 'a')});
    ASSERT_FALSE(crawling) << "answered " << *crawling;
    EXPECT_TRUE(crawling.error().message.starts_with("cannot match the pathname"))
        << crawling.error().message;
    EXPECT_FALSE(pattern->exec("https://example.com/" + std::string(60, 'a')));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    // The same pattern still answers where it can.
    EXPECT_TRUE(answer(pattern->test(UrlPatternInit{.pathname = "/aaab"})));
    EXPECT_FALSE(answer(pattern->test(UrlPatternInit{.pathname = "/x"})));
}

TEST(UrlPatternMatching, HugeAndInvalidInputsAnswer) {
    const auto wildcard = compile("https://example.com/*");
    EXPECT_TRUE(answer(wildcard.test("https://example.com/" + std::string(500'000, 'x'))));
    EXPECT_FALSE(answer(wildcard.test(std::string_view("\xFF\xFE"))));
    EXPECT_FALSE(answer(wildcard.test(
        platform::url::Url{.protocol = "https", .hostname = "example.com", .pathname = "/\xFF"})));
}

// Cases that once ran into the match limit or took seconds; each must now give the right answer.
TEST(UrlPatternMatching, WildcardHeavyPatternsAnswerCorrectly) {
    std::string deep = "https://example.com/";
    for (int i = 0; i < 300; ++i)
        deep += "a/";
    const auto three_levels = compile("https://example.com/*/*/*/end");
    EXPECT_FALSE(answer(three_levels.test(deep + "endx")));
    EXPECT_TRUE(answer(three_levels.test(deep + "end")));

    const auto many_stars = compile("https://example.com/****************foo/bar");
    EXPECT_TRUE(answer(many_stars.test("https://example.com/foo/bar")));
    EXPECT_TRUE(answer(many_stars.test("https://example.com/x/yfoo/bar")));
    EXPECT_FALSE(answer(many_stars.test("https://example.com/foo/baz")));

    // The protocol is 71 "*" and "ht"; the pathname "+htt" starts with a modifier.
    EXPECT_FALSE(UrlPattern::create(std::string(71, '*') + "ht:+htt", std::nullopt));
    const auto many_star_protocol = compile(std::string(71, '*') + "tp://example.com/");
    EXPECT_TRUE(answer(many_star_protocol.test("http://example.com/")));
    EXPECT_FALSE(answer(many_star_protocol.test("https://example.com/")));
}

TEST(UrlPatternOptions, IgnoreCaseCompilesLongRegexpGroups) {
    const auto dots = compile("https://example.com/(" + std::string(1000, '.') + ")", std::nullopt,
                              UrlPatternOptions{.ignore_case = true});
    EXPECT_TRUE(answer(dots.test("https://example.com/" + std::string(1000, 'X'))));
    EXPECT_FALSE(answer(dots.test("https://example.com/" + std::string(999, 'X'))));
    // Still folding case where it matters.
    const auto letters = compile("https://example.com/([a-c]+.)", std::nullopt,
                                 UrlPatternOptions{.ignore_case = true});
    EXPECT_TRUE(answer(letters.test("https://example.com/ABCd")));
    EXPECT_FALSE(answer(letters.test("https://example.com/ABDd")));
}

} // namespace
