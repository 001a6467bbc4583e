#pragma once

#include "platform/base/result.hpp"

#include <string>
#include <string_view>

namespace platform::url {

// A URL split into the components that URL patterns match against, each in the form the
// URL standard's API exposes it without its delimiter: protocol "http" (no ':'),
// search "a=1" (no '?'), hash "x" (no '#'), port "" when it is the scheme's default.
struct Url {
    std::string href;
    std::string protocol;
    std::string username;
    std::string password;
    std::string hostname;
    std::string port;
    std::string pathname;
    std::string search;
    std::string hash;
};

// Parses an absolute URL (or a relative one against `base`) following the URL standard's
// basic URL parser for the special schemes (http, https, ws, wss, ftp, file) with ASCII,
// IPv4 and IPv6 hosts, and opaque paths for other schemes.
[[nodiscard]] Result<Url> parse_url(std::string_view input, const Url* base = nullptr);

} // namespace platform::url
