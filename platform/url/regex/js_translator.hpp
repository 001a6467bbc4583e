#pragma once

// The regular expressions of URL patterns are JavaScript regular expressions (with the "v"
// flag). PCRE2 runs them, so each source is first checked against the JavaScript grammar and
// rewritten into PCRE2 syntax with the same meaning (JavaScript's ".", "\s", "$", class set
// operations and escapes differ from PCRE2's).

#include "platform/base/result.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::url::detail {

struct TranslatedRegex {
    std::string pcre2_source;
    // One entry per capturing group in order: true for named groups ("(?<n>...)"), which
    // only regexp groups written by the pattern's author can introduce.
    std::vector<bool> capture_is_named;
};

// Checks `source` as a JavaScript regular expression (flag "v") and rewrites it for PCRE2.
// The error names what is wrong.
[[nodiscard]] Result<TranslatedRegex> translate_js_regex(std::string_view source);

// JavaScript's identifier characters, which also make up the names of a URL pattern's groups.
[[nodiscard]] bool is_identifier_start(char32_t c);
[[nodiscard]] bool is_identifier_part(char32_t c);
// Whether the characters of `ranges` (inclusive) have no case variants outside them. Answering
// false is always safe: it only costs a faster form of a class.
[[nodiscard]] bool
closed_under_case_folding(const std::vector<std::pair<char32_t, char32_t>>& ranges);

} // namespace platform::url::detail
