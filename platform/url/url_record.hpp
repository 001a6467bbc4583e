#pragma once

// The URL record and the state machine behind parse_url(), shared with the URL pattern code,
// which canonicalises pattern text by running pieces of it through single parser states.

#include "platform/url/url.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url::detail {

enum class UrlState {
    scheme_start,
    scheme,
    no_scheme,
    special_relative_or_authority,
    path_or_authority,
    relative,
    relative_slash,
    special_authority_slashes,
    special_authority_ignore_slashes,
    authority,
    host,
    hostname,
    port,
    file,
    file_slash,
    file_host,
    path_start,
    path,
    opaque_path,
    query,
    fragment,
};

struct UrlRecord {
    std::string scheme;
    std::string username;
    std::string password;
    // The serialised host ("" is the empty host); absent when the URL has none.
    std::optional<std::string> host;
    std::optional<std::uint32_t> port;
    std::vector<std::string> path;
    // Set instead of `path` for URLs such as "mailto:x" whose path is one opaque string.
    std::optional<std::string> opaque_path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    [[nodiscard]] bool is_special() const;
    [[nodiscard]] bool has_opaque_path() const { return opaque_path.has_value(); }
    [[nodiscard]] bool includes_credentials() const {
        return !username.empty() || !password.empty();
    }
};

[[nodiscard]] bool is_special_scheme(std::string_view scheme);
[[nodiscard]] std::optional<std::uint32_t> default_port(std::string_view scheme);

// Runs the basic URL parser over `input` (UTF-8) into `url`. `url_given` is true when `url`
// is an existing record being edited (no trimming of leading/trailing C0 controls and
// spaces); `state_override` starts the machine in one state and stops it early as the
// setters do. Returns false on failure.
[[nodiscard]] bool run_url_parser(std::string_view input, const UrlRecord* base, UrlRecord& url,
                                  bool url_given, std::optional<UrlState> state_override);

// Parses a complete URL string; nullopt on failure.
[[nodiscard]] std::optional<UrlRecord> parse_url_record(std::string_view input,
                                                        const UrlRecord* base);

[[nodiscard]] std::string serialize_path(const UrlRecord& url);
[[nodiscard]] std::string serialize_url(const UrlRecord& url);
[[nodiscard]] Url to_url(const UrlRecord& url);

// The setters' encodings of user name and password.
[[nodiscard]] std::string encode_userinfo(std::string_view value);

} // namespace platform::url::detail
