// The Windows build has no PCRE2. The standard library's ECMAScript grammar reads the
// JavaScript source itself (after the translator has checked it); what it lacks of the "v"
// flag (named groups, class set operations, property escapes, code-point matching) is refused
// at compile time, so a pattern either runs with JavaScript's meaning or not at all.

#include "platform/url/regex/compiled_regex.hpp"

#include "platform/url/regex/js_translator.hpp"

#include <algorithm>
#include <regex>
#include <utility>

namespace platform::url::detail {

struct CompiledRegex::Compiled {
    std::regex regex;
};

Result<CompiledRegex> CompiledRegex::compile(std::string_view js_source, bool ignore_case) {
    auto translated = translate_js_regex(js_source);
    if (!translated) return std::move(translated).error();
    const auto& named = translated->capture_is_named;
    const bool non_ascii = std::any_of(js_source.begin(), js_source.end(), [](char c) {
        return static_cast<unsigned char>(c) >= 0x80;
    });
    if (std::find(named.begin(), named.end(), true) != named.end() || non_ascii ||
        js_source.find("\\p") != std::string_view::npos ||
        js_source.find("\\P") != std::string_view::npos ||
        js_source.find("\\q") != std::string_view::npos ||
        js_source.find("&&") != std::string_view::npos ||
        js_source.find("--") != std::string_view::npos) {
        return make_error("invalid regular expression /" + std::string(js_source) +
                          "/: not supported by this build's regular expression engine");
    }
    auto flags = std::regex::ECMAScript;
    if (ignore_case) flags |= std::regex::icase;
    try {
        auto compiled = std::make_unique<Compiled>();
        compiled->regex = std::regex(js_source.begin(), js_source.end(), flags);
        return CompiledRegex(std::move(compiled));
    } catch (const std::regex_error& error) {
        return make_error("invalid regular expression /" + std::string(js_source) +
                          "/: " + error.what());
    }
}

CompiledRegex::CompiledRegex(std::unique_ptr<Compiled> compiled)
    : m_compiled(std::move(compiled)) {}
CompiledRegex::CompiledRegex(CompiledRegex&&) noexcept = default;
CompiledRegex& CompiledRegex::operator=(CompiledRegex&&) noexcept = default;
CompiledRegex::~CompiledRegex() = default;

Result<std::optional<CompiledRegex::Groups>> CompiledRegex::exec(std::string_view subject) const {
    std::match_results<std::string_view::const_iterator> match;
    try {
        if (!std::regex_match(subject.begin(), subject.end(), match, m_compiled->regex))
            return std::optional<Groups>();
    } catch (const std::regex_error& error) {
        // Too complex for the engine: the answer is unknown, as with PCRE2's limits.
        return make_error(std::string("the match could not be completed: ") + error.what());
    }
    Groups groups;
    for (std::size_t i = 1; i < match.size(); ++i) {
        if (match[i].matched)
            groups.emplace_back(match[i].str());
        else
            groups.emplace_back(std::nullopt);
    }
    return std::optional<Groups>(std::move(groups));
}

} // namespace platform::url::detail
