/*
 * Compiles one URL pattern component. The pattern string is parsed into parts, and from those
 * parts two texts are built. The first is an anchored regular expression with the list of its
 * capture groups in order. The second is a normalised pattern string that re-escapes fixed text
 * and adds braces only where the parts would otherwise read back differently. compile_component
 * bundles both with a ComponentMatcher compiled from the expression. The helpers at the end answer
 * questions about a compiled protocol component and a raw hostname pattern, and field maps a
 * ComponentId to its UrlPatternInit member.
 */
#include "platform/url/pattern/component.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/code_points.hpp"
#include "platform/url/pattern/tokenizer.hpp"

#include <algorithm>
#include <utility>

namespace platform::url::detail {

namespace {

constexpr std::array<std::string_view, 6> special_schemes{"ftp",   "file", "http",
                                                          "https", "ws",   "wss"};

struct RegularExpressionAndNameList {
    std::string regular_expression;
    std::vector<ComponentGroup> groups;
};

RegularExpressionAndNameList
generate_regular_expression_and_name_list(const std::vector<Part>& parts, const Options& options) {
    RegularExpressionAndNameList out;
    std::string& result = out.regular_expression;
    const auto escaped = [&result](std::string_view text) {
        append_escaped_regexp_string(result, text);
    };
    result += '^';
    for (const Part& part : parts) {
        const std::string_view modifier = convert_modifier_to_string(part.modifier);
        // Fixed text is escaped and never captured; with a modifier it is wrapped in a
        // non-capturing group so the modifier applies to the whole text.
        if (part.type == PartType::fixed_text) {
            if (part.modifier == PartModifier::none) {
                escaped(part.value);
            } else {
                result += "(?:";
                escaped(part.value);
                result += ')';
                result += modifier;
            }
            continue;
        }
        out.groups.push_back(ComponentGroup{
            .name = part.name,
            .unset_when_empty = part.modifier == PartModifier::optional && part.prefix.empty() &&
                                part.suffix.empty(),
        });
        std::string segment_wildcard_regexp;
        std::string_view regexp_value = part.value;
        if (part.type == PartType::segment_wildcard) {
            segment_wildcard_regexp = generate_segment_wildcard_regexp(options);
            regexp_value = segment_wildcard_regexp;
        } else if (part.type == PartType::full_wildcard) {
            regexp_value = full_wildcard_regexp_value;
        }
        // The none and optional modifiers match a single occurrence; "+" and "*" need the
        // repeating forms below.
        const bool once =
            part.modifier == PartModifier::none || part.modifier == PartModifier::optional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (once) {
                result += '(';
                result += regexp_value;
                result += ')';
                result += modifier;
            } else {
                // A part with value V, modifier "+" and no prefix or suffix becomes "((?:V)+)",
                // one group that captures every repeat.
                result += "((?:";
                result += regexp_value;
                result += ')';
                result += modifier;
                result += ')';
            }
            continue;
        }
        if (once) {
            result += "(?:";
            escaped(part.prefix);
            result += '(';
            result += regexp_value;
            result += ')';
            escaped(part.suffix);
            result += ')';
            result += modifier;
            continue;
        }
        // With escaped prefix P and suffix S this builds "(?:P((?:V)(?:SP(?:V))*)S)". Repeats are
        // separated by suffix then prefix, and the capture excludes the first prefix and the last
        // suffix. For "+" nothing more is added, and for "*" a trailing "?" makes the whole group
        // optional.
        result += "(?:";
        escaped(part.prefix);
        result += "((?:";
        result += regexp_value;
        result += ")(?:";
        escaped(part.suffix);
        escaped(part.prefix);
        result += "(?:";
        result += regexp_value;
        result += "))*)";
        escaped(part.suffix);
        result += ')';
        if (part.modifier == PartModifier::zero_or_more) result += '?';
    }
    result += '$';
    return out;
}

// What decode_utf8(text).front() would be, without decoding the rest.
char32_t first_code_point(std::string_view text) {
    // An empty text gives 0, and an invalid leading sequence gives U+FFFD.
    if (text.empty()) return 0;
    return decode_utf8_sequence(text).code_point.value_or(U'\uFFFD');
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    const auto escaped = [&result](std::string_view text) {
        append_escaped_pattern_string(result, text);
    };
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous_part = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next_part = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == PartModifier::none) {
                escaped(part.value);
                continue;
            }
            result += '{';
            escaped(part.value);
            result += '}';
            result += convert_modifier_to_string(part.modifier);
            continue;
        }
        // Only a name that does not start with a digit is written out as ":name"; any other name
        // is left implicit.
        const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
        // Braces are needed for any suffix, or for a prefix other than options.prefix, since only
        // that prefix is taken implicitly before a part.
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        // A named segment wildcard directly followed by text that could continue its name, or by
        // an unnamed part, would merge with it on reparsing. A part ":foo" before fixed text "bar"
        // therefore becomes "{:foo}bar". Before an unnamed regexp part, the braces stop that part
        // from being read as foo's regexp.
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == PartModifier::none && next_part != nullptr &&
            next_part->prefix.empty() && next_part->suffix.empty()) {
            if (next_part->type == PartType::fixed_text) {
                needs_grouping =
                    is_valid_name_code_point(first_code_point(next_part->value), false);
            } else {
                needs_grouping = is_ascii_digit(static_cast<unsigned char>(next_part->name[0]));
            }
        }
        // If the fixed text just before ends with the prefix character, an unprefixed part would
        // reparse with that character as its prefix, so braces keep the two apart.
        if (!needs_grouping && part.prefix.empty() && previous_part != nullptr &&
            previous_part->type == PartType::fixed_text && !previous_part->value.empty() &&
            !options.prefix.empty() && previous_part->value.back() == options.prefix[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) result += '{';
        escaped(part.prefix);
        if (custom_name) {
            result += ':';
            result += part.name;
        }
        if (part.type == PartType::regexp) {
            result += '(';
            result += part.value;
            result += ')';
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += '(';
            result += generate_segment_wildcard_regexp(options);
            result += ')';
        } else if (part.type == PartType::full_wildcard) {
            // An unnamed full wildcard is written as "*" only where that reads back the same.
            // After a non-fixed part with no modifier, when there are no braces and no prefix, it
            // is spelled out as its regexp in parentheses.
            if (!custom_name &&
                (previous_part == nullptr || previous_part->type == PartType::fixed_text ||
                 previous_part->modifier != PartModifier::none || needs_grouping ||
                 !part.prefix.empty())) {
                result += '*';
            } else {
                result += '(';
                result += full_wildcard_regexp_value;
                result += ')';
            }
        }
        // A backslash stops a suffix that starts with a name code point from extending the name.
        // Suffix "bar" gives "{:foo\bar}", because a suffix always adds braces.
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += '\\';
        }
        escaped(part.suffix);
        if (needs_grouping) result += '}';
        result += convert_modifier_to_string(part.modifier);
    }
    return result;
}

} // namespace

std::optional<std::string>& field(UrlPatternInit& init, ComponentId id) {
    switch (id) {
    case ComponentId::protocol:
        return init.protocol;
    case ComponentId::username:
        return init.username;
    case ComponentId::password:
        return init.password;
    case ComponentId::hostname:
        return init.hostname;
    case ComponentId::port:
        return init.port;
    case ComponentId::pathname:
        return init.pathname;
    case ComponentId::search:
        return init.search;
    case ComponentId::hash:
        return init.hash;
    }
    // Reached only for a value outside the listed enumerators.
    return init.hash;
}

const std::optional<std::string>& field(const UrlPatternInit& init, ComponentId id) {
    // Casting away const is harmless here because the non-const overload only selects a member and
    // writes nothing.
    return field(const_cast<UrlPatternInit&>(init), id);
}

Component compile_component(std::string_view input, const EncodingCallback& encoding_callback,
                            const Options& options, ComponentMatcher::Strategy strategy) {
    const auto parts = parse_pattern_string(input, options, encoding_callback);
    auto generated = generate_regular_expression_and_name_list(parts, options);
    // The matcher compiles the same parts and expression that produced the group list, so group
    // indexes and names line up.
    auto matcher = ComponentMatcher::compile(parts, std::move(generated.regular_expression),
                                             options.ignore_case, strategy);
    const bool has_regexp_groups = std::any_of(
        parts.begin(), parts.end(), [](const Part& part) { return part.type == PartType::regexp; });
    return Component{.pattern_string = generate_pattern_string(parts, options),
                     .matcher = std::move(matcher),
                     .groups = std::move(generated.groups),
                     .has_regexp_groups = has_regexp_groups};
}

bool protocol_component_matches_special_scheme(const Component& protocol) {
    return std::any_of(special_schemes.begin(), special_schemes.end(),
                       [&](std::string_view scheme) {
                           // Each of the six special schemes is run through the compiled matcher,
                           // stopping at the first match; a matcher error is raised through fail
                           // instead of counting as no match.
                           auto matched = protocol.matcher.exec(scheme);
                           if (!matched) fail(matched.error().message);
                           return *matched;
                       });
}

bool hostname_pattern_is_ipv6_address(std::string_view input) {
    // ASCII bytes are code points of their own, so the first two bytes tell when they matter;
    // two bytes are at least two code points once the first is ASCII.
    if (input.size() < 2) return false;
    // A literal "[", a "[" opening a brace group as in "{[", and an escaped "\[" all start an IPv6
    // literal.
    if (input[0] == '[') return true;
    if (input[0] == '{' && input[1] == '[') return true;
    if (input[0] == '\\' && input[1] == '[') return true;
    return false;
}

} // namespace platform::url::detail
