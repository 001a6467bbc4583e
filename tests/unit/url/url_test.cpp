#include "platform/url/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using platform::url::parse_url;
using platform::url::Url;

struct HrefCase {
    const char* input;
    const char* base; // nullptr: absolute
    const char* href; // nullptr: the parser must refuse the input
};

class ParseUrl : public ::testing::TestWithParam<HrefCase> {};

TEST_P(ParseUrl, SerialisesOrRefuses) {
    const auto& c = GetParam();
    std::optional<Url> base;
    if (c.base != nullptr) {
        auto parsed = parse_url(c.base);
        ASSERT_TRUE(parsed) << parsed.error().message;
        base = *parsed;
    }
    const auto url = parse_url(c.input, base ? &*base : nullptr);
    if (c.href == nullptr) {
        EXPECT_FALSE(url) << "parsed as " << url->href;
    } else {
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->href, c.href);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseUrl,
    ::testing::Values(
        // Special schemes: case, default ports, backslashes, trimming, tabs and newlines.
        HrefCase{"HTTP://EXAMPLE.COM", nullptr, "http://example.com/"},
        HrefCase{"http://example.com:80/", nullptr, "http://example.com/"},
        HrefCase{"https://example.com:443/", nullptr, "https://example.com/"},
        HrefCase{"ws://example.com:443/", nullptr, "ws://example.com:443/"},
        HrefCase{"ftp://example.com:21/", nullptr, "ftp://example.com/"},
        HrefCase{"http://example.com:0080/", nullptr, "http://example.com/"},
        HrefCase{"http:\\\\example.com\\a\\b", nullptr, "http://example.com/a/b"},
        HrefCase{"http:example.com/", nullptr, "http://example.com/"},
        HrefCase{" \t http://exa\nmple.com/a\tb \x01", nullptr, "http://example.com/ab"},
        // IPv4 in all its number forms.
        HrefCase{"http://0x7f.0.0.1/", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://0177.0.0.1/", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://2130706433/", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://127.1/", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://1.2.3/", nullptr, "http://1.2.0.3/"},
        HrefCase{"http://0x7F000001./", nullptr, "http://127.0.0.1/"},
        HrefCase{"http://4294967295/", nullptr, "http://255.255.255.255/"},
        HrefCase{"http://4294967296/", nullptr, nullptr},
        HrefCase{"http://256.0.0.1/", nullptr, nullptr},
        HrefCase{"http://1.2.3.4.5/", nullptr, nullptr},
        HrefCase{"http://example.09/", nullptr, nullptr},
        HrefCase{"http://1.2.3.08/", nullptr, nullptr},
        // IPv6: compression of the first longest zero run, embedded IPv4, lower case.
        HrefCase{"http://[1:0:0:0:0:0:0:1]/", nullptr, "http://[1::1]/"},
        HrefCase{"http://[0:0:0:0:0:0:0:0]/", nullptr, "http://[::]/"},
        HrefCase{"http://[1:0:0:2:0:0:3:4]/", nullptr, "http://[1::2:0:0:3:4]/"},
        HrefCase{"http://[1:0:2:0:0:0:3:4]/", nullptr, "http://[1:0:2::3:4]/"},
        HrefCase{"http://[1:2:3:4:5:6:7:0]/", nullptr, "http://[1:2:3:4:5:6:7:0]/"},
        HrefCase{"http://[::ffff:192.168.0.1]/", nullptr, "http://[::ffff:c0a8:1]/"},
        HrefCase{"http://[ABCD::]:8080/", nullptr, "http://[abcd::]:8080/"},
        HrefCase{"http://[::1:2::3]/", nullptr, nullptr},
        HrefCase{"http://[1:2:3:4:5:6:7:8:9]/", nullptr, nullptr},
        HrefCase{"http://[::1.2.3]/", nullptr, nullptr}, HrefCase{"http://[::1/", nullptr, nullptr},
        // Domains: percent-decoding, forbidden code points, IDNA.
        HrefCase{"http://%41.com/", nullptr, "http://a.com/"},
        HrefCase{"http://ex%25ample.com/", nullptr, nullptr},
        HrefCase{"http://exa mple.com/", nullptr, nullptr},
        HrefCase{"http://café.com/", nullptr, "http://xn--caf-dma.com/"},
        HrefCase{"http://EXAMPLE\xE3\x80\x82"
                 "com/",
                 nullptr, "http://example.com/"},
        // An ASCII host is only lowercased, even with an "xn--" label that is not Punycode.
        HrefCase{"http://XN--A.com/", nullptr, "http://xn--a.com/"},
        // Ports.
        HrefCase{"http://example.com:65535/", nullptr, "http://example.com:65535/"},
        HrefCase{"http://example.com:65536/", nullptr, nullptr},
        HrefCase{"http://example.com:8a/", nullptr, nullptr},
        HrefCase{"http://example.com:/", nullptr, "http://example.com/"},
        // Paths: dot segments (also percent-encoded) and the path encode set.
        HrefCase{"http://x/a/b/../c/./d", nullptr, "http://x/a/c/d"},
        HrefCase{"http://x/a/%2e%2E/b/%2e", nullptr, "http://x/b/"},
        HrefCase{"http://x/../../..", nullptr, "http://x/"},
        HrefCase{"http://x/a b<>\"`{}^|", nullptr, "http://x/a%20b%3C%3E%22%60%7B%7D%5E|"},
        HrefCase{"http://x/\xC3\xA9?\xC3\xA9#\xC3\xA9", nullptr, "http://x/%C3%A9?%C3%A9#%C3%A9"},
        HrefCase{"http://x/%zz%41", nullptr, "http://x/%zz%41"},
        // Query and fragment encode sets (the apostrophe only for special schemes).
        HrefCase{"http://x/?a b'\"<>", nullptr, "http://x/?a%20b%27%22%3C%3E"},
        HrefCase{"foo://x/?a'", nullptr, "foo://x/?a'"},
        HrefCase{"http://x/#a b`<>#", nullptr, "http://x/#a%20b%60%3C%3E#"},
        // Credentials.
        HrefCase{"https://user:pa:ss@host/", nullptr, "https://user:pa%3Ass@host/"},
        HrefCase{"http://a@b@c/", nullptr, "http://a%40b@c/"},
        HrefCase{"http://:@host/", nullptr, "http://host/"},
        HrefCase{"http://us er:p w@host/", nullptr, "http://us%20er:p%20w@host/"},
        HrefCase{"http://user@/", nullptr, nullptr},
        HrefCase{"http://127.0.0.1@evil.example/", nullptr, "http://127.0.0.1@evil.example/"},
        // File URLs.
        HrefCase{"file:///C|/x", nullptr, "file:///C:/x"},
        HrefCase{"file:///C:/a/../..", nullptr, "file:///C:/"},
        HrefCase{"file://localhost/etc/hosts", nullptr, "file:///etc/hosts"},
        HrefCase{"FILE://Host/x", nullptr, "file://host/x"},
        HrefCase{"file:/x", nullptr, "file:///x"}, HrefCase{"x", "file:///a/b", "file:///a/x"},
        // Non-special schemes: opaque hosts and paths, hierarchical paths.
        HrefCase{"foo://Host/p/../q", nullptr, "foo://Host/q"},
        HrefCase{"mailto:a@b", nullptr, "mailto:a@b"},
        HrefCase{"data:text/plain,a b", nullptr, "data:text/plain,a b"},
        HrefCase{"data:a ?q", nullptr, "data:a%20?q"}, HrefCase{"foo:/a/../b", nullptr, "foo:/b"},
        HrefCase{"foo://h^st/", nullptr, nullptr},
        // Relative resolution.
        HrefCase{"../g", "http://a/b/c/d;p?q", "http://a/b/g"},
        HrefCase{"../../../g", "http://a/b/c/d;p?q", "http://a/g"},
        HrefCase{"?y", "http://a/b/c/d;p?q", "http://a/b/c/d;p?y"},
        HrefCase{"#s", "http://a/b/c/d;p?q", "http://a/b/c/d;p?q#s"},
        HrefCase{"//g/x", "http://a/b/c/d;p?q", "http://g/x"},
        HrefCase{"\\g", "http://a/b/c", "http://a/g"},
        HrefCase{"", "http://a/b?q#f", "http://a/b?q"},
        HrefCase{"http:g", "http://a/b/c", "http://a/b/g"},
        HrefCase{"#x", "mailto:a@b", "mailto:a@b#x"}, HrefCase{"x", "mailto:a@b", nullptr},
        // Invalid input.
        HrefCase{"", nullptr, nullptr}, HrefCase{"example.com/", nullptr, nullptr},
        HrefCase{"http://", nullptr, nullptr}, HrefCase{"http:///", nullptr, nullptr},
        HrefCase{"1http://x/", nullptr, nullptr}));

TEST(ParseUrl, ExposesComponentsWithoutDelimiters) {
    const auto url = parse_url("HTTPS://us%65r:pa%73s@Example.COM:8443/a/./b?c=d#e");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->protocol, "https");
    EXPECT_EQ(url->username, "us%65r");
    EXPECT_EQ(url->password, "pa%73s");
    EXPECT_EQ(url->hostname, "example.com");
    EXPECT_EQ(url->port, "8443");
    EXPECT_EQ(url->pathname, "/a/b");
    EXPECT_EQ(url->search, "c=d");
    EXPECT_EQ(url->hash, "e");

    const auto ipv6 = parse_url("http://[::1]:80/");
    ASSERT_TRUE(ipv6);
    EXPECT_EQ(ipv6->hostname, "[::1]");
    EXPECT_EQ(ipv6->port, "");

    const auto opaque = parse_url("mailto:someone@example.com?subject=x");
    ASSERT_TRUE(opaque);
    EXPECT_EQ(opaque->hostname, "");
    EXPECT_EQ(opaque->pathname, "someone@example.com");
    EXPECT_EQ(opaque->search, "subject=x");
}

TEST(ParseUrl, RefusalNamesTheInput) {
    const auto url = parse_url("http://exa mple.com/");
    ASSERT_FALSE(url);
    EXPECT_NE(url.error().message.find("exa mple.com"), std::string::npos);
}

TEST(ParseUrl, SurvivesInvalidUtf8AndLongInput) {
    const auto replaced = parse_url("http://x/\xFF\xC3");
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->pathname, "/%EF%BF%BD%EF%BF%BD");
    EXPECT_FALSE(parse_url("http://\xFF/"));
    const std::string long_path = "http://x/" + std::string(200'000, 'a');
    EXPECT_TRUE(parse_url(long_path));
}

} // namespace
