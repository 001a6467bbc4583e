#include "platform/url/pattern/component.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::url::detail::compile_component;
using platform::url::detail::Component;
using platform::url::detail::ComponentMatcher;
using platform::url::detail::default_options;
using platform::url::detail::Options;
using platform::url::detail::pathname_options;

std::string as_is(std::string_view text) {
    return std::string(text);
}

std::string describe(const platform::Result<std::optional<ComponentMatcher::Groups>>& result) {
    if (!result) return "error: " + result.error().message;
    if (!result->has_value()) return "no match";
    std::string out = "match";
    for (const auto& group : **result)
        out += group ? " [" + *group + "]" : " (unset)";
    return out;
}

// Components of fixed text and wildcards are matched without the regular expression; they must
// give the expression's answer and groups, including which of several wildcards takes the text.
TEST(ComponentMatcher, DirectMatchingAgreesWithTheRegularExpression) {
    const std::vector<std::string> patterns{
        "*",         "/*",      "/*/*/*/end", "/****foo/bar", "{/*}?",   "/*?", "/**",  "*.html",
        "/a*b*c",    "{x}?*",   "{/*}*x",     "*{/*}?",       "/*{-*}?", "foo", "",     "**a**",
        "{/x*y}?/*", "{ab}?b*", "/Foo*",      "(.*)?",        "(.*)+",   "*?",  "{*}*", "{foo}",
    };
    const std::vector<std::string> subjects{
        "",     "/",          "/foo/bar", "/a/b/c/end", "/abcabc",
        "x",    "/x/",        "a",        "/a-b-c",     "/foo/barfoo/bar",
        "aaa",  "index.html", "/end",     "/a/end",     "/xay/q",
        "abb",  "/fOO/x",     "/foo",     "/x\nend",    "/caf\xC3\xA9",
        "/\xFF"};
    for (const Options& base : {default_options, pathname_options}) {
        for (const bool ignore_case : {false, true}) {
            Options options = base;
            options.ignore_case = ignore_case;
            for (const auto& pattern : patterns) {
                const Component fast = compile_component(pattern, as_is, options);
                const Component reference = compile_component(
                    pattern, as_is, options, ComponentMatcher::Strategy::regular_expression_only);
                EXPECT_FALSE(fast.matcher.uses_regular_expression()) << pattern;
                for (const auto& subject : subjects) {
                    EXPECT_EQ(describe(fast.matcher.exec(subject)),
                              describe(reference.matcher.exec(subject)))
                        << "pattern " << pattern << " subject " << subject << " ignore_case "
                        << ignore_case << " prefix " << options.prefix;
                }
            }
        }
    }
}

TEST(ComponentMatcher, OnlyRegexpGroupsSegmentsAndRepeatedTextNeedTheRegularExpression) {
    for (const char* pattern : {"/:id", "/(\\d+)", "/{ab}*", "/{ab}+", "/{/:x}?"}) {
        EXPECT_TRUE(
            compile_component(pattern, as_is, pathname_options).matcher.uses_regular_expression())
            << pattern;
    }
}

} // namespace
