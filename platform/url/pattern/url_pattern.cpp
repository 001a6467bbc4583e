/*
 * Builds URL patterns and matches URLs against them. Construction takes a constructor string or a
 * URLPatternInit, with an optional base URL, and turns it into one pattern string per component.
 * Absent components become "*". The eight components are then compiled in a fixed order, each with
 * its own canonicalizer and parser options; the hostname and pathname choices depend on whether
 * the protocol, compiled first, matches a special scheme. Matching gathers eight component strings
 * from a parsed URL string, a URLPatternInit or a Url, runs each component's matcher in turn, and
 * stops at the first miss or error before building per-component group maps.
 */
#include "platform/url/pattern/url_pattern.hpp"

#include "platform/url/pattern/canonicalize.hpp"
#include "platform/url/pattern/component.hpp"
#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/pattern/pattern_parser.hpp"
#include "platform/url/url_record.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::url {

namespace {

using detail::all_components;
using detail::canonicalize_hash;
using detail::canonicalize_hostname;
using detail::canonicalize_ipv6_hostname;
using detail::canonicalize_opaque_pathname;
using detail::canonicalize_password;
using detail::canonicalize_pathname;
using detail::canonicalize_port;
using detail::canonicalize_protocol;
using detail::canonicalize_search;
using detail::canonicalize_username;
using detail::compile_component;
using detail::Component;
using detail::ComponentId;
using detail::default_options;
using detail::escape_pattern_string;
using detail::fail;
using detail::field;
using detail::for_component;
using detail::hostname_options;
using detail::hostname_pattern_is_ipv6_address;
using detail::Options;
using detail::pathname_options;
using detail::PatternError;
using detail::protocol_component_matches_special_scheme;
using detail::UrlRecord;

// ---------------------------------------------------------------------------------------
// URLPatternInit processing

enum class InitType { pattern, url };

// For patterns, base URL text is escaped so its characters match literally and don't act as
// pattern syntax; for URLs it is copied unchanged.
std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::pattern) return std::string(input);
    return escape_pattern_string(input);
}

// Pattern pathnames also count "\/" and "{/" as starting with a slash, since both begin with a
// literal '/' in pattern syntax.
bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::url) return false;
    if (input.size() < 2) return false;
    if (input[0] == '\\' && input[1] == '/') return true;
    if (input[0] == '{' && input[1] == '/') return true;
    return false;
}

// An empty protocol has the hostname canonicalized as http.
std::string hostname_scheme_for(std::string_view protocol) {
    if (protocol.empty()) return "http";
    return std::string(protocol);
}

// Every component first takes `initial`: nullopt when building a pattern, an empty string when
// matching. The base URL then fills some components, and each field given in `init` overrides its
// slot after a leading or trailing marker is stripped and, for URLs, after canonicalizing.
UrlPatternInit process_url_pattern_init(const UrlPatternInit& init, InitType type,
                                        const std::optional<std::string>& initial) {
    UrlPatternInit result;
    for (ComponentId id : all_components)
        field(result, id) = initial;
    std::optional<UrlRecord> base_url;
    const auto has = [&](ComponentId id) { return field(init, id).has_value(); };
    if (init.base_url) {
        base_url = detail::parse_url_record(*init.base_url, nullptr);
        if (!base_url) fail("invalid base URL \"" + *init.base_url + "\"");
        if (!has(ComponentId::protocol)) {
            result.protocol = process_base_url_string(base_url->scheme, type);
        }
        // Username and password come from the base URL only when matching, never when building a
        // pattern.
        if (type != InitType::pattern && !has(ComponentId::protocol) &&
            !has(ComponentId::hostname) && !has(ComponentId::port) && !has(ComponentId::username)) {
            result.username = process_base_url_string(base_url->username, type);
        }
        if (type != InitType::pattern && !has(ComponentId::protocol) &&
            !has(ComponentId::hostname) && !has(ComponentId::port) && !has(ComponentId::username) &&
            !has(ComponentId::password)) {
            result.password = process_base_url_string(base_url->password, type);
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname)) {
            result.hostname = process_base_url_string(base_url->host.value_or(""), type);
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname) && !has(ComponentId::port)) {
            // The port is a number and is copied unescaped; a base URL without a port gives an
            // empty string.
            result.port = base_url->port ? std::to_string(*base_url->port) : std::string();
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname) && !has(ComponentId::port) &&
            !has(ComponentId::pathname)) {
            result.pathname = process_base_url_string(detail::serialize_path(*base_url), type);
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname) && !has(ComponentId::port) &&
            !has(ComponentId::pathname) && !has(ComponentId::search)) {
            result.search = process_base_url_string(base_url->query.value_or(""), type);
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname) && !has(ComponentId::port) &&
            !has(ComponentId::pathname) && !has(ComponentId::search) && !has(ComponentId::hash)) {
            result.hash = process_base_url_string(base_url->fragment.value_or(""), type);
        }
    }
    if (init.protocol) {
        std::string_view stripped = *init.protocol;
        if (!stripped.empty() && stripped.back() == ':') stripped.remove_suffix(1);
        result.protocol =
            type == InitType::pattern ? std::string(stripped) : canonicalize_protocol(stripped);
    }
    if (init.username) {
        result.username =
            type == InitType::pattern ? *init.username : canonicalize_username(*init.username);
    }
    if (init.password) {
        result.password =
            type == InitType::pattern ? *init.password : canonicalize_password(*init.password);
    }
    if (init.hostname) {
        if (type == InitType::pattern) {
            result.hostname = *init.hostname;
        } else {
            // This uses the protocol already set in result, from init or the base URL, so the
            // protocol step must run first.
            const std::string protocol = result.protocol.value_or("");
            const bool special = protocol.empty() || detail::is_special_scheme(protocol);
            result.hostname = canonicalize_hostname(
                *init.hostname, special ? hostname_scheme_for(protocol) : std::string());
        }
    }
    if (init.port) {
        result.port = type == InitType::pattern
                          ? *init.port
                          : canonicalize_port(*init.port, result.protocol.value_or(""));
    }
    if (init.pathname) {
        result.pathname = *init.pathname;
        // A relative pathname resolves against the base URL's directory.
        if (base_url && !base_url->has_opaque_path() &&
            !is_absolute_pathname(*result.pathname, type)) {
            const std::string base_url_path =
                process_base_url_string(detail::serialize_path(*base_url), type);
            // Keeps the base path up to and including its last '/': base path "/a/b" with pathname
            // "c" gives "/a/c". A base path with no '/' leaves the pathname unchanged.
            const auto slash_index = base_url_path.rfind('/');
            if (slash_index != std::string::npos) {
                result.pathname = base_url_path.substr(0, slash_index + 1) + *result.pathname;
            }
        }
        if (type != InitType::pattern) {
            const std::string protocol = result.protocol.value_or("");
            // Matching canonicalizes the pathname as a hierarchical path for special or empty
            // protocols, and as an opaque path otherwise.
            if (detail::is_special_scheme(protocol) || protocol.empty()) {
                result.pathname = canonicalize_pathname(*result.pathname);
            } else {
                result.pathname = canonicalize_opaque_pathname(*result.pathname);
            }
        }
    }
    if (init.search) {
        std::string_view stripped = *init.search;
        // One leading '?' is dropped (and '#' for the hash below), so "?q=1" and "q=1" give the
        // same search.
        if (!stripped.empty() && stripped.front() == '?') stripped.remove_prefix(1);
        result.search =
            type == InitType::pattern ? std::string(stripped) : canonicalize_search(stripped);
    }
    if (init.hash) {
        std::string_view stripped = *init.hash;
        if (!stripped.empty() && stripped.front() == '#') stripped.remove_prefix(1);
        result.hash =
            type == InitType::pattern ? std::string(stripped) : canonicalize_hash(stripped);
    }
    return result;
}

// Component strings indexed by ComponentId.
struct MatchInput {
    std::array<std::string, 8> values;
};

// Pairs the matcher's captures with the component's group names by position; a group marked
// unset_when_empty reports an empty capture as unset. Only the smaller of the two counts is used,
// so extras on either side are dropped.
UrlPatternComponentResult make_component_result(const Component& component,
                                                const std::string& input,
                                                std::vector<std::optional<std::string>> groups) {
    UrlPatternComponentResult result{.input = input, .groups = {}};
    const std::size_t count = std::min(groups.size(), component.groups.size());
    for (std::size_t i = 0; i < count; ++i) {
        const detail::ComponentGroup& group = component.groups[i];
        if (group.unset_when_empty && groups[i] && groups[i]->empty()) groups[i].reset();
        result.groups[group.name] = std::move(groups[i]);
    }
    return result;
}

MatchInput match_input_from_url(const Url& url) {
    return MatchInput{{url.protocol, url.username, url.password, url.hostname, url.port,
                       url.pathname, url.search, url.hash}};
}

} // namespace

// Holds the compiled components. get, match and the make helper index them by the numeric
// ComponentId, so create must push them in that order.
struct UrlPattern::Impl {
    std::vector<Component> components;

    [[nodiscard]] const Component& get(ComponentId id) const {
        return components[static_cast<std::size_t>(id)];
    }

    using Outcome = Result<std::optional<UrlPatternResult>>;
    static Outcome no_match() { return std::optional<UrlPatternResult>(); }

    // Components are tried in order. An exec error becomes an error naming the component and its
    // input, and the first miss returns no match without trying the rest.
    [[nodiscard]] Outcome match(const MatchInput& input) const {
        std::array<std::vector<std::optional<std::string>>, 8> groups;
        for (std::size_t i = 0; i < components.size(); ++i) {
            auto result = components[i].matcher.exec(input.values[i]);
            if (!result) {
                return make_error("cannot match the " + std::string(detail::component_names[i]) +
                                  " \"" + input.values[i] + "\": " + result.error().message);
            }
            if (!result->has_value()) return no_match();
            groups[i] = std::move(**result);
        }
        auto make = [&](ComponentId id) {
            const auto index = static_cast<std::size_t>(id);
            return make_component_result(components[index], input.values[index],
                                         std::move(groups[index]));
        };
        return std::optional(UrlPatternResult{.protocol = make(ComponentId::protocol),
                                              .username = make(ComponentId::username),
                                              .password = make(ComponentId::password),
                                              .hostname = make(ComponentId::hostname),
                                              .port = make(ComponentId::port),
                                              .pathname = make(ComponentId::pathname),
                                              .search = make(ComponentId::search),
                                              .hash = make(ComponentId::hash)});
    }

    [[nodiscard]] Outcome match_init(const UrlPatternInit& init) const {
        UrlPatternInit applied;
        try {
            // Processing as a URL with empty strings as the initial value means components the
            // init leaves out are matched as empty. A PatternError while processing counts as no
            // match, not as an error.
            applied = process_url_pattern_init(init, InitType::url, std::string());
        } catch (const PatternError&) {
            return no_match();
        }
        MatchInput input;
        for (ComponentId id : all_components) {
            input.values[static_cast<std::size_t>(id)] = field(applied, id).value_or("");
        }
        return match(input);
    }

    [[nodiscard]] Outcome match_string(std::string_view text,
                                       std::optional<std::string_view> base_url) const {
        std::optional<UrlRecord> base;
        if (base_url) {
            base = detail::parse_url_record(*base_url, nullptr);
            // An unparsable base URL, like an unparsable input below, is no match rather than an
            // error.
            if (!base) return no_match();
        }
        const auto url = detail::parse_url_record(text, base ? &*base : nullptr);
        if (!url) return no_match();
        return match(match_input_from_url(detail::to_url(*url)));
    }
};

Result<UrlPattern> UrlPattern::create(std::string_view input,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
    auto init = parse_constructor_string(input);
    if (!init) return std::move(init).error();
    // A constructor string without a protocol is accepted only with a base URL, which is copied
    // into the init before the shared overload below runs.
    if (!base_url && !init->protocol) {
        return make_error("invalid pattern \"" + std::string(input) +
                          "\": a pattern without a protocol needs a base URL");
    }
    if (base_url) init->base_url = std::string(*base_url);
    return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    try {
        // Patterns start with every component unset, so anything neither given nor taken from the
        // base URL becomes "*" just below.
        UrlPatternInit processed = process_url_pattern_init(init, InitType::pattern, std::nullopt);
        for (ComponentId id : all_components) {
            auto& value = field(processed, id);
            if (!value) value = "*";
        }
        // A special scheme's default port is dropped, so protocol "https" with port "443" compiles
        // the port pattern as "".
        if (detail::is_special_scheme(*processed.protocol)) {
            const auto port = detail::default_port(*processed.protocol);
            if (port && *processed.port == std::to_string(*port)) processed.port = "";
        }
        auto impl = std::make_unique<Impl>();
        auto& components = impl->components;
        components.reserve(8);
        components.push_back(for_component(ComponentId::protocol, [&] {
            return compile_component(
                *processed.protocol,
                [](std::string_view value) { return canonicalize_protocol(value); },
                default_options);
        }));
        components.push_back(for_component(ComponentId::username, [&] {
            return compile_component(*processed.username, canonicalize_username, default_options);
        }));
        components.push_back(for_component(ComponentId::password, [&] {
            return compile_component(*processed.password, canonicalize_password, default_options);
        }));
        // Read from the compiled protocol component, so the protocol must be compiled before
        // hostname and pathname.
        const bool special_protocol = protocol_component_matches_special_scheme(components[0]);
        components.push_back(for_component(ComponentId::hostname, [&] {
            // IPv6 address patterns get the IPv6 canonicalizer. Other hostnames are canonicalized
            // with scheme "http" when the protocol is special, and with no scheme otherwise.
            if (hostname_pattern_is_ipv6_address(*processed.hostname)) {
                return compile_component(*processed.hostname, canonicalize_ipv6_hostname,
                                         hostname_options);
            }
            const std::string scheme = special_protocol ? "http" : "";
            return compile_component(
                *processed.hostname,
                [&scheme](std::string_view value) { return canonicalize_hostname(value, scheme); },
                hostname_options);
        }));
        components.push_back(for_component(ComponentId::port, [&] {
            return compile_component(
                *processed.port,
                [](std::string_view value) { return canonicalize_port(value, std::nullopt); },
                default_options);
        }));
        // ignore_case reaches only pathname, search and hash; the first five components compile
        // without it.
        Options compile_options = default_options;
        compile_options.ignore_case = options.ignore_case;
        components.push_back(for_component(ComponentId::pathname, [&] {
            // Special protocols compile the pathname with '/' as delimiter and prefix; others
            // treat it as opaque with default options.
            if (special_protocol) {
                Options path_options = pathname_options;
                path_options.ignore_case = options.ignore_case;
                return compile_component(
                    *processed.pathname,
                    [](std::string_view value) { return canonicalize_pathname(value); },
                    path_options);
            }
            return compile_component(*processed.pathname, canonicalize_opaque_pathname,
                                     compile_options);
        }));
        components.push_back(for_component(ComponentId::search, [&] {
            return compile_component(*processed.search, canonicalize_search, compile_options);
        }));
        components.push_back(for_component(ComponentId::hash, [&] {
            return compile_component(*processed.hash, canonicalize_hash, compile_options);
        }));
        return UrlPattern(std::move(impl));
    } catch (const PatternError& error) {
        return make_error(error.message);
    }
}

// The move operations and destructor are defined here, where Impl is a complete type, as
// destroying a std::unique_ptr<Impl> requires.
UrlPattern::UrlPattern(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

namespace {

// Passes an error through unchanged; otherwise gives true exactly when a match result was
// produced.
Result<bool> matched(Result<std::optional<UrlPatternResult>> outcome) {
    if (!outcome) return std::move(outcome).error();
    return outcome->has_value();
}

} // namespace

Result<bool> UrlPattern::test(std::string_view input,
                              std::optional<std::string_view> base_url) const {
    return matched(exec(input, base_url));
}

Result<bool> UrlPattern::test(const UrlPatternInit& input) const {
    return matched(exec(input));
}

Result<bool> UrlPattern::test(const Url& url) const {
    return matched(exec(url));
}

Result<std::optional<UrlPatternResult>>
UrlPattern::exec(std::string_view input, std::optional<std::string_view> base_url) const {
    return m_impl->match_string(input, base_url);
}

Result<std::optional<UrlPatternResult>> UrlPattern::exec(const UrlPatternInit& input) const {
    return m_impl->match_init(input);
}

// A Url's fields are matched as they are, with no parsing or canonicalizing.
Result<std::optional<UrlPatternResult>> UrlPattern::exec(const Url& url) const {
    return m_impl->match(match_input_from_url(url));
}

// Each accessor returns the compiled component's pattern string.
const std::string& UrlPattern::protocol() const {
    return m_impl->get(ComponentId::protocol).pattern_string;
}
const std::string& UrlPattern::username() const {
    return m_impl->get(ComponentId::username).pattern_string;
}
const std::string& UrlPattern::password() const {
    return m_impl->get(ComponentId::password).pattern_string;
}
const std::string& UrlPattern::hostname() const {
    return m_impl->get(ComponentId::hostname).pattern_string;
}
const std::string& UrlPattern::port() const {
    return m_impl->get(ComponentId::port).pattern_string;
}
const std::string& UrlPattern::pathname() const {
    return m_impl->get(ComponentId::pathname).pattern_string;
}
const std::string& UrlPattern::search() const {
    return m_impl->get(ComponentId::search).pattern_string;
}
const std::string& UrlPattern::hash() const {
    return m_impl->get(ComponentId::hash).pattern_string;
}

// True when at least one component reports regexp groups.
bool UrlPattern::has_regexp_groups() const {
    return std::any_of(m_impl->components.begin(), m_impl->components.end(),
                       [](const Component& component) { return component.has_regexp_groups; });
}

} // namespace platform::url
