#pragma once

// Canonicalisation of a pattern's fixed text, one function per component, through the URL
// parser's own states. Each throws PatternError on text the URL parser rejects.

#include <optional>
#include <string>
#include <string_view>

namespace platform::url::detail {

// Plain ASCII protocols, hostnames, ports and pathnames, the usual pattern text, skip the URL
// parser for a shortcut that gives exactly its answer; url_parser_only exists to check the
// shortcuts.
enum class Canonicalizer { fastest, url_parser_only };

[[nodiscard]] std::string canonicalize_protocol(std::string_view value,
                                                Canonicalizer how = Canonicalizer::fastest);
[[nodiscard]] std::string canonicalize_username(std::string_view value);
[[nodiscard]] std::string canonicalize_password(std::string_view value);
// `scheme` decides between domain parsing (a special scheme: lower-casing, IDNA, IPv4
// normalisation) and opaque-host parsing (any other scheme, or none).
[[nodiscard]] std::string canonicalize_hostname(std::string_view value, std::string_view scheme,
                                                Canonicalizer how = Canonicalizer::fastest);
[[nodiscard]] std::string canonicalize_ipv6_hostname(std::string_view value);
[[nodiscard]] std::string canonicalize_port(std::string_view value,
                                            std::optional<std::string_view> protocol,
                                            Canonicalizer how = Canonicalizer::fastest);
[[nodiscard]] std::string canonicalize_pathname(std::string_view value,
                                                Canonicalizer how = Canonicalizer::fastest);
[[nodiscard]] std::string canonicalize_opaque_pathname(std::string_view value);
[[nodiscard]] std::string canonicalize_search(std::string_view value);
[[nodiscard]] std::string canonicalize_hash(std::string_view value);

} // namespace platform::url::detail
