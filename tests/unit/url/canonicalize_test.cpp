#include "platform/url/pattern/canonicalize.hpp"

#include "platform/url/pattern/pattern_error.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace {

using platform::url::detail::canonicalize_hostname;
using platform::url::detail::canonicalize_pathname;
using platform::url::detail::canonicalize_port;
using platform::url::detail::canonicalize_protocol;
using platform::url::detail::Canonicalizer;
using platform::url::detail::PatternError;

// The canonical text, or the error as text, so that a shortcut must also reject what the URL
// parser rejects.
std::string outcome(const std::function<std::string()>& canonicalize) {
    try {
        return "ok: " + canonicalize();
    } catch (const PatternError& error) {
        return "error: " + error.message;
    }
}

// Inputs sit on the shortcuts' edges: plain ASCII next to uppercase, non-ASCII, percent signs,
// escapes, IPv4 and IPv6 forms, and characters the parser stops at or strips.
TEST(Canonicalize, ShortcutsGiveTheUrlParsersAnswer) {
    const std::string_view protocols[] = {
        "http", "HTTP",  "hTtPs",  "ws", "file", "FILE",   "git+ssh",   "a.b-c+d", "x1", "1x",
        "+x",   "ht tp", "ht\ttp", "h:", "h%74", "\\http", "h\xC3\xA9", "http*",   "",   "a",
    };
    for (std::string_view value : protocols) {
        EXPECT_EQ(outcome([&] { return canonicalize_protocol(value); }), outcome([&] {
                      return canonicalize_protocol(value, Canonicalizer::url_parser_only);
                  }))
            << value;
    }

    const std::string_view hostnames[] = {
        "example.com",
        "EXAMPLE.Com",
        "a_b-c.d",
        "localhost",
        "LocalHost",
        "127.0.0.1",
        "0.0.0.0",
        "255.255.255.255",
        "256.0.0.1",
        "127.1",
        "127.0.0.01",
        "0127.0.0.1",
        "0x7f.0.0.1",
        "1.2.3.4.",
        "1.2.3.4.5",
        "1.2.3",
        "1..2.3",
        "1.2.3.0x",
        "4294967295",
        "4294967296",
        "foo.0x",
        "foo.bad",
        "foo.BAD",
        "abc",
        "x.",
        ".",
        "..",
        "a..b",
        "xn--a",
        "xn--nxasmq6b",
        "ex%41mple.com",
        "%7F",
        "ex ample",
        "ex\tample",
        "a:80",
        "a/b",
        "a?b",
        "a#b",
        "a\\b",
        "[::1]",
        "[::FFFF:127.0.0.1]",
        "[1::",
        "caf\xC3\xA9.fr",
        "\xFF.com",
        "a@b",
        "a*b",
        "-",
        "_",
        "",
    };
    for (std::string_view scheme : {"http", "https", "wss", "ftp", "file", "", "git"}) {
        for (std::string_view value : hostnames) {
            EXPECT_EQ(outcome([&] { return canonicalize_hostname(value, scheme); }), outcome([&] {
                          return canonicalize_hostname(value, scheme,
                                                       Canonicalizer::url_parser_only);
                      }))
                << value << " under \"" << scheme << "\"";
        }
    }

    const std::string_view ports[] = {
        "80",     "080",    "0080", "443", "8080", "0",  "00000", "65535", "65536",        "99999",
        "123456", "000080", "21",   "-1",  "+1",   "8o", "8 0",   "8\t0",  "\xEF\xBC\x98", "",
    };
    const std::optional<std::string_view> protocols_for_port[] = {
        std::nullopt, "http", "https", "ws", "wss", "ftp", "file", "git", "",
    };
    for (const auto& protocol : protocols_for_port) {
        for (std::string_view value : ports) {
            EXPECT_EQ(outcome([&] { return canonicalize_port(value, protocol); }), outcome([&] {
                          return canonicalize_port(value, protocol, Canonicalizer::url_parser_only);
                      }))
                << value << " under \"" << protocol.value_or("(none)") << "\"";
        }
    }

    const std::string_view pathnames[] = {
        "/",      "//",      "/a/b", "/a/b/",   "a/b",   "a",     "-",    "~user/x_y",
        "/A/B",   "/.",      "/..",  "/a/../b", "/./a",  ".",     "..",   "a/.",
        "/%2e/x", "/%2E%2e", "/%41", "/a b",    "/a\\b", "/a?b",  "/a#b", "/caf\xC3\xA9",
        "/\xFF",  "/a\tb",   "/{x}", "/a|b",    "C:",    "/C:/x", "/C|",  "\\x",
    };
    for (std::string_view value : pathnames) {
        EXPECT_EQ(outcome([&] { return canonicalize_pathname(value); }), outcome([&] {
                      return canonicalize_pathname(value, Canonicalizer::url_parser_only);
                  }))
            << value;
    }
}

} // namespace
