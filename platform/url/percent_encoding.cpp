/*
 * Percent-encodes code points against the URL encode sets and decodes percent escapes back into
 * raw bytes. in_encode_set decides membership, and percent_encode uses it to choose between
 * appending the code point as UTF-8 and appending each UTF-8 byte as "%XX" with upper-case hex.
 * percent_decode does not depend on the encode sets and works byte by byte.
 */
#include "platform/url/percent_encoding.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/code_points.hpp"

namespace platform::url::detail {

bool in_encode_set(char32_t c, EncodeSet set) {
    // Every set contains the C0 controls, DEL (0x7F) and all non-ASCII code points; each case
    // below only adds ASCII punctuation to that base.
    const bool c0 = c <= 0x1F || c > 0x7E;
    auto any_of = [c](std::string_view chars) {
        // The c < 0x80 guard keeps the narrowing cast from mapping a non-ASCII code point onto an
        // ASCII character in the list.
        return c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
    case EncodeSet::c0_control:
        return c0;
    case EncodeSet::fragment:
        return c0 || any_of(" \"<>`");
    case EncodeSet::query:
        return c0 || any_of(" \"#<>");
    case EncodeSet::special_query:
        return c0 || any_of(" \"#<>'");
    case EncodeSet::path:
        return c0 || any_of(" \"#<>?^`{}");
    case EncodeSet::userinfo:
        return c0 || any_of(" \"#<>?^`{}/:;=@[\\]|");
    }
    // Reached only for a value outside the enumerators; such a value encodes everything.
    return true;
}

void percent_encode(char32_t c, EncodeSet set, std::string& out) {
    if (!in_encode_set(c, set)) {
        append_utf8(c, out);
        return;
    }
    // Worked example: U+00E9 is outside ASCII, so it is in every set; its UTF-8 bytes C3 A9 become
    // "%C3%A9". A space in the path set becomes "%20".
    std::string bytes;
    append_utf8(c, bytes);
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned char byte : bytes) {
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
}

std::string percent_decode(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        // A '%' needs two hex digits after it to be decoded; "%4" at the end or "%zz" are copied
        // through unchanged, so "%41%zz" decodes to "A%zz".
        if (c == '%' && i + 2 < input.size() &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            // The decoded byte is written as is, so the output may not be valid UTF-8.
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace platform::url::detail
