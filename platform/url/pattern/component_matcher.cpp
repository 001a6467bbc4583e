#include "platform/url/pattern/component_matcher.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/regex/compiled_regex.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

namespace platform::url::detail {

namespace {

// What a subject holds beyond plain ASCII without line breaks.
enum class SubjectKind { plain_ascii, other_text, cannot_match };

// A full wildcard is JavaScript's ".*", which stops at line terminators and, like every regular
// expression here, never matches bytes that are not UTF-8.
SubjectKind classify(std::string_view subject) {
    SubjectKind kind = SubjectKind::plain_ascii;
    for (std::size_t i = 0; i < subject.size();) {
        const auto byte = static_cast<unsigned char>(subject[i]);
        if (byte < 0x80) {
            if (byte == '\n' || byte == '\r') return SubjectKind::cannot_match;
            ++i;
            continue;
        }
        const Utf8Sequence sequence = decode_utf8_sequence(subject.substr(i));
        if (!sequence.code_point || *sequence.code_point == 0x2028 ||
            *sequence.code_point == 0x2029) {
            return SubjectKind::cannot_match;
        }
        kind = SubjectKind::other_text;
        i += sequence.length;
    }
    return kind;
}

bool has_line_terminator_or_non_ascii(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        return c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x80;
    });
}

char fold(char c, bool ignore_case) {
    return ignore_case && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_text(std::string_view a, std::string_view b, bool ignore_case) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return fold(x, ignore_case) == fold(y, ignore_case);
           });
}

// Marks every place where `needle` starts in `haystack`. Knuth-Morris-Pratt, so the scan is
// linear whatever the texts are.
std::vector<bool> occurrences(std::string_view haystack, std::string_view needle,
                              bool ignore_case) {
    std::vector<bool> found(haystack.size() + 1, false);
    const std::size_t m = needle.size();
    if (m == 0) {
        found.assign(found.size(), true);
        return found;
    }
    const auto at = [&](std::size_t i) { return fold(needle[i], ignore_case); };
    std::vector<std::size_t> border(m, 0);
    for (std::size_t i = 1, k = 0; i < m; ++i) {
        while (k > 0 && at(i) != at(k))
            k = border[k - 1];
        if (at(i) == at(k)) ++k;
        border[i] = k;
    }
    for (std::size_t pos = 0, k = 0; pos < haystack.size(); ++pos) {
        const char c = fold(haystack[pos], ignore_case);
        while (k > 0 && c != at(k))
            k = border[k - 1];
        if (c == at(k)) ++k;
        if (k == m) {
            found[pos + 1 - m] = true;
            k = border[k - 1];
        }
    }
    return found;
}

} // namespace

// A component of fixed texts and full wildcards, where a wildcard or text may be optional: the
// shapes that "*", "/*", "**", "{/*}?" and literal text produce. Matching first works out, for
// every step and position, whether the rest can still match; then one pass takes at each choice
// the first option a backtracking matcher would try that can still succeed (a wildcard the
// longest text, an optional piece "present"), so the groups come out as the regular
// expression's would, in time linear in the subject for each step.
struct ComponentMatcher::Glob {
    enum class Kind { text, wildcard, optional };
    struct Step {
        Kind kind = Kind::text;
        std::string text;        // Kind::text
        std::size_t skip_to = 0; // Kind::optional: the step after the optional piece
        std::size_t group = 0;   // Kind::wildcard
    };
    // Most components are one text or one wildcard; those keep no steps.
    enum class Shape { steps, exact_text, anything };

    Shape shape = Shape::steps;
    std::string exact_text; // Shape::exact_text
    std::vector<Step> steps;
    std::size_t groups = 0;
    bool ignore_case = false;

    // Subjects beyond this many steps × bytes fall back to the regular expression, whose
    // limits then apply.
    static constexpr std::size_t table_limit = std::size_t{1} << 28;

    static std::optional<Glob> from_parts(const std::vector<Part>& parts, bool ignore_case) {
        // The most common components, one plain text or one bare wildcard, take no steps; this
        // is what the general construction below collapses them to.
        if (parts.size() == 1) {
            const Part& part = parts[0];
            if (part.type == PartType::fixed_text && part.modifier == PartModifier::none &&
                !part.value.empty() && !has_line_terminator_or_non_ascii(part.value)) {
                return Glob{.shape = Shape::exact_text,
                            .exact_text = part.value,
                            .steps = {},
                            .groups = 0,
                            .ignore_case = ignore_case};
            }
            if (part.type == PartType::full_wildcard && part.prefix.empty() &&
                part.suffix.empty()) {
                return Glob{.shape = Shape::anything,
                            .exact_text = {},
                            .steps = {},
                            .groups = 1,
                            .ignore_case = ignore_case};
            }
        }
        std::optional<Glob> glob(std::in_place);
        glob->ignore_case = ignore_case;
        auto& steps = glob->steps;
        // At most an optional marker, a prefix, a wildcard and a suffix for each part.
        steps.reserve(4 * parts.size());
        // Steps before this one belong to a closed optional piece: text is not merged into them.
        std::size_t sealed = 0;
        const auto text = [&](const std::string& value) {
            if (value.empty()) return;
            if (steps.size() > sealed && steps.back().kind == Kind::text) {
                steps.back().text += value;
            } else {
                steps.push_back(Step{.kind = Kind::text, .text = value});
            }
        };
        const auto wildcard = [&] {
            steps.push_back(Step{.kind = Kind::wildcard, .group = glob->groups++});
        };
        for (const Part& part : parts) {
            const bool may_be_absent = part.modifier == PartModifier::optional ||
                                       part.modifier == PartModifier::zero_or_more;
            if (part.type == PartType::fixed_text) {
                if (part.modifier == PartModifier::none) {
                    text(part.value);
                } else if (part.modifier == PartModifier::optional) {
                    const std::size_t start = steps.size();
                    steps.push_back(Step{.kind = Kind::optional});
                    steps.push_back(Step{.kind = Kind::text, .text = part.value});
                    steps[start].skip_to = sealed = steps.size();
                } else {
                    return std::nullopt;
                }
                continue;
            }
            if (part.type != PartType::full_wildcard) return std::nullopt;
            // Repeating ".*" matches what one ".*" does, and so does "(.*)?" (whose empty
            // match the caller reports as absent): only a prefix or suffix makes the wildcard
            // really optional.
            if (!may_be_absent || (part.prefix.empty() && part.suffix.empty())) {
                text(part.prefix);
                wildcard();
                text(part.suffix);
                continue;
            }
            const std::size_t start = steps.size();
            steps.push_back(Step{.kind = Kind::optional});
            if (!part.prefix.empty())
                steps.push_back(Step{.kind = Kind::text, .text = part.prefix});
            wildcard();
            if (!part.suffix.empty())
                steps.push_back(Step{.kind = Kind::text, .text = part.suffix});
            steps[start].skip_to = sealed = steps.size();
        }
        // Fixed text is canonicalised, so it is ASCII in practice; anything else keeps the
        // regular expression's exact rules.
        for (const Step& step : steps) {
            if (has_line_terminator_or_non_ascii(step.text)) return std::nullopt;
        }
        if (steps.size() == 1 && steps[0].kind == Kind::text) {
            glob->shape = Shape::exact_text;
            glob->exact_text = std::move(steps[0].text);
            steps = std::vector<Step>();
        } else if (steps.size() == 1 && steps[0].kind == Kind::wildcard) {
            glob->shape = Shape::anything;
            steps = std::vector<Step>();
        }
        return glob;
    }

    [[nodiscard]] bool fits(std::string_view subject) const {
        return shape != Shape::steps || steps.size() <= 1 ||
               (steps.size() + 1) * (subject.size() + 1) <= table_limit;
    }

    [[nodiscard]] std::optional<Groups> exec(std::string_view subject) const {
        const std::size_t n = subject.size();
        if (shape == Shape::exact_text) {
            if (!equal_text(subject, exact_text, ignore_case)) return std::nullopt;
            return Groups{};
        }
        if (shape == Shape::anything) return Groups{std::string(subject)};
        if (steps.empty()) {
            if (n != 0) return std::nullopt;
            return Groups{};
        }

        // can[k][pos]: steps k.. match subject[pos..].
        std::vector<std::vector<bool>> can(steps.size() + 1, std::vector<bool>(n + 1, false));
        can[steps.size()][n] = true;
        for (std::size_t k = steps.size(); k-- > 0;) {
            const Step& step = steps[k];
            auto& row = can[k];
            const auto& next = can[k + 1];
            switch (step.kind) {
            case Kind::text: {
                const auto found = occurrences(subject, step.text, ignore_case);
                const std::size_t m = step.text.size();
                for (std::size_t pos = 0; pos + m <= n; ++pos)
                    row[pos] = found[pos] && next[pos + m];
                break;
            }
            case Kind::wildcard: {
                bool any = false;
                for (std::size_t pos = n + 1; pos-- > 0;) {
                    any = any || next[pos];
                    row[pos] = any;
                }
                break;
            }
            case Kind::optional: {
                const auto& skipped = can[step.skip_to];
                for (std::size_t pos = 0; pos <= n; ++pos)
                    row[pos] = next[pos] || skipped[pos];
                break;
            }
            }
        }
        if (!can[0][0]) return std::nullopt;

        Groups captured(groups);
        std::size_t pos = 0;
        for (std::size_t k = 0; k < steps.size();) {
            const Step& step = steps[k];
            switch (step.kind) {
            case Kind::text:
                pos += step.text.size();
                ++k;
                break;
            case Kind::wildcard: {
                std::size_t end = n;
                while (!can[k + 1][end])
                    --end;
                captured[step.group] = std::string(subject.substr(pos, end - pos));
                pos = end;
                ++k;
                break;
            }
            case Kind::optional:
                k = can[k + 1][pos] ? k + 1 : step.skip_to;
                break;
            }
        }
        return captured;
    }
};

struct ComponentMatcher::LazyRegex {
    std::string source;
    bool ignore_case = false;
    std::once_flag once;
    std::optional<Result<CompiledRegex>> compiled;

    const Result<CompiledRegex>& get() {
        std::call_once(once,
                       [this] { compiled.emplace(CompiledRegex::compile(source, ignore_case)); });
        return *compiled;
    }
};

struct ComponentMatcher::State {
    // Absent when every subject needs the regular expression.
    std::optional<Glob> glob;
    LazyRegex regex;
};

ComponentMatcher::ComponentMatcher() = default;
ComponentMatcher::ComponentMatcher(ComponentMatcher&&) noexcept = default;
ComponentMatcher& ComponentMatcher::operator=(ComponentMatcher&&) noexcept = default;
ComponentMatcher::~ComponentMatcher() = default;

ComponentMatcher ComponentMatcher::compile(const std::vector<Part>& parts,
                                           std::string regular_expression, bool ignore_case,
                                           Strategy strategy) {
    ComponentMatcher matcher;
    matcher.m_state = std::make_unique<State>();
    State& state = *matcher.m_state;
    if (strategy == Strategy::fastest) state.glob = Glob::from_parts(parts, ignore_case);
    state.regex.source = std::move(regular_expression);
    state.regex.ignore_case = ignore_case;
    if (!state.glob) {
        const auto& compiled = state.regex.get();
        if (!compiled) fail(compiled.error().message);
    }
    return matcher;
}

bool ComponentMatcher::uses_regular_expression() const {
    return !m_state->glob;
}

Result<std::optional<ComponentMatcher::Groups>>
ComponentMatcher::exec(std::string_view subject) const {
    const std::optional<Glob>& glob = m_state->glob;
    if (glob) {
        const SubjectKind kind = classify(subject);
        if (kind == SubjectKind::cannot_match) return std::optional<Groups>();
        // Case folding beyond ASCII (the Kelvin sign is a "k") is the regular expression's job.
        if ((kind == SubjectKind::plain_ascii || !glob->ignore_case) && glob->fits(subject)) {
            return glob->exec(subject);
        }
    }
    const auto& compiled = m_state->regex.get();
    if (!compiled) return compiled.error();
    return compiled->exec(subject);
}

} // namespace platform::url::detail
