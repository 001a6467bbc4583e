#pragma once

#include "platform/base/result.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace platform::acl {

// A shell-style wildcard over window and web-view labels: "?" one character, "*" any run,
// "[abc]" / "[a-z]" one character of the class, "[!abc]" one character outside it; every other
// character stands for itself. A "]" right after "[" or "[!" is a member of the class, and so is
// a "-" at either end of it. The whole label must match the whole pattern, character by
// character (UTF-8 code points), case-sensitively.
class LabelPattern {
public:
    // Fails on an unclosed "[" and on a range that runs backwards ("[z-a]").
    [[nodiscard]] static Result<LabelPattern> compile(std::string_view text);

    [[nodiscard]] bool matches(std::string_view label) const;
    [[nodiscard]] const std::string& text() const { return m_text; }

    LabelPattern(const LabelPattern&);
    LabelPattern& operator=(const LabelPattern&);
    LabelPattern(LabelPattern&&) noexcept;
    LabelPattern& operator=(LabelPattern&&) noexcept;
    ~LabelPattern();

private:
    struct Compiled;

    LabelPattern();

    std::string m_text;
    std::unique_ptr<Compiled> m_compiled;
};

} // namespace platform::acl
