#pragma once

#include "platform/core/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace platform::acl {

// A shell-style wildcard over window and web-view labels: "?" one character, "*" any run,
// "[abc]" / "[a-z]" one character of the class, "[!abc]" one character outside it. The whole
// label must match the whole pattern.
class LabelPattern {
public:
    [[nodiscard]] static Result<LabelPattern> compile(std::string_view text);

    [[nodiscard]] bool matches(std::string_view label) const;
    [[nodiscard]] const std::string& text() const { return m_text; }

    struct Token;

    LabelPattern(const LabelPattern&);
    LabelPattern& operator=(const LabelPattern&);
    LabelPattern(LabelPattern&&) noexcept;
    LabelPattern& operator=(LabelPattern&&) noexcept;
    ~LabelPattern();

private:
    LabelPattern() = default;
    std::string m_text;
    std::unique_ptr<struct Compiled> m_compiled;
};

} // namespace platform::acl
