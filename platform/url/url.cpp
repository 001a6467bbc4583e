/*
 * Parses URL text into a UrlRecord with a state machine driven one code point at a time, then
 * serialises the record and splits it into the string components of Url. run_url_parser decodes
 * the UTF-8 input, trims and strips tabs and newlines, and hands the code points to a Parser,
 * whose run() loop feeds each code point (and finally eof) to step(). step() switches on the
 * current state, may move the pointer back to reprocess a code point in a new state or forward to
 * skip one, and flushes the pending m_buffer into the record's fields at delimiters. With a state
 * override the machine starts in that state and often returns early. parse_url parses the base
 * from its href first, then parses the input against it.
 */
#include "platform/url/url.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/code_points.hpp"
#include "platform/url/host.hpp"
#include "platform/url/percent_encoding.hpp"
#include "platform/url/url_record.hpp"

#include <algorithm>

namespace platform::url {

namespace detail {

namespace {

// ---------------------------------------------------------------------------------------
// Path helpers

bool is_windows_drive_letter(std::u32string_view s) {
    // Accepts '|' as well as ':', so "C|" counts; the normalised form below accepts only ':'
    // because the path state rewrites the second code point to ':'.
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::u32string_view s) {
    // The drive letter must be followed by the end or by '/', '\\', '?' or '#': "c:/x" and "c:"
    // qualify, "c:x" does not.
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `a` is lowered, so `b` must be passed in lowercase; "%2E" then matches "%2e".
bool equals_ignoring_ascii_case(std::u32string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != static_cast<unsigned char>(b[i])) return false;
    }
    return true;
}

// Dot segments include their percent-encoded spellings, so ".%2E" is treated like "..".
bool is_single_dot_segment(std::u32string_view s) {
    return s == U"." || equals_ignoring_ascii_case(s, "%2e");
}

bool is_double_dot_segment(std::u32string_view s) {
    return s == U".." || equals_ignoring_ascii_case(s, ".%2e") ||
           equals_ignoring_ascii_case(s, "%2e.") || equals_ignoring_ascii_case(s, "%2e%2e");
}

void shorten_path(UrlRecord& url) {
    if (url.scheme == "file" && url.path.size() == 1 &&
        is_normalized_windows_drive_letter(url.path[0])) {
        return;
    }
    if (!url.path.empty()) url.path.pop_back();
}

// ---------------------------------------------------------------------------------------
// The state machine

class Parser {
public:
    // The parser writes straight into the caller's record through a reference, so `url` must
    // outlive the parser; without an override parsing starts at scheme_start.
    Parser(std::u32string input, const UrlRecord* base, UrlRecord& url,
           std::optional<UrlState> state_override)
        : m_input(std::move(input)), m_base(base), m_url(url), m_override(state_override),
          m_state(state_override.value_or(UrlState::scheme_start)) {}

    bool run();

private:
    // next continues the loop, done ends it with success, failure ends it with failure.
    enum class Step { next, done, failure };

    // Any index outside the input, including the one equal to its size, reads as eof; that is how
    // every state sees the end of input.
    [[nodiscard]] char32_t at(long index) const {
        return index >= 0 && index < static_cast<long>(m_input.size())
                   ? m_input[static_cast<std::size_t>(index)]
                   : eof;
    }
    // The code points after the current one; empty at or past the last one.
    [[nodiscard]] std::u32string_view remaining() const {
        const auto start = static_cast<std::size_t>(m_pointer + 1);
        return start < m_input.size() ? std::u32string_view(m_input).substr(start)
                                      : std::u32string_view();
    }
    // Like remaining() but including the current code point.
    [[nodiscard]] std::u32string_view from_pointer() const {
        const auto start = static_cast<std::size_t>(m_pointer);
        return start < m_input.size() ? std::u32string_view(m_input).substr(start)
                                      : std::u32string_view();
    }
    [[nodiscard]] bool special() const { return m_url.is_special(); }

    // Decrementing m_pointer makes run()'s increment revisit the same code point in the new state;
    // incrementing skips the next one.
    Step step(char32_t c);

    std::u32string m_input;
    const UrlRecord* m_base;
    UrlRecord& m_url;
    std::optional<UrlState> m_override;
    UrlState m_state;
    // Pending text of the current component (scheme, userinfo or host, port, path segment or
    // query) until a delimiter flushes it.
    std::u32string m_buffer;
    // Set after the first '@'; a later '@' means the earlier one belonged to the userinfo.
    bool m_at_sign_seen = false;
    // While inside "[...]", a ':' belongs to an IPv6 address and does not start the port.
    bool m_inside_brackets = false;
    // Set at the first ':' of the userinfo; later text goes to the password.
    bool m_password_token_seen = false;
    long m_pointer = 0;
};

// The loop ends after a next step only once the pointer has reached the input size; a state that
// moves back on eof leaves it at size - 1, so eof is fed again to the new state.
bool Parser::run() {
    while (true) {
        switch (step(at(m_pointer))) {
        case Step::failure:
            return false;
        case Step::done:
            return true;
        case Step::next:
            break;
        }
        if (m_pointer >= static_cast<long>(m_input.size())) return true;
        ++m_pointer;
    }
}

Parser::Step Parser::step(char32_t c) {
    switch (m_state) {
    // Without an override a non-letter means there is no scheme, and the code point is reprocessed
    // in no_scheme.
    case UrlState::scheme_start:
        if (is_ascii_alpha(c)) {
            m_buffer += ascii_lower(c);
            m_state = UrlState::scheme;
        } else if (!m_override) {
            m_state = UrlState::no_scheme;
            --m_pointer;
        } else {
            return Step::failure;
        }
        return Step::next;

    case UrlState::scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
            m_buffer += ascii_lower(c);
        } else if (c == ':') {
            // The buffer was lowercased as it was collected. Under an override the checks below
            // refuse a change between special and non-special schemes, to "file" with credentials
            // or a port, or away from "file" with an empty host, returning done and leaving the
            // record unchanged.
            const std::string candidate = encode_utf8(m_buffer);
            if (m_override) {
                if (m_url.is_special() != is_special_scheme(candidate)) return Step::done;
                if ((m_url.includes_credentials() || m_url.port) && candidate == "file") {
                    return Step::done;
                }
                if (m_url.scheme == "file" && m_url.host && m_url.host->empty()) {
                    return Step::done;
                }
            }
            m_url.scheme = candidate;
            if (m_override) {
                // Under an override a port that is the new scheme's default is dropped: port 443
                // with the scheme set to "https" is cleared.
                if (m_url.port && m_url.port == default_port(m_url.scheme)) m_url.port.reset();
                return Step::done;
            }
            m_buffer.clear();
            if (m_url.scheme == "file") {
                m_state = UrlState::file;
            } else if (special() && m_base != nullptr && m_base->scheme == m_url.scheme) {
                m_state = UrlState::special_relative_or_authority;
            } else if (special()) {
                m_state = UrlState::special_authority_slashes;
            } else if (!remaining().empty() && remaining().front() == '/') {
                m_state = UrlState::path_or_authority;
                ++m_pointer;
            } else {
                // An empty opaque path makes has_opaque_path() true from here on.
                m_url.opaque_path = std::string();
                m_state = UrlState::opaque_path;
            }
        } else if (!m_override) {
            m_buffer.clear();
            m_state = UrlState::no_scheme;
            // The text was not a scheme, so parsing restarts from the first code point; -1 plus
            // run()'s increment gives 0.
            m_pointer = -1;
        } else {
            return Step::failure;
        }
        return Step::next;

    case UrlState::no_scheme:
        // Without a base, or with a base that has an opaque path, only a fragment-only input such
        // as "#x" can succeed, and it keeps the base's path and query.
        if (m_base == nullptr || (m_base->has_opaque_path() && c != '#')) return Step::failure;
        if (m_base->has_opaque_path() && c == '#') {
            m_url.scheme = m_base->scheme;
            m_url.path = m_base->path;
            m_url.opaque_path = m_base->opaque_path;
            m_url.query = m_base->query;
            m_url.fragment = std::string();
            m_state = UrlState::fragment;
        } else if (m_base->scheme != "file") {
            m_state = UrlState::relative;
            --m_pointer;
        } else {
            m_state = UrlState::file;
            --m_pointer;
        }
        return Step::next;

    case UrlState::special_relative_or_authority:
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
            m_state = UrlState::special_authority_ignore_slashes;
            ++m_pointer;
        } else {
            m_state = UrlState::relative;
            --m_pointer;
        }
        return Step::next;

    case UrlState::path_or_authority:
        if (c == '/') {
            m_state = UrlState::authority;
        } else {
            m_state = UrlState::path;
            --m_pointer;
        }
        return Step::next;

    case UrlState::relative:
        m_url.scheme = m_base->scheme;
        if (c == '/') {
            m_state = UrlState::relative_slash;
        } else if (special() && c == '\\') {
            m_state = UrlState::relative_slash;
        } else {
            m_url.username = m_base->username;
            m_url.password = m_base->password;
            m_url.host = m_base->host;
            m_url.port = m_base->port;
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (c == '?') {
                m_url.query = std::string();
                m_state = UrlState::query;
            } else if (c == '#') {
                m_url.fragment = std::string();
                m_state = UrlState::fragment;
            } else if (c != eof) {
                m_url.query.reset();
                shorten_path(m_url);
                m_state = UrlState::path;
                --m_pointer;
            }
        }
        return Step::next;

    case UrlState::relative_slash:
        if (special() && (c == '/' || c == '\\')) {
            m_state = UrlState::special_authority_ignore_slashes;
        } else if (c == '/') {
            m_state = UrlState::authority;
        } else {
            m_url.username = m_base->username;
            m_url.password = m_base->password;
            m_url.host = m_base->host;
            m_url.port = m_base->port;
            m_state = UrlState::path;
            --m_pointer;
        }
        return Step::next;

    case UrlState::special_authority_slashes:
        // Special schemes tolerate missing slashes: "http:h" reaches authority through
        // special_authority_ignore_slashes with 'h' reprocessed.
        if (c == '/' && !remaining().empty() && remaining().front() == '/') {
            m_state = UrlState::special_authority_ignore_slashes;
            ++m_pointer;
        } else {
            m_state = UrlState::special_authority_ignore_slashes;
            --m_pointer;
        }
        return Step::next;

    case UrlState::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
            m_state = UrlState::authority;
            --m_pointer;
        }
        return Step::next;

    case UrlState::authority:
        if (c == '@') {
            // For "a:b@c@host" the first '@' sets username "a" and password "b"; at the second,
            // the buffered "c" is prefixed with "%40" and appended to the password.
            if (m_at_sign_seen) m_buffer.insert(0, U"%40");
            m_at_sign_seen = true;
            for (char32_t code_point : m_buffer) {
                if (code_point == ':' && !m_password_token_seen) {
                    m_password_token_seen = true;
                    continue;
                }
                percent_encode(code_point, EncodeSet::userinfo,
                               m_password_token_seen ? m_url.password : m_url.username);
            }
            m_buffer.clear();
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            // "user@" with nothing after the '@' fails.
            if (m_at_sign_seen && m_buffer.empty()) return Step::failure;
            // Rewinds to the start of the buffered text so the host state re-reads it: with buffer
            // "host" and '/' at index p, the pointer becomes p - 5 and run()'s increment lands on
            // 'h'.
            m_pointer -= static_cast<long>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = UrlState::host;
        } else {
            m_buffer += c;
        }
        return Step::next;

    case UrlState::host:
    case UrlState::hostname:
        // Under an override, hosts of file URLs are parsed by file_host, which treats "localhost"
        // and empty hosts specially.
        if (m_override && m_url.scheme == "file") {
            --m_pointer;
            m_state = UrlState::file_host;
        } else if (c == ':' && !m_inside_brackets) {
            // A port with no host before it fails, and so does any port when only the hostname is
            // being set.
            if (m_buffer.empty()) return Step::failure;
            if (m_override == UrlState::hostname) return Step::failure;
            const auto host = parse_host(m_buffer, !special());
            if (!host) return Step::failure;
            m_url.host = host;
            m_buffer.clear();
            m_state = UrlState::port;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
            --m_pointer;
            if (special() && m_buffer.empty()) return Step::failure;
            // Under an override an empty host is refused without failing while credentials or a
            // port exist.
            if (m_override && m_buffer.empty() && (m_url.includes_credentials() || m_url.port)) {
                return Step::done;
            }
            const auto host = parse_host(m_buffer, !special());
            if (!host) return Step::failure;
            m_url.host = host;
            m_buffer.clear();
            m_state = UrlState::path_start;
            if (m_override) return Step::done;
        } else {
            if (c == '[') m_inside_brackets = true;
            if (c == ']') m_inside_brackets = false;
            m_buffer += c;
        }
        return Step::next;

    case UrlState::port:
        // Digits collect in the buffer; under an override any other code point also ends the port.
        if (is_ascii_digit(c)) {
            m_buffer += c;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') ||
                   m_override) {
            if (!m_buffer.empty()) {
                std::uint64_t port = 0;
                for (char32_t digit : m_buffer) {
                    port = port * 10 + (digit - '0');
                    // Checking after each digit keeps the value within 65535, so "65536" fails and
                    // long digit runs cannot overflow.
                    if (port > 65535) return Step::failure;
                }
                const auto value = static_cast<std::uint32_t>(port);
                if (default_port(m_url.scheme) == value) {
                    m_url.port.reset();
                } else {
                    m_url.port = value;
                }
                m_buffer.clear();
                if (m_override) return Step::done;
            }
            // Under an override, no digits at all is a failure.
            if (m_override) return Step::failure;
            m_state = UrlState::path_start;
            --m_pointer;
        } else {
            return Step::failure;
        }
        return Step::next;

    // The host becomes empty unless a file base supplies one; input that starts with a drive
    // letter discards the base path instead of shortening it.
    case UrlState::file:
        m_url.scheme = "file";
        m_url.host = std::string();
        if (c == '/' || c == '\\') {
            m_state = UrlState::file_slash;
        } else if (m_base != nullptr && m_base->scheme == "file") {
            m_url.host = m_base->host;
            m_url.path = m_base->path;
            m_url.query = m_base->query;
            if (c == '?') {
                m_url.query = std::string();
                m_state = UrlState::query;
            } else if (c == '#') {
                m_url.fragment = std::string();
                m_state = UrlState::fragment;
            } else if (c != eof) {
                m_url.query.reset();
                if (!starts_with_windows_drive_letter(from_pointer())) {
                    shorten_path(m_url);
                } else {
                    m_url.path.clear();
                }
                m_state = UrlState::path;
                --m_pointer;
            }
        } else {
            m_state = UrlState::path;
            --m_pointer;
        }
        return Step::next;

    case UrlState::file_slash:
        if (c == '/' || c == '\\') {
            m_state = UrlState::file_host;
        } else {
            if (m_base != nullptr && m_base->scheme == "file") {
                m_url.host = m_base->host;
                // A file base's drive letter is carried over when the input starts with no drive
                // letter of its own.
                if (!starts_with_windows_drive_letter(from_pointer()) && !m_base->path.empty() &&
                    is_normalized_windows_drive_letter(m_base->path[0])) {
                    m_url.path.push_back(m_base->path[0]);
                }
            }
            m_state = UrlState::path;
            --m_pointer;
        }
        return Step::next;

    case UrlState::file_host:
        if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --m_pointer;
            // A buffer such as "C:" is a drive letter, not a host; the state changes to path with
            // the buffer kept, so it becomes the start of the first segment.
            if (!m_override && is_windows_drive_letter(m_buffer)) {
                m_state = UrlState::path;
            } else if (m_buffer.empty()) {
                m_url.host = std::string();
                if (m_override) return Step::done;
                m_state = UrlState::path_start;
            } else {
                auto host = parse_host(m_buffer, !special());
                if (!host) return Step::failure;
                // "localhost" is stored as the empty host.
                if (*host == "localhost") host = std::string();
                m_url.host = host;
                if (m_override) return Step::done;
                m_buffer.clear();
                m_state = UrlState::path_start;
            }
        } else {
            m_buffer += c;
        }
        return Step::next;

    case UrlState::path_start:
        // Special URLs always enter the path here, consuming one leading slash or backslash.
        if (special()) {
            m_state = UrlState::path;
            if (c != '/' && c != '\\') --m_pointer;
        } else if (!m_override && c == '?') {
            m_url.query = std::string();
            m_state = UrlState::query;
        } else if (!m_override && c == '#') {
            m_url.fragment = std::string();
            m_state = UrlState::fragment;
        } else if (c != eof) {
            m_state = UrlState::path;
            if (c != '/') --m_pointer;
        } else if (m_override && !m_url.host) {
            m_url.path.emplace_back();
        }
        return Step::next;

    case UrlState::path: {
        const bool slash = c == '/' || (special() && c == '\\');
        // For "/a/.." the ".." at eof empties the path and then adds an empty segment, giving "/";
        // in "/a/../b" it is followed by '/', so nothing is added and "b" follows.
        if (c == eof || slash || (!m_override && (c == '?' || c == '#'))) {
            if (is_double_dot_segment(m_buffer)) {
                shorten_path(m_url);
                if (!slash) m_url.path.emplace_back();
            } else if (is_single_dot_segment(m_buffer) && !slash) {
                m_url.path.emplace_back();
            } else if (!is_single_dot_segment(m_buffer)) {
                if (m_url.scheme == "file" && m_url.path.empty() &&
                    is_windows_drive_letter(m_buffer)) {
                    // The first segment of a file path has "C|" rewritten to "C:".
                    m_buffer[1] = ':';
                }
                m_url.path.push_back(encode_utf8(m_buffer));
            }
            m_buffer.clear();
            if (c == '?') {
                m_url.query = std::string();
                m_state = UrlState::query;
            }
            if (c == '#') {
                m_url.fragment = std::string();
                m_state = UrlState::fragment;
            }
        } else {
            std::string encoded;
            // Each code point is percent-encoded to UTF-8 and decoded back, because the buffer
            // holds code points and the dot-segment checks look at the encoded text.
            percent_encode(c, EncodeSet::path, encoded);
            m_buffer += decode_utf8(encoded);
        }
        return Step::next;
    }

    case UrlState::opaque_path:
        if (c == '?') {
            m_url.query = std::string();
            m_state = UrlState::query;
        } else if (c == '#') {
            m_url.fragment = std::string();
            m_state = UrlState::fragment;
        } else if (c == ' ') {
            // A space directly before '?' or '#' becomes "%20"; "foo:a b" keeps its space.
            const auto rest = remaining();
            if (!rest.empty() && (rest.front() == '?' || rest.front() == '#')) {
                *m_url.opaque_path += "%20";
            } else {
                *m_url.opaque_path += ' ';
            }
        } else if (c != eof) {
            percent_encode(c, EncodeSet::c0_control, *m_url.opaque_path);
        }
        return Step::next;

    case UrlState::query:
        // The query is buffered and encoded only at '#' or eof, with the encode set chosen by
        // whether the scheme is special.
        if ((!m_override && c == '#') || c == eof) {
            const auto set = special() ? EncodeSet::special_query : EncodeSet::query;
            if (!m_url.query) m_url.query = std::string();
            for (char32_t code_point : m_buffer)
                percent_encode(code_point, set, *m_url.query);
            m_buffer.clear();
            if (c == '#') {
                m_url.fragment = std::string();
                m_state = UrlState::fragment;
            }
        } else if (c != eof) {
            m_buffer += c;
        }
        return Step::next;

    case UrlState::fragment:
        // Fragment code points are encoded one by one with no buffering.
        if (c != eof) {
            if (!m_url.fragment) m_url.fragment = std::string();
            percent_encode(c, EncodeSet::fragment, *m_url.fragment);
        }
        return Step::next;
    }
    // Reached only for a value outside the listed states, which yields failure.
    return Step::failure;
}

// Covers every code point up to U+0020, i.e. all C0 controls and the space.
bool is_c0_control_or_space(char32_t c) {
    return c <= 0x20;
}

} // namespace

bool UrlRecord::is_special() const {
    return is_special_scheme(scheme);
}

bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

std::optional<std::uint32_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool run_url_parser(std::string_view input, const UrlRecord* base, UrlRecord& url, bool url_given,
                    std::optional<UrlState> state_override) {
    std::u32string code_points = decode_utf8(input);
    if (!url_given) {
        const auto first =
            std::find_if_not(code_points.begin(), code_points.end(), is_c0_control_or_space);
        code_points.erase(code_points.begin(), first);
        while (!code_points.empty() && is_c0_control_or_space(code_points.back())) {
            code_points.pop_back();
        }
    }
    std::erase_if(code_points, [](char32_t c) { return c == '\t' || c == '\n' || c == '\r'; });
    Parser parser(std::move(code_points), base, url, state_override);
    return parser.run();
}

std::optional<UrlRecord> parse_url_record(std::string_view input, const UrlRecord* base) {
    UrlRecord url;
    if (!run_url_parser(input, base, url, false, std::nullopt)) return std::nullopt;
    return url;
}

// An opaque path is returned verbatim; otherwise each segment is prefixed with '/', and an empty
// path gives "".
std::string serialize_path(const UrlRecord& url) {
    if (url.opaque_path) return *url.opaque_path;
    std::string out;
    for (const auto& segment : url.path) {
        out += '/';
        out += segment;
    }
    return out;
}

std::string serialize_url(const UrlRecord& url) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        // Credentials appear only when the username or password is non-empty, and ':' only with a
        // non-empty password.
        if (url.includes_credentials()) {
            out += url.username;
            if (!url.password.empty()) out += ":" + url.password;
            out += '@';
        }
        out += *url.host;
        if (url.port) out += ":" + std::to_string(*url.port);
    }
    if (!url.host && !url.opaque_path && url.path.size() > 1 && url.path[0].empty()) {
        out += "/.";
    }
    out += serialize_path(url);
    if (url.query) out += "?" + *url.query;
    if (url.fragment) out += "#" + *url.fragment;
    return out;
}

// Absent host, port, query and fragment all become "", so an empty query and no query look alike
// here.
Url to_url(const UrlRecord& url) {
    return Url{
        .href = serialize_url(url),
        .protocol = url.scheme,
        .username = url.username,
        .password = url.password,
        .hostname = url.host.value_or(""),
        .port = url.port ? std::to_string(*url.port) : "",
        .pathname = serialize_path(url),
        .search = url.query.value_or(""),
        .hash = url.fragment.value_or(""),
    };
}

// Decodes the UTF-8 value and percent-encodes each code point with the userinfo set.
std::string encode_userinfo(std::string_view value) {
    std::string out;
    for (char32_t c : decode_utf8(value))
        percent_encode(c, EncodeSet::userinfo, out);
    return out;
}

} // namespace detail

// The base is parsed again from its href with no base of its own; an invalid base or input gives
// an error quoting the text.
Result<Url> parse_url(std::string_view input, const Url* base) {
    std::optional<detail::UrlRecord> base_record;
    if (base != nullptr) {
        base_record = detail::parse_url_record(base->href, nullptr);
        if (!base_record) return make_error("invalid base URL \"" + base->href + "\"");
    }
    const auto url = detail::parse_url_record(input, base_record ? &*base_record : nullptr);
    if (!url) return make_error("invalid URL \"" + std::string(input) + "\"");
    return detail::to_url(*url);
}

} // namespace platform::url
