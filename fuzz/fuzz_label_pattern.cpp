// Label patterns against a plain matcher that walks the pattern text directly, code point by
// code point, with a memo so that runs of "*" stay cheap. First line the pattern, the rest the
// label.
#include "fuzz_common.hpp"

#include "platform/acl/label_pattern.hpp"
#include "platform/base/utf8.hpp"

#include <optional>
#include <string>
#include <vector>

namespace {

using platform::InvalidUtf8;

struct ClassEnd {
    bool matches = false;
    std::size_t next = 0;
};

// The class whose "[" is at `open`, tested against `c`; nothing when the class is malformed.
std::optional<ClassEnd> match_class(const std::u32string& p, std::size_t open, char32_t c) {
    std::size_t i = open + 1;
    bool negated = false;
    if (i < p.size() && p[i] == U'!') {
        negated = true;
        ++i;
    }
    bool member = false;
    const std::size_t first_member = i;
    while (i < p.size() && (p[i] != U']' || i == first_member)) {
        if (i + 2 < p.size() && p[i + 1] == U'-' && p[i + 2] != U']') {
            if (p[i + 2] < p[i]) return std::nullopt;
            member = member || (p[i] <= c && c <= p[i + 2]);
            i += 3;
        } else {
            member = member || p[i] == c;
            ++i;
        }
    }
    if (i >= p.size()) return std::nullopt;
    return ClassEnd{member != negated, i + 1};
}

// Whether the pattern is well formed: every class closes and no range runs backwards.
bool well_formed(const std::u32string& p) {
    for (std::size_t i = 0; i < p.size();) {
        if (p[i] != U'[') {
            ++i;
            continue;
        }
        const auto end = match_class(p, i, 0);
        if (!end) return false;
        i = end->next;
    }
    return true;
}

struct Reference {
    const std::u32string& p;
    const std::u32string& s;
    std::vector<signed char> memo; // -1 unknown, else the answer

    bool at(std::size_t pi, std::size_t si) {
        signed char& known = memo[pi * (s.size() + 1) + si];
        if (known >= 0) return known != 0;
        bool result = false;
        if (pi == p.size()) {
            result = si == s.size();
        } else if (p[pi] == U'*') {
            result = at(pi + 1, si) || (si < s.size() && at(pi, si + 1));
        } else if (si < s.size()) {
            if (p[pi] == U'?') {
                result = at(pi + 1, si + 1);
            } else if (p[pi] == U'[') {
                const auto end = match_class(p, pi, s[si]);
                result = end && end->matches && at(end->next, si + 1);
            } else {
                result = p[pi] == s[si] && at(pi + 1, si + 1);
            }
        }
        known = result ? 1 : 0;
        return result;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 512) return 0; // the memo is quadratic
    const auto [pattern_text, label] = fuzz::split_first_line(fuzz::as_text(data, size));
    const std::u32string p = platform::decode_utf8(pattern_text, InvalidUtf8::escape);
    const std::u32string s = platform::decode_utf8(label, InvalidUtf8::escape);

    const auto compiled = platform::acl::LabelPattern::compile(pattern_text);
    if (compiled.has_value() != well_formed(p))
        fuzz::fail("compile accepts what is malformed, or refuses what is well formed");
    if (!compiled) return 0;

    Reference reference{p, s, std::vector<signed char>((p.size() + 1) * (s.size() + 1), -1)};
    if (compiled.value().matches(label) != reference.at(0, 0))
        fuzz::fail("the label pattern and the reference matcher disagree");
    return 0;
}
