#pragma once

// UTS #46 ToASCII of a domain (UTF-8), non-transitional, with the bidi and CONTEXTJ checks and
// without hyphen and DNS length checks; nothing when the domain is not valid. ICU does it on
// Linux, the system's IdnToAscii on Windows.

#include <optional>
#include <string>

namespace platform::url::detail {

[[nodiscard]] std::optional<std::string> uts46_to_ascii(const std::string& utf8);

} // namespace platform::url::detail
