#pragma once

// Code-point classes of the URL standard and the parsers' end-of-input marker, shared by the
// URL parser, host parsing and percent-decoding.

namespace platform::url::detail {

// Past every code point, so that reading beyond the input yields no character.
constexpr char32_t eof = 0xFFFFFFFF;

inline bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_ascii_alphanumeric(char32_t c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
inline bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
inline int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

} // namespace platform::url::detail
