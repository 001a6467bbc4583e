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

// Whole-string decoding takes ASCII bytes without the sequence decoder; it must still give
// what decoding one sequence at a time gives, for both policies, wherever ASCII meets the rest.
TEST(Utf8Decode, AgreesWithDecodingOneSequenceAtATime) {
    const auto one_at_a_time = [](std::string_view bytes, platform::InvalidUtf8 invalid) {
        std::u32string out;
        for (std::size_t i = 0; i < bytes.size();) {
            const auto sequence = platform::decode_utf8_sequence(bytes.substr(i));
            if (sequence.code_point) {
                out += *sequence.code_point;
            } else if (invalid == platform::InvalidUtf8::replace) {
                out += U'\uFFFD';
            } else {
                for (std::size_t k = 0; k < sequence.length; ++k)
                    out += char32_t{0xDC00} + static_cast<unsigned char>(bytes[i + k]);
            }
            i += sequence.length;
        }
        return out;
    };
    const std::string inputs[] = {
        "",
        std::string(1, '\0'),
        "\x7F\x80",
        "http://127.0.0.1:*/*",
        "ab\xC3\xA9"
        "cd",
        "\xF0\x9F\x98\x80z",
        "z\xF0\x9F\x98",
        "\xFF\xFE"
        "ascii after invalid",
        "a\xE2\x80"
        "b\xC2",
        "\xC0\xAF\x41",
    };
    for (const std::string& in : inputs) {
        for (auto invalid : {platform::InvalidUtf8::replace, platform::InvalidUtf8::escape}) {
            const std::u32string decoded = platform::decode_utf8(in, invalid);
            EXPECT_EQ(decoded, one_at_a_time(in, invalid)) << in;
            if (invalid == platform::InvalidUtf8::escape) {
                std::string back;
                for (char32_t code_point : decoded)
                    platform::append_utf8(code_point, back, invalid);
                EXPECT_EQ(back, in) << in;
            }
        }
    }
    // Encoding takes ASCII without append_utf8 too; U+007F and U+0080 sit on either side.
    EXPECT_EQ(platform::encode_utf8(U"a\u007F\u0080\U0001F600"), "a\x7F\xC2\x80\xF0\x9F\x98\x80");
}

} // namespace
