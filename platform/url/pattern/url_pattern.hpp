#pragma once

#include "platform/base/result.hpp"
#include "platform/url/url.hpp"

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url {

// The dictionary form of a URL pattern (URLPatternInit): every member optional.
struct UrlPatternInit {
    std::optional<std::string> protocol;
    std::optional<std::string> username;
    std::optional<std::string> password;
    std::optional<std::string> hostname;
    std::optional<std::string> port;
    std::optional<std::string> pathname;
    std::optional<std::string> search;
    std::optional<std::string> hash;
    std::optional<std::string> base_url;
};

struct UrlPatternOptions {
    bool ignore_case = false;
};

struct UrlPatternComponentResult {
    std::string input;
    // Group name (or index as text for unnamed groups) -> matched text, absent when the
    // group did not participate.
    std::map<std::string, std::optional<std::string>> groups;
};

struct UrlPatternResult {
    UrlPatternComponentResult protocol, username, password, hostname, port, pathname, search, hash;
};

// The URL Pattern standard's "parse a constructor string" step: splits a pattern string
// such as "https://*.example.com/books/:id" into its components.
[[nodiscard]] Result<UrlPatternInit> parse_constructor_string(std::string_view input);

class UrlPattern {
public:
    // new URLPattern(input, baseURL?, options?)
    [[nodiscard]] static Result<UrlPattern> create(std::string_view input,
                                                   std::optional<std::string_view> base_url = {},
                                                   UrlPatternOptions options = {});
    // new URLPattern(init, options?)
    [[nodiscard]] static Result<UrlPattern> create(const UrlPatternInit& init,
                                                   UrlPatternOptions options = {});

    // test()/exec() with a URL string (and optional base). An input that does not parse is
    // simply no match. A match that cannot be completed (a regexp group that runs into the
    // match limits) is an error, never a "no": callers that grant or deny on the answer must
    // decide what an unknown answer means for them.
    [[nodiscard]] Result<bool> test(std::string_view input,
                                    std::optional<std::string_view> base_url = {}) const;
    [[nodiscard]] Result<bool> test(const UrlPatternInit& input) const;
    [[nodiscard]] Result<bool> test(const Url& url) const;
    [[nodiscard]] Result<std::optional<UrlPatternResult>>
    exec(std::string_view input, std::optional<std::string_view> base_url = {}) const;
    [[nodiscard]] Result<std::optional<UrlPatternResult>> exec(const UrlPatternInit& input) const;
    [[nodiscard]] Result<std::optional<UrlPatternResult>> exec(const Url& url) const;

    // The normalised pattern string of each component.
    [[nodiscard]] const std::string& protocol() const;
    [[nodiscard]] const std::string& username() const;
    [[nodiscard]] const std::string& password() const;
    [[nodiscard]] const std::string& hostname() const;
    [[nodiscard]] const std::string& port() const;
    [[nodiscard]] const std::string& pathname() const;
    [[nodiscard]] const std::string& search() const;
    [[nodiscard]] const std::string& hash() const;
    [[nodiscard]] bool has_regexp_groups() const;

    UrlPattern(UrlPattern&&) noexcept;
    UrlPattern& operator=(UrlPattern&&) noexcept;
    ~UrlPattern();

    struct Impl;

private:
    explicit UrlPattern(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace platform::url
