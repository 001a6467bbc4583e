#pragma once

// Matching one component of a URL pattern. Most components are fixed text, a lone "*", or fixed
// text around "*"s; those are matched directly, in time linear in the subject, and only
// components with regexp groups, segment wildcards or modifiers run a regular expression.

#include "platform/base/result.hpp"
#include "platform/url/pattern/pattern_parser.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url::detail {

class CompiledRegex;

class ComponentMatcher {
public:
    using Groups = std::vector<std::optional<std::string>>;
    // regular_expression_only exists to check the direct matching against the expression.
    enum class Strategy { fastest, regular_expression_only };

    // `regular_expression` is the component's generated expression: compiled now when the parts
    // need it, and otherwise only if a subject ever needs it (see exec). Throws PatternError when
    // it does not compile.
    [[nodiscard]] static ComponentMatcher compile(const std::vector<Part>& parts,
                                                  std::string regular_expression, bool ignore_case,
                                                  Strategy strategy = Strategy::fastest);
    [[nodiscard]] bool uses_regular_expression() const;

    // The captured text of each group on a match, nullopt when the subject does not match; an
    // error when the match could not be completed.
    [[nodiscard]] Result<std::optional<Groups>> exec(std::string_view subject) const;

    ComponentMatcher(ComponentMatcher&&) noexcept;
    ComponentMatcher& operator=(ComponentMatcher&&) noexcept;
    ~ComponentMatcher();

private:
    struct Glob;
    struct LazyRegex;
    struct State;

    ComponentMatcher();

    // One allocation holds both ways of matching.
    std::unique_ptr<State> m_state;
};

} // namespace platform::url::detail
