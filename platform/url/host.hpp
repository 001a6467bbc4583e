#pragma once

// Host parsing: IPv6 and IPv4 addresses, domains (to ASCII through UTS #46) and opaque hosts.

#include <optional>
#include <string>
#include <string_view>

namespace platform::url::detail {

// Parses and serialises the host `input`; `is_opaque` for URLs of non-special schemes.
// nullopt on failure.
[[nodiscard]] std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque);

} // namespace platform::url::detail
