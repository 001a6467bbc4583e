#include "src/server/port_announcement.hpp"

#include "platform/base/utf8.hpp"

#include <string>

namespace tavrin {
namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead` (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

char32_t decode_at(std::string_view text, std::size_t at, std::size_t length) {
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    switch (length) {
    case 1:
        return byte(0);
    case 2:
        return (char32_t{byte(0)} & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return (char32_t{byte(0)} & 0x0F) << 12 | (char32_t{byte(1)} & 0x3F) << 6 |
               (byte(2) & 0x3F);
    default:
        return (char32_t{byte(0)} & 0x07) << 18 | (char32_t{byte(1)} & 0x3F) << 12 |
               (char32_t{byte(2)} & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

} // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = sequence_length(static_cast<unsigned char>(text.front()));
        if (length > text.size() || !is_white_space(decode_at(text, 0, length))) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the last character's first byte.
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        if (!is_white_space(decode_at(text, start, text.size() - start))) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

std::optional<std::uint16_t> parse_port_announcement(std::span<const std::uint8_t> line) {
    const std::string decoded = platform::decode_utf8_lossy(line);
    std::string_view text = trim_unicode_white_space(decoded);
    if (!text.starts_with(kPortPrefix)) return std::nullopt;
    std::string_view number = trim_unicode_white_space(text.substr(kPortPrefix.size()));
    if (number.starts_with('+')) number.remove_prefix(1);
    if (number.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : number) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace tavrin
