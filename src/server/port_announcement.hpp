#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tavrin {

inline constexpr std::string_view kPortPrefix = "TAVRIN_PORT=";

// The port a standard-output line of the server announces, or nothing when the line is no
// announcement: the line decoded as UTF-8 (lossily) and trimmed of Unicode white space starts
// with "TAVRIN_PORT=", and the rest, trimmed again, is an optional "+" and ASCII digits with a
// value of at most 65535.
[[nodiscard]] std::optional<std::uint16_t>
parse_port_announcement(std::span<const std::uint8_t> line);

// `text` without leading and trailing characters of the Unicode White_Space property.
[[nodiscard]] std::string_view trim_unicode_white_space(std::string_view text);

} // namespace tavrin
