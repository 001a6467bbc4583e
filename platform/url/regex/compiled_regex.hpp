#pragma once

// A URL pattern's regular expression, translated from JavaScript syntax and compiled by PCRE2
// once.

#include "platform/base/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::url::detail {

class CompiledRegex {
public:
    [[nodiscard]] static Result<CompiledRegex> compile(std::string_view js_source,
                                                       bool ignore_case);

    using Groups = std::vector<std::optional<std::string>>;

    // Matches the whole subject. On a match, returns the text of each unnamed capturing
    // group (nullopt for a group that did not take part); nullopt when it does not match. A
    // match that cannot be completed (a match limit, a resource error) is an error: it is
    // neither a match nor a safe "no".
    [[nodiscard]] Result<std::optional<Groups>> exec(std::string_view subject) const;
    [[nodiscard]] Result<bool> matches(std::string_view subject) const {
        auto result = exec(subject);
        if (!result) return std::move(result).error();
        return result->has_value();
    }

    CompiledRegex(CompiledRegex&&) noexcept;
    CompiledRegex& operator=(CompiledRegex&&) noexcept;
    ~CompiledRegex();

private:
    // The PCRE2 code and match context, kept out of this header.
    struct Compiled;

    explicit CompiledRegex(std::unique_ptr<Compiled> compiled);

    std::unique_ptr<Compiled> m_compiled;
};

} // namespace platform::url::detail
