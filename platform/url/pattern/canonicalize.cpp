#include "platform/url/pattern/canonicalize.hpp"

#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/url_record.hpp"

#include <algorithm>

namespace platform::url::detail {

std::string canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    const auto url = parse_url_record(std::string(value) + "://dummy.test", nullptr);
    if (!url) fail("invalid protocol \"" + std::string(value) + "\"");
    return url->scheme;
}

std::string canonicalize_username(std::string_view value) {
    return encode_userinfo(value);
}

std::string canonicalize_password(std::string_view value) {
    return encode_userinfo(value);
}

std::string canonicalize_hostname(std::string_view value, std::string_view scheme) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.scheme = std::string(scheme);
    if (!run_url_parser(value, nullptr, dummy, true, UrlState::hostname)) {
        fail("invalid hostname \"" + std::string(value) + "\"");
    }
    return dummy.host.value_or("");
}

std::string canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
        }
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

std::string canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    if (protocol) dummy.scheme = std::string(*protocol);
    if (!run_url_parser(value, nullptr, dummy, true, UrlState::port)) {
        fail("invalid port \"" + std::string(value) + "\"");
    }
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

std::string canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    std::string modified_value = leading_slash ? "" : "/-";
    modified_value += value;
    UrlRecord dummy;
    if (!run_url_parser(modified_value, nullptr, dummy, true, UrlState::path_start)) {
        fail("invalid pathname \"" + std::string(value) + "\"");
    }
    std::string result = serialize_path(dummy);
    if (!leading_slash) result = result.substr(std::min<std::size_t>(2, result.size()));
    return result;
}

std::string canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.opaque_path = std::string();
    if (!run_url_parser(value, nullptr, dummy, true, UrlState::opaque_path)) {
        fail("invalid pathname \"" + std::string(value) + "\"");
    }
    return serialize_path(dummy);
}

std::string canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.query = std::string();
    if (!run_url_parser(value, nullptr, dummy, true, UrlState::query)) {
        fail("invalid search \"" + std::string(value) + "\"");
    }
    return dummy.query.value_or("");
}

std::string canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.fragment = std::string();
    if (!run_url_parser(value, nullptr, dummy, true, UrlState::fragment)) {
        fail("invalid hash \"" + std::string(value) + "\"");
    }
    return dummy.fragment.value_or("");
}

} // namespace platform::url::detail
