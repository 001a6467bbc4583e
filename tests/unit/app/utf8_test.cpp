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

} // namespace
