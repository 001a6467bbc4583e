#include "platform/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string decode(const std::string& bytes) {
    return platform::decode_utf8_lossy(
        {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

const std::string R = "\xEF\xBF\xBD";

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequenceOnce) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain ascii\r\n", "plain ascii\r\n"},
        {"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80"},
        {"\xFF", R},
        {"\xC0\xAF", R + R},                 // overlong lead bytes are never valid
        {"\xE0\x80\xAF", R + R + R},         // E0 needs A0..BF next
        {"\xED\xA0\x80", R + R + R},         // surrogates
        {"\xF4\x90\x80\x80", R + R + R + R}, // above U+10FFFF
        {"\xF0\x90\x80", R},                 // truncated at the end: one subpart
        {"\xE2\x80", R},
        {"\xE2\x80x", R + "x"}, // the offending byte starts over
        // The Unicode standard's own example.
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         "a" + R + R + R + "b" + R + "c" + R + R + "d"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decode(c.in), c.out) << c.in;
}

// Invalid bytes escaped one by one to U+DC00 + byte, so that each stays distinct from every
// real character, and written back as themselves.
TEST(Utf8Escape, EscapesEachInvalidByteAndWritesItBack) {
    struct Case {
        std::string in;
        std::u32string out;
    };
    const Case cases[] = {
        {"a\xC3\xA9", U"a\u00E9"},
        {"\xFF", U"\xDCFF"},
        {"\xE2\x80x", U"\xDCE2\xDC80x"},         // one subpart, two escapes
        {"\xED\xA0\x80", U"\xDCED\xDCA0\xDC80"}, // an encoded surrogate
        {"\xF0\x9F\x98", U"\xDCF0\xDC9F\xDC98"}, // truncated at the end
        {"\xEF\xBF\xBD\xBD", U"\uFFFD\xDCBD"},   // a real U+FFFD stays one
        {"\xC3\xA9\xC3", U"\u00E9\xDCC3"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::decode_utf8(c.in, platform::InvalidUtf8::escape), c.out) << c.in;
        std::string back;
        for (char32_t code_point : c.out)
            platform::append_utf8(code_point, back, platform::InvalidUtf8::escape);
        EXPECT_EQ(back, c.in) << c.in;
    }
}

} // namespace
