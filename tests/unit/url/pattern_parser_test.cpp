#include "platform/url/pattern/pattern_parser.hpp"

#include "platform/url/pattern/component.hpp"
#include "platform/url/pattern/pattern_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::url::UrlPatternInit;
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

std::string split(std::string_view input, PatternParsing how) {
    const auto init = platform::url::detail::parse_constructor_string(input, how);
    if (!init) return "error: " + init.error().message;
    std::string out;
    for (const auto* field :
         {&init->protocol, &init->username, &init->password, &init->hostname, &init->port,
          &init->pathname, &init->search, &init->hash, &init->base_url}) {
        out += *field ? "\"" + **field + "\" " : "(none) ";
    }
    return out;
}

// Whether the protocol names a special scheme decides where the authority and the path start;
// plain protocol text answers that without compiling the protocol, and must answer as the
// compiled pattern does, for any case, for schemes next to the special ones, and for protocols
// with pattern syntax, invalid starts or other bytes.
TEST(ConstructorStringParsing, PlainProtocolsSplitAsTheCompiledProtocolDoes) {
    const std::string_view inputs[] = {
        "http://127.0.0.1:*/*",
        "HTTP://x",
        "hTTps://a/b?c#d",
        "ftp://x",
        "file:///p",
        "ws:/x",
        "wss://x",
        "git://x/y",
        "http-x://y",
        "h.ttp://y",
        "https.://x",
        "http+x://y",
        "1http://x",
        "-http://x",
        "(http)://x",
        "http*://x",
        "https?://x",
        "{http}s://x",
        ":proto://x",
        "data:text",
        "mailto:a@b",
        "HTTP:/x",
        "http:/x",
        "Https:?y",
        "WS:#h",
        "HTTP:%41",
        "foo:/x",
        "Foo:?y",
        "://x",
        "/path",
        "?q",
        "#h",
        "",
        "ht%74p://x",
        "caf\xC3\xA9://x",
        "\xFF://x",
        "ht\\tp://x",
    };
    for (std::string_view input : inputs) {
        EXPECT_EQ(split(input, PatternParsing::fastest),
                  split(input, PatternParsing::full_parser_only))
            << input;
    }
}

} // namespace
