/*
 * Standard base64 encoding and decoding used to check the updater key. encode packs each three
 * bytes into 24 bits and writes four alphabet characters, padding with '=' where bytes are
 * missing. decode adds six bits per character and outputs a byte each time eight bits are ready,
 * stopping at the first '='.
 */
#pragma once

// Plain base64 for the tests, written independently of the updater's strict decoder.

#include <cstdint>
#include <string>
#include <string_view>

namespace test_base64 {

inline constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

inline std::string encode(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // For example, "M" (0x4D) becomes group 0x4D0000. Its indices are 19 and 16, giving "TQ",
        // followed by "==" for the two missing bytes.
        std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    }
    return out;
}

// Assumes valid input.
inline std::string decode(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        // Older bits shift off the top of the 32-bit value, which does no harm because only the
        // low count + 8 bits are read. A character outside the alphabet would turn find()'s npos
        // into bits here.
        bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            // count keeps the number of bits not yet output. After four characters, 24 bits have
            // given three bytes and count is back to 0.
            out += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return out;
}

} // namespace test_base64
