/*
 * Compiles a JavaScript-syntax regular expression with PCRE2 and runs whole-subject matches
 * against it. compile first runs translate_js_regex, then compiles the PCRE2 text with fixed
 * options, tries the JIT, and attaches a match context that carries the resource limits. exec
 * matches one subject under those limits and reports only the unnamed capturing groups, using the
 * per-group flags that the translator recorded.
 */
#include "platform/url/regex/compiled_regex.hpp"

#include "platform/url/regex/js_translator.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdint>
#include <utility>

namespace platform::url::detail {

// Owns the PCRE2 objects behind CompiledRegex; the custom deleters free them with the matching
// PCRE2 calls.
struct CompiledRegex::Compiled {
    struct CodeDeleter {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };
    struct ContextDeleter {
        void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
    };

    std::unique_ptr<pcre2_code, CodeDeleter> code;
    std::unique_ptr<pcre2_match_context, ContextDeleter> context;
    // One entry per capturing group in source order, true for a named group; entry i belongs to
    // capture number i + 1.
    std::vector<bool> capture_is_named;
};

Result<CompiledRegex> CompiledRegex::compile(std::string_view js_source, bool ignore_case) {
    // Syntax errors are reported by the translator with the JavaScript source and offset, before
    // PCRE2 sees anything.
    auto translated = translate_js_regex(js_source);
    if (!translated) return std::move(translated).error();

    using CompileContext =
        std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)>;
    CompileContext compile_context(pcre2_compile_context_create(nullptr),
                                   &pcre2_compile_context_free);
    if (!compile_context) return make_error("out of memory compiling a regular expression");
#ifdef PCRE2_EXTRA_ALT_BSUX
    // Only set where this PCRE2 defines the extra option; without it the compile still goes ahead
    // with the base options.
    pcre2_set_compile_extra_options(compile_context.get(), PCRE2_EXTRA_ALT_BSUX);
#endif
    // Anchored at compile time rather than per match: the JIT does not run match-time anchoring.
    std::uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF |
                            PCRE2_NEVER_BACKSLASH_C | PCRE2_DOLLAR_ENDONLY | PCRE2_ANCHORED |
                            PCRE2_ENDANCHORED;
    // Case folding applies to the whole pattern; "(?-i:...)" groups written by the translator
    // switch it back off locally.
    if (ignore_case) options |= PCRE2_CASELESS;

    int error_code = 0;
    PCRE2_SIZE error_offset = 0;
    const auto& pattern = translated->pcre2_source;
    // The translated pattern is UTF-8 and compiled with PCRE2_UTF, so PCRE2 reads it as code
    // points, not bytes.
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                     options, &error_code, &error_offset, compile_context.get());
    if (code == nullptr) {
        // The error text is reported with the original JavaScript source, not the translated PCRE2
        // text.
        std::array<PCRE2_UCHAR, 256> buffer{};
        pcre2_get_error_message(error_code, buffer.data(), buffer.size());
        return make_error("invalid regular expression /" + std::string(js_source) +
                          "/: " + reinterpret_cast<const char*>(buffer.data()));
    }
    auto compiled = std::make_unique<Compiled>();
    compiled->code.reset(code);
    // Native code where this PCRE2 has a JIT for the machine; otherwise the interpreter runs the
    // same code with the same limits.
    (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    compiled->context.reset(pcre2_match_context_create(nullptr));
    // The code was already handed to `compiled`, so it is freed on this early return.
    if (!compiled->context) return make_error("out of memory compiling a regular expression");
    // A pathological author regexp must stop rather than run away; running into a limit is
    // reported as an error by exec().
    pcre2_set_match_limit(compiled->context.get(), 10'000'000);
    pcre2_set_depth_limit(compiled->context.get(), 100'000);
    pcre2_set_heap_limit(compiled->context.get(), 64 * 1024);
    compiled->capture_is_named = std::move(translated->capture_is_named);
    return CompiledRegex(std::move(compiled));
}

CompiledRegex::CompiledRegex(std::unique_ptr<Compiled> compiled)
    : m_compiled(std::move(compiled)) {}
CompiledRegex::CompiledRegex(CompiledRegex&&) noexcept = default;
CompiledRegex& CompiledRegex::operator=(CompiledRegex&&) noexcept = default;
CompiledRegex::~CompiledRegex() = default;

// Each call makes its own match data, so concurrent exec calls on one CompiledRegex share only the
// read-only code and context.
Result<std::optional<CompiledRegex::Groups>> CompiledRegex::exec(std::string_view subject) const {
    using MatchData = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;
    MatchData data(pcre2_match_data_create_from_pattern(m_compiled->code.get(), nullptr),
                   &pcre2_match_data_free);
    if (!data) return make_error("out of memory matching a regular expression");
    const int rc = pcre2_match(m_compiled->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), 0, 0, data.get(), m_compiled->context.get());
    // A plain failure to match is the only "no"; the subject has to fit the pattern from first to
    // last byte because of the compile-time anchoring.
    if (rc == PCRE2_ERROR_NOMATCH || rc == PCRE2_ERROR_PARTIAL) return std::optional<Groups>();
    if (rc < 0) {
        // Invalid UTF-8 cannot be in a component that matches; any other failure (a limit, the
        // JIT stack, memory) leaves the answer unknown.
        if (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) {
            // The PCRE2 UTF-8 error codes run from ERR1 down to ERR21, so this range test catches
            // every one of them.
            return std::optional<Groups>();
        }
        std::array<PCRE2_UCHAR, 256> buffer{};
        pcre2_get_error_message(rc, buffer.data(), buffer.size());
        return make_error(std::string("the match could not be completed: ") +
                          reinterpret_cast<const char*>(buffer.data()));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    // Guard for a capture number beyond the ovector; one that is unset also means the group did
    // not take part.
    const std::uint32_t pairs = pcre2_get_ovector_count(data.get());
    Groups groups;
    const std::vector<bool>& capture_is_named = m_compiled->capture_is_named;
    // Example: for "(a)(?<n>b)?(c)?" against "ab", capture_is_named is {false, true, false}; group
    // 1 gives "a", the named group 2 is skipped, group 3 is unset, so the result is {"a",
    // nullopt}.
    for (std::size_t i = 0; i < capture_is_named.size(); ++i) {
        if (capture_is_named[i]) continue;
        const std::size_t pair = i + 1;
        if (pair >= pairs || ovector[2 * pair] == PCRE2_UNSET) {
            groups.emplace_back(std::nullopt);
        } else {
            groups.emplace_back(std::string(
                subject.substr(ovector[2 * pair], ovector[2 * pair + 1] - ovector[2 * pair])));
        }
    }
    return std::optional<Groups>(std::move(groups));
}

} // namespace platform::url::detail
