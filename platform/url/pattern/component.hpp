#pragma once

// A compiled component of a URL pattern: its normalised pattern string and how it matches, and
// the helpers that name components.

#include "platform/url/pattern/component_matcher.hpp"
#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/pattern/pattern_parser.hpp"
#include "platform/url/pattern/url_pattern.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url::detail {

enum class ComponentId { protocol, username, password, hostname, port, pathname, search, hash };
inline constexpr std::array<const char*, 8> component_names{
    "protocol", "username", "password", "hostname", "port", "pathname", "search", "hash"};
inline constexpr std::array<ComponentId, 8> all_components{
    ComponentId::protocol, ComponentId::username, ComponentId::password, ComponentId::hostname,
    ComponentId::port,     ComponentId::pathname, ComponentId::search,   ComponentId::hash};

[[nodiscard]] std::optional<std::string>& field(UrlPatternInit& init, ComponentId id);
[[nodiscard]] const std::optional<std::string>& field(const UrlPatternInit& init, ComponentId id);

struct ComponentGroup {
    std::string name;
    // A bare "(...)?" group. JavaScript rejects an optional iteration that matches the empty
    // string, so such a group reports "not taking part" where PCRE2 reports an empty match.
    bool unset_when_empty = false;
};

struct Component {
    std::string pattern_string;
    ComponentMatcher matcher;
    std::vector<ComponentGroup> groups;
    bool has_regexp_groups = false;
};

// Parses `input`, canonicalising its fixed text with `encoding_callback`, and compiles the
// result. Throws PatternError.
[[nodiscard]] Component
compile_component(std::string_view input, const EncodingCallback& encoding_callback,
                  const Options& options,
                  ComponentMatcher::Strategy strategy = ComponentMatcher::Strategy::fastest);

[[nodiscard]] bool protocol_component_matches_special_scheme(const Component& protocol);

// parse_constructor_string; full_parser_only also compiles the protocol to learn whether it
// matches a special scheme where plain text would tell.
[[nodiscard]] Result<UrlPatternInit> parse_constructor_string(std::string_view input,
                                                              PatternParsing how);
[[nodiscard]] bool hostname_pattern_is_ipv6_address(std::string_view input);

// Runs `step`, naming the component in any error it raises.
template <class Step> auto for_component(ComponentId id, Step&& step) {
    try {
        return step();
    } catch (const PatternError& error) {
        fail("invalid pattern for " + std::string(component_names[static_cast<int>(id)]) + ": " +
             error.message);
    }
}

} // namespace platform::url::detail
