#pragma once

// The URL Pattern standard's pattern parser: a component's pattern text to a list of parts,
// and the escaping and regular-expression pieces the parts are later written back with.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url::detail {

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class PartModifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::string value;
    PartModifier modifier = PartModifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::string delimiter;
    std::string prefix;
    bool ignore_case = false;
};

inline const Options default_options{};
inline const Options hostname_options{.delimiter = ".", .prefix = ""};
inline const Options pathname_options{.delimiter = "/", .prefix = "/"};

using EncodingCallback = std::function<std::string(std::string_view)>;

inline constexpr std::string_view full_wildcard_regexp_value = ".*";

[[nodiscard]] std::string escape_regexp_string(std::string_view input);
[[nodiscard]] std::string escape_pattern_string(std::string_view input);
// The same escapings, appended to `out`.
void append_escaped_regexp_string(std::string& out, std::string_view input);
void append_escaped_pattern_string(std::string& out, std::string_view input);
[[nodiscard]] std::string_view convert_modifier_to_string(PartModifier modifier);
[[nodiscard]] std::string generate_segment_wildcard_regexp(const Options& options);

// A lone "*" and plain ASCII text, the most common pattern strings, skip tokenizing for a
// shortcut that gives exactly the parser's parts; full_parser_only exists to check it.
enum class PatternParsing { fastest, full_parser_only };

// Parses `input` (UTF-8); fixed text goes through `encoding_callback`. Throws PatternError.
[[nodiscard]] std::vector<Part> parse_pattern_string(std::string_view input, const Options& options,
                                                     const EncodingCallback& encoding_callback,
                                                     PatternParsing how = PatternParsing::fastest);

} // namespace platform::url::detail
