/*
 * Tests parse_port_announcement, which takes one output line as bytes and returns its port or
 * nothing. The table shows the accepted form: optional Unicode white space, the exact upper-case
 * prefix "TAVRIN_PORT=", optional white space, at most one plus sign directly before the digits,
 * then white space up to the end. Leading zeros are allowed, but the value must lie within 0 to
 * 65535. Every Unicode white space character is tested in each of the three places.
 * trim_unicode_white_space is checked so that it trims only those characters.
 */
#include "src/server/port_announcement.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Turns the test string into the byte span that the parser takes, without copying.
std::optional<std::uint16_t> parse(const std::string& line) {
    return tavrin::parse_port_announcement(
        {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

// The expected port is nullopt when the line must be rejected.
struct Case {
    const char* name;
    std::string line;
    std::optional<std::uint16_t> port;
};

TEST(PortAnnouncement, ReadsExactlyTheAnnouncedPort) {
    const Case cases[] = {
        {"plain", "TAVRIN_PORT=8080", 8080},
        {"with line feed", "TAVRIN_PORT=8080\n", 8080},
        {"blanks, plus sign, leading zeros, CRLF", "  TAVRIN_PORT= +008080 \r\n", 8080},
        {"highest port", "TAVRIN_PORT=65535\n", 65535},
        {"port zero", "TAVRIN_PORT=0\n", 0},
        {"all zeros", "TAVRIN_PORT=+0000\n", 0},
        {"tabs and form feeds", "\t\fTAVRIN_PORT=\v42\t\n", 42},
        {"lone carriage return", "TAVRIN_PORT=9\r", 9},
        {"no-break space and ideographic space", "\u00a0TAVRIN_PORT=\u3000123\u2029", 123},
        {"next line and narrow no-break space", "\u0085TAVRIN_PORT=7\u202f", 7},
        {"leading zeros beyond five digits", "TAVRIN_PORT=0000000001", 1},

        {"nothing after the prefix", "TAVRIN_PORT=\n", std::nullopt},
        {"lone plus", "TAVRIN_PORT=+\n", std::nullopt},
        {"minus sign", "TAVRIN_PORT=-8080\n", std::nullopt},
        {"above 65535", "TAVRIN_PORT=65536\n", std::nullopt},
        {"far above 65535", "TAVRIN_PORT=99999999999999999999\n", std::nullopt},
        {"two groups of digits", "TAVRIN_PORT=80 80\n", std::nullopt},
        {"digits and a letter", "TAVRIN_PORT=8080a\n", std::nullopt},
        {"prefix in lower case", "tavrin_port=8080\n", std::nullopt},
        {"colon for the equals sign", "TAVRIN_PORT:8080\n", std::nullopt},
        {"two plus signs", "TAVRIN_PORT=++8080\n", std::nullopt},
        {"blank between plus and digits", "TAVRIN_PORT=+ 8080\n", std::nullopt},
        {"blank inside the prefix", "TAVRIN_PORT =8080\n", std::nullopt},
        {"text before the prefix", "port TAVRIN_PORT=8080\n", std::nullopt},
        {"full-width digits", "TAVRIN_PORT=\uff18\uff10\n", std::nullopt},
        {"zero-width space is no white space", "\u200bTAVRIN_PORT=8080\n", std::nullopt},
        {"empty line", "", std::nullopt},
        {"white space only", " \r\n", std::nullopt},
        {"invalid UTF-8 after the digits", "TAVRIN_PORT=8080\xff\n", std::nullopt},
        {"invalid UTF-8 before the prefix", "\xc3TAVRIN_PORT=8080\n", std::nullopt},
    };
    // The case name is printed on failure, because a single test runs every row.
    for (const auto& c : cases) {
        EXPECT_EQ(parse(c.line), c.port) << c.name;
    }
}

TEST(PortAnnouncement, TrimsEveryUnicodeWhiteSpaceCharacter) {
    // The 25 code points with the Unicode White_Space property. The highest is 0x3000, so at most
    // three UTF-8 bytes are needed.
    const char32_t white_space[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                    0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                    0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                    0x2029, 0x202F, 0x205F, 0x3000};
    // A minimal UTF-8 encoder for code points below 0x10000. For example, 0x3000 gives 0xE3, then
    // 0x80 | 0 = 0x80 twice, and 0xA0 gives 0xC2 0xA0.
    auto utf8 = [](char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    };
    for (char32_t c : white_space) {
        const std::string ws = utf8(c);
        // The same character is placed before the prefix, between "=" and the digits, and after
        // the digits. On failure the code point is printed in hexadecimal.
        EXPECT_EQ(parse(ws + "TAVRIN_PORT=" + ws + "80" + ws), 80) << std::hex << std::uint32_t(c);
    }
}

TEST(PortAnnouncement, TrimmingLeavesOtherCharactersAlone) {
    // The bytes of "é" are all 0x80 or above, yet they are kept. This shows trimming works on
    // whole decoded characters, not on single bytes.
    EXPECT_EQ(tavrin::trim_unicode_white_space(" \u00e9x\u00e9 \n"), "\u00e9x\u00e9");
    EXPECT_EQ(tavrin::trim_unicode_white_space("\u2000\u3000"), "");
    EXPECT_EQ(tavrin::trim_unicode_white_space("a"), "a");
}

} // namespace
