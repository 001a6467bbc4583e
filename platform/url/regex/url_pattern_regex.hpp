#pragma once

// The regular expressions of URL patterns are JavaScript regular expressions (with the "v"
// flag). PCRE2 runs them: each source is first checked against the JavaScript grammar and
// rewritten into PCRE2 syntax with the same meaning (JavaScript's ".", "\s", "$", class set
// operations and escapes differ from PCRE2's), then compiled once.

#include "platform/base/result.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url::detail {

struct TranslatedRegex {
    std::string pcre2_source;
    // One entry per capturing group in order: true for named groups ("(?<n>...)"), which
    // only regexp groups written by the pattern's author can introduce.
    std::vector<bool> capture_is_named;
};

// Checks `source` as a JavaScript regular expression (flags "v", plus "i" when
// `ignore_case`) and rewrites it for PCRE2. The error names what is wrong.
[[nodiscard]] Result<TranslatedRegex> translate_js_regex(std::string_view source);

class CompiledRegex {
public:
    [[nodiscard]] static Result<CompiledRegex> compile(std::string_view js_source,
                                                       bool ignore_case);

    // Matches the whole subject. On a match, returns the text of each unnamed capturing
    // group (nullopt for a group that did not take part). A subject that runs into the
    // match limits counts as no match.
    [[nodiscard]] std::optional<std::vector<std::optional<std::string>>>
    exec(std::string_view subject) const;
    [[nodiscard]] bool matches(std::string_view subject) const;

private:
    struct CodeDeleter {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };
    struct ContextDeleter {
        void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
    };

    CompiledRegex() = default;

    std::unique_ptr<pcre2_code, CodeDeleter> m_code;
    std::unique_ptr<pcre2_match_context, ContextDeleter> m_context;
    std::vector<bool> m_capture_is_named;
};

} // namespace platform::url::detail
