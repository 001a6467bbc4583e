// The URL pattern code's shortcuts against the general paths they stand in for: canonicalising
// plain ASCII text without the URL parser, parsing plain pattern text without tokenizing, and
// matching fixed text and wildcards without the regular expression. A shortcut that gives any
// other answer would be a wrong answer in a grant's origin check.
//
// Input: the text (first line) and a subject to match (the rest).
#include "fuzz_common.hpp"

#include "platform/url/pattern/canonicalize.hpp"
#include "platform/url/pattern/component.hpp"
#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/pattern/pattern_parser.hpp"

#include <array>
#include <optional>
#include <string>

namespace {

using namespace platform::url::detail;

template <class Work> std::string outcome(Work work) {
    try {
        return "value " + work();
    } catch (const PatternError& error) {
        return "error " + error.message;
    }
}

void check_canonicalizers(std::string_view text) {
    const auto same = [](auto work, const char* what) {
        if (outcome([&] { return work(Canonicalizer::fastest); }) !=
            outcome([&] { return work(Canonicalizer::url_parser_only); }))
            fuzz::fail(what);
    };
    same([&](Canonicalizer how) { return canonicalize_protocol(text, how); }, "protocol");
    same([&](Canonicalizer how) { return canonicalize_pathname(text, how); }, "pathname");
    for (const char* scheme : {"http", "https", "ws", "file", "foo", ""}) {
        same([&](Canonicalizer how) { return canonicalize_hostname(text, scheme, how); },
             "hostname");
    }
    for (const std::optional<std::string_view> protocol :
         {std::optional<std::string_view>{}, std::optional<std::string_view>{"http"},
          std::optional<std::string_view>{"wss"}, std::optional<std::string_view>{"foo"}}) {
        same([&](Canonicalizer how) { return canonicalize_port(text, protocol, how); }, "port");
    }
}

std::string describe_parts(std::string_view text, const Options& options, PatternParsing how) {
    std::string seen;
    const auto bracket = [&seen](std::string_view fixed) {
        seen += "<" + std::string(fixed) + ">";
        return "[" + std::string(fixed) + "]";
    };
    return outcome([&] {
               std::string out;
               for (const Part& part : parse_pattern_string(text, options, bracket, how)) {
                   out += std::to_string(static_cast<int>(part.type)) + "|" + part.value + "|" +
                          std::to_string(static_cast<int>(part.modifier)) + "|" + part.name +
                          "|" + part.prefix + "|" + part.suffix + ";";
               }
               return out;
           }) +
           " callbacks " + seen;
}

std::string describe_match(const Component& component, std::string_view subject) {
    const auto result = component.matcher.exec(subject);
    if (!result) return "error";
    if (!result->has_value()) return "no match";
    std::string out = "match";
    for (const auto& group : **result)
        out += group ? " [" + *group + "]" : " (unset)";
    return out;
}

std::string as_is(std::string_view text) {
    return std::string(text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [text, subject] = fuzz::split_first_line(fuzz::as_text(data, size));
    check_canonicalizers(text);

    const std::array<Options, 3> bases{default_options, hostname_options, pathname_options};
    for (const Options& base : bases) {
        for (const bool ignore_case : {false, true}) {
            Options options = base;
            options.ignore_case = ignore_case;
            if (describe_parts(text, options, PatternParsing::fastest) !=
                describe_parts(text, options, PatternParsing::full_parser_only))
                fuzz::fail("pattern parts");

            std::optional<Component> fast;
            std::optional<Component> reference;
            try {
                reference.emplace(compile_component(
                    text, as_is, options, ComponentMatcher::Strategy::regular_expression_only));
            } catch (const PatternError&) {
                continue; // also an expression PCRE2 will not compile, which the shortcut may not need
            }
            try {
                fast.emplace(compile_component(text, as_is, options));
            } catch (const PatternError&) {
                fuzz::fail("the shortcut refuses what the regular expression compiles");
            }
            const std::string expected = describe_match(*reference, subject);
            // A regular expression that gives up (its match limit) decides nothing to compare.
            if (expected != "error" && describe_match(*fast, subject) != expected)
                fuzz::fail("direct match and regular expression disagree");
        }
    }
    return 0;
}
