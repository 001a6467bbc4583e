/*
 * Reads a port number from one line of output. The bytes are lossy-decoded as UTF-8 and trimmed of
 * Unicode white space, and the text must start with kPortPrefix. The rest is trimmed again and
 * must then be an optional "+" followed by decimal digits no greater than 65535.
 */
#include "src/server/port_announcement.hpp"

#include "platform/base/utf8.hpp"

#include <string>

namespace tavrin {
namespace {

// Exactly the code points of Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The length in bytes of the white-space character that starts `text` (not empty); none when
// it starts with anything else.
std::optional<std::size_t> white_space_length(std::string_view text) {
    const platform::Utf8Sequence sequence = platform::decode_utf8_sequence(text);
    if (!sequence.code_point || !is_white_space(*sequence.code_point)) return std::nullopt;
    return sequence.length;
}

} // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        const auto length = white_space_length(text);
        if (!length) break;
        text.remove_prefix(*length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the last character's first byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        // A nullopt length compares unequal, so trimming stops at any final character that is not
        // white space. For example, "a" followed by U+00A0 (bytes C2 A0) loses two bytes.
        if (white_space_length(text.substr(start)) != text.size() - start) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::optional<std::uint16_t> parse_port_announcement(std::span<const std::uint8_t> line) {
    const std::string decoded = platform::decode_utf8_lossy(line);
    std::string_view text = trim_unicode_white_space(decoded);
    if (!text.starts_with(kPortPrefix)) return std::nullopt;
    std::string_view number = trim_unicode_white_space(text.substr(kPortPrefix.size()));
    // Only one "+" is skipped and no white space may follow it, so "+ 80" fails on the space.
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checked after every digit, so "70000" fails at its fifth digit before any overflow.
        // Leading zeros pass: "0080" gives 80.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace tavrin
