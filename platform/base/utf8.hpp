#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace platform {

// What decoding makes of bytes that are not UTF-8.
enum class InvalidUtf8 {
    // One U+FFFD REPLACEMENT CHARACTER per maximal invalid subpart (the Unicode standard's
    // recommended practice).
    replace,
    // Each invalid byte b becomes the lone surrogate U+DC00 + b. Valid input never decodes to
    // a surrogate, so such a byte equals only the same byte, never a real character, and
    // append_utf8 with this policy writes it back unchanged.
    escape,
};

// The sequence at the front of some bytes: its code point, or none when the bytes are a
// maximal invalid subpart (the longest start of a sequence that no byte could complete).
struct Utf8Sequence {
    std::optional<char32_t> code_point;
    std::size_t length = 1;
};

// Decodes the sequence that starts `bytes`, which must not be empty.
[[nodiscard]] Utf8Sequence decode_utf8_sequence(std::string_view bytes);

[[nodiscard]] std::u32string decode_utf8(std::string_view bytes,
                                         InvalidUtf8 invalid = InvalidUtf8::replace);

// Decodes bytes as UTF-8 with InvalidUtf8::replace back into UTF-8; always valid UTF-8.
[[nodiscard]] std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

// Appends the UTF-8 form of `c`; with InvalidUtf8::escape an escaped byte goes back to the
// byte itself.
void append_utf8(char32_t c, std::string& out, InvalidUtf8 invalid = InvalidUtf8::replace);

[[nodiscard]] std::string encode_utf8(std::u32string_view code_points);

} // namespace platform
