#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Decodes bytes as UTF-8, replacing each maximal invalid subsequence with one U+FFFD
// REPLACEMENT CHARACTER (the Unicode standard's recommended practice); always valid UTF-8.
[[nodiscard]] std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);

} // namespace platform
