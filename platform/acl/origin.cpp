/*
 * Compiles a remote-origin pattern text into a shared URL pattern. It parses the text into pattern
 * components, turns a blank query, fragment or path into "*" and builds the pattern. A failure in
 * either step becomes one error that quotes the original text.
 */
#include "platform/acl/origin.hpp"

#include "platform/url/pattern/url_pattern.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::acl {

namespace {

using url::parse_constructor_string;
using url::UrlPattern;

// Both an absent component and an empty one become "*", so either form matches any value.
void widen_if_blank(std::optional<std::string>& component) {
    if (!component || component->empty()) component = "*";
}

// Prefixes the cause with the offending text, e.g. invalid remote origin "x": followed by the
// cause's message.
[[nodiscard]] Error origin_error(std::string_view pattern_text, const Error& cause) {
    return Error{"invalid remote origin \"" + std::string(pattern_text) + "\": " + cause.message};
}

} // namespace

Result<RemoteOrigin> compile_remote_origin(std::string_view pattern_text) {
    auto init = parse_constructor_string(pattern_text);
    if (!init) return origin_error(pattern_text, init.error());

    widen_if_blank(init->search);
    widen_if_blank(init->hash);
    if (init->pathname == "/") init->pathname.reset();
    widen_if_blank(init->pathname);

    auto pattern = UrlPattern::create(*init);
    if (!pattern) return origin_error(pattern_text, pattern.error());

    // The pattern is held by a shared pointer to const, so copies of a RemoteOrigin share one
    // compiled pattern.
    return RemoteOrigin{
        .pattern_text = std::string(pattern_text),
        .pattern = std::make_shared<const UrlPattern>(std::move(pattern).value()),
    };
}

} // namespace platform::acl
