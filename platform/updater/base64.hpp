#pragma once

#include "platform/base/result.hpp"

#include <string>
#include <string_view>

namespace platform::updater {

// Strict standard base64 (RFC 4648 section 4): padding required, no blanks or line breaks, and
// the unused bits of the last group zero, so each byte string has exactly one accepted text.
[[nodiscard]] Result<std::string> decode_base64(std::string_view text);

} // namespace platform::updater
