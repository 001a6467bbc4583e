#include "platform/url/pattern/pattern_parser.hpp"

#include "platform/url/pattern/pattern_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::url::detail::default_options;
using platform::url::detail::escape_pattern_string;
using platform::url::detail::escape_regexp_string;
using platform::url::detail::hostname_options;
using platform::url::detail::Options;
using platform::url::detail::parse_pattern_string;
using platform::url::detail::Part;
using platform::url::detail::pathname_options;
using platform::url::detail::PatternError;
using platform::url::detail::PatternParsing;

// Every field of every part, and each text the callback was given, or the error.
std::string parsed(std::string_view input, const Options& options, PatternParsing how) {
    std::string seen;
    const auto bracket = [&seen](std::string_view text) {
        seen += "<" + std::string(text) + ">";
        return "[" + std::string(text) + "]";
    };
    std::string out;
    try {
        for (const Part& part : parse_pattern_string(input, options, bracket, how)) {
            out += std::to_string(static_cast<int>(part.type)) + " " + part.value + " " +
                   std::to_string(static_cast<int>(part.modifier)) + " " + part.name + " " +
                   part.prefix + " " + part.suffix + "; ";
        }
    } catch (const PatternError& error) {
        out += "error: " + error.message;
    }
    return out + " callbacks " + seen;
}

// The shortcuts for "*", "*" after the options' prefix and plain text must give the parser's
// parts, including the callback's answers for the prefix and suffix; inputs sit next to them:
// other wildcard spellings, modifiers, names, groups, escapes, non-ASCII and invalid bytes.
TEST(PatternParsing, ShortcutsGiveTheFullParsersParts) {
    const std::string_view inputs[] = {
        "*",    "",    "http", "HTTP",        "127.0.0.1", "a-b_c~d.e", "/path/to", " ",   "%2A",
        "**",   "*?",  "*+",   "a*",          "*a",        "/*",        "(.*)",     "/*?", "//*",
        "/*/",  "/**", ".*",   ":name",       "a:b",       "a?",        "a+",       "{a}", "{a}?",
        "a\\*", "\\",  "(",    "caf\xC3\xA9", "\xFF",      "a\tb",      "[x]",      "a|b", "$^",
    };
    for (const Options& options : {default_options, hostname_options, pathname_options}) {
        for (std::string_view input : inputs) {
            EXPECT_EQ(parsed(input, options, PatternParsing::fastest),
                      parsed(input, options, PatternParsing::full_parser_only))
                << input << " with prefix \"" << options.prefix << "\"";
        }
    }
}

// Escaping copies the text between special characters in runs: each special character, first,
// last or next to another, gets exactly one backslash, and nothing else changes.
TEST(PatternEscaping, BackslashesEachSpecialCharacterOnce) {
    struct Case {
        std::string_view in;
        std::string_view regexp;
        std::string_view pattern;
    };
    const Case cases[] = {
        {"", "", ""},
        {"abc", "abc", "abc"},
        {"a.b", "a\\.b", "a.b"},
        {"*", "\\*", "\\*"},
        {"**", "\\*\\*", "\\*\\*"},
        {"(x)", "\\(x\\)", "\\(x\\)"},
        {":id/", ":id\\/", "\\:id/"},
        {"\\", "\\\\", "\\\\"},
        {"a+b?", "a\\+b\\?", "a\\+b\\?"},
        {"[^$]|", "\\[\\^\\$\\]\\|", "[^$]|"},
        {"{}", "\\{\\}", "\\{\\}"},
        {"caf\xC3\xA9.", "caf\xC3\xA9\\.", "caf\xC3\xA9."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escape_regexp_string(c.in), c.regexp) << c.in;
        EXPECT_EQ(escape_pattern_string(c.in), c.pattern) << c.in;
    }
}

} // namespace
