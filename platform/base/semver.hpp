#pragma once

#include "platform/base/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// A Semantic Versioning 2.0.0 version.
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::vector<std::string> build;

    // Exact equality: build metadata included.
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Precedence: build metadata is ignored, so "1.0.0+a" and "1.0.0+b" are equivalent (neither is
// less) yet not equal; hence a weak ordering.
[[nodiscard]] std::weak_ordering operator<=>(const SemVer& lhs, const SemVer& rhs);

// Strict parse: "MAJOR.MINOR.PATCH[-PRE][+BUILD]" and nothing else (no "v" prefix, no blanks).
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// The canonical text, which parses back to an equal value.
[[nodiscard]] std::string to_string(const SemVer& version);

} // namespace platform
