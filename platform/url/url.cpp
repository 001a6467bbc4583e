#include "platform/url/url.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/url_record.hpp"
#include "platform/url/url_text.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <memory>

namespace platform::url {

namespace detail {

namespace {

constexpr char32_t eof = 0xFFFFFFFF;

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alpha(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_alphanumeric(char32_t c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
bool is_ascii_hex_digit(char32_t c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char32_t ascii_lower(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
int hex_value(char32_t c) {
    if (is_ascii_digit(c)) return static_cast<int>(c - '0');
    return static_cast<int>(ascii_lower(c) - 'a' + 10);
}

bool is_forbidden_host_code_point(char32_t c) {
    switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(char32_t c) {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---------------------------------------------------------------------------------------
// Hosts

std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
    if (input.empty()) return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        input.remove_prefix(2);
        radix = 16;
    } else if (input.size() >= 2 && input[0] == '0') {
        input.remove_prefix(1);
        radix = 8;
    }
    if (input.empty()) return 0;
    std::uint64_t value = 0;
    for (char ch : input) {
        const auto c = static_cast<char32_t>(static_cast<unsigned char>(ch));
        unsigned digit = 0;
        if (radix == 16 && is_ascii_hex_digit(c)) {
            digit = static_cast<unsigned>(hex_value(c));
        } else if (is_ascii_digit(c) && static_cast<unsigned>(c - '0') < radix) {
            digit = static_cast<unsigned>(c - '0');
        } else {
            return std::nullopt;
        }
        // Anything past 2^32 fails later anyway; saturate instead of overflowing.
        value = std::min<std::uint64_t>(value * radix + digit, std::uint64_t{1} << 40);
    }
    return value;
}

std::vector<std::string_view> split_on_dot(std::string_view input) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            break;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
    return parts;
}

bool ends_in_a_number(std::string_view input) {
    auto parts = split_on_dot(input);
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const auto last = parts.back();
    if (!last.empty() &&
        std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return true;
    }
    return parse_ipv4_number(last).has_value();
}

std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_on_dot(input);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    std::uint64_t limit = 1;
    for (std::size_t i = 0; i < 5 - numbers.size(); ++i)
        limit *= 256;
    if (numbers.back() >= limit) return std::nullopt;
    std::uint64_t ipv4 = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        ipv4 += numbers[i] << (8 * (3 - i));
    }
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out += '.';
    }
    return out;
}

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::u32string_view input) {
    std::array<std::uint16_t, 8> address{};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) { return i < input.size() ? input[i] : eof; };
    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':') return std::nullopt;
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (at(pointer) != eof) {
        if (piece_index == 8) return std::nullopt;
        if (at(pointer) == ':') {
            if (compress) return std::nullopt;
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && is_ascii_hex_digit(at(pointer))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0) return std::nullopt;
            pointer -= static_cast<std::size_t>(length);
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != eof) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4) {
                        ++pointer;
                    } else {
                        return std::nullopt;
                    }
                }
                if (!is_ascii_digit(at(pointer))) return std::nullopt;
                while (is_ascii_digit(at(pointer))) {
                    const auto number = static_cast<unsigned>(at(pointer) - '0');
                    if (!ipv4_piece) {
                        ipv4_piece = number;
                    } else if (*ipv4_piece == 0) {
                        return std::nullopt;
                    } else {
                        ipv4_piece = *ipv4_piece * 10 + number;
                    }
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++pointer;
                }
                address[piece_index] =
                    static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == eof) return std::nullopt;
        } else if (at(pointer) != eof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
    // The first longest run of two or more zero pieces is compressed to "::".
    int compress = -1;
    int best_length = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best_length) {
            best_length = j - i;
            compress = i;
        }
        i = j;
    }
    std::string out = "[";
    bool ignore0 = false;
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned value = address[i];
        do {
            piece.insert(piece.begin(), digits[value & 0xF]);
            value >>= 4;
        } while (value != 0);
        out += piece;
        if (i != 7) out += ':';
    }
    out += ']';
    return out;
}

std::optional<std::string> parse_opaque_host(std::u32string_view input) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) {
        return std::nullopt;
    }
    std::string out;
    for (char32_t c : input)
        percent_encode(c, EncodeSet::c0_control, out);
    return out;
}

struct UidnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
    static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return std::unique_ptr<UIDNA, UidnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return instance.get();
}

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
    const bool ascii =
        std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; });
    bool punycode_label = false;
    if (ascii) {
        std::string lowered;
        for (char32_t c : domain)
            lowered += static_cast<char>(ascii_lower(c));
        for (auto label : split_on_dot(lowered)) {
            if (label.substr(0, 4) == "xn--") punycode_label = true;
        }
        if (!punycode_label) {
            if (lowered.empty()) return std::nullopt;
            for (char c : lowered) {
                if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
                    return std::nullopt;
                }
            }
            return lowered;
        }
    }
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    const std::string utf8 = encode_utf8(domain);
    std::string result(std::max<std::size_t>(utf8.size() * 4 + 64, 256), '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()), result.data(),
                               static_cast<int32_t>(result.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()),
                                        result.data(), static_cast<int32_t>(result.size()), &info,
                                        &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Hyphen placement and DNS length limits are not checked for URLs.
    constexpr std::uint32_t ignored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    result.resize(static_cast<std::size_t>(length));
    if (result.empty()) return std::nullopt;
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return result;
}

std::optional<std::string> parse_host(std::u32string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2) return std::nullopt;
        const auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque) return parse_opaque_host(input);
    const std::string decoded = percent_decode(encode_utf8(input));
    const auto ascii_domain = domain_to_ascii(decode_utf8(decoded));
    if (!ascii_domain) return std::nullopt;
    if (ends_in_a_number(*ascii_domain)) {
        const auto ipv4 = parse_ipv4(*ascii_domain);
        if (!ipv4) return std::nullopt;
        return serialize_ipv4(*ipv4);
    }
    return ascii_domain;
}

// ---------------------------------------------------------------------------------------
// Path helpers

bool is_windows_drive_letter(std::u32string_view s) {
    return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::u32string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
    if (s.size() == 2) return true;
    const char32_t c = s[2];
    return c == '/' || c == '\\' || c == '?' || c == '#';
}

bool equals_ignoring_ascii_case(std::u32string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != static_cast<unsigned char>(b[i])) return false;
    }
    return true;
}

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
    Parser(std::u32string input, const UrlRecord* base, UrlRecord& url,
           std::optional<UrlState> state_override)
        : m_input(std::move(input)), m_base(base), m_url(url), m_override(state_override),
          m_state(state_override.value_or(UrlState::scheme_start)) {}

    bool run();

private:
    enum class Step { next, done, failure };

    [[nodiscard]] char32_t at(long index) const {
        return index >= 0 && index < static_cast<long>(m_input.size())
                   ? m_input[static_cast<std::size_t>(index)]
                   : eof;
    }
    [[nodiscard]] std::u32string_view remaining() const {
        const auto start = static_cast<std::size_t>(m_pointer + 1);
        return start < m_input.size() ? std::u32string_view(m_input).substr(start)
                                      : std::u32string_view();
    }
    [[nodiscard]] std::u32string_view from_pointer() const {
        const auto start = static_cast<std::size_t>(m_pointer);
        return start < m_input.size() ? std::u32string_view(m_input).substr(start)
                                      : std::u32string_view();
    }
    [[nodiscard]] bool special() const { return m_url.is_special(); }

    Step step(char32_t c);

    std::u32string m_input;
    const UrlRecord* m_base;
    UrlRecord& m_url;
    std::optional<UrlState> m_override;
    UrlState m_state;
    std::u32string m_buffer;
    bool m_at_sign_seen = false;
    bool m_inside_brackets = false;
    bool m_password_token_seen = false;
    long m_pointer = 0;
};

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
                m_url.opaque_path = std::string();
                m_state = UrlState::opaque_path;
            }
        } else if (!m_override) {
            m_buffer.clear();
            m_state = UrlState::no_scheme;
            m_pointer = -1;
        } else {
            return Step::failure;
        }
        return Step::next;

    case UrlState::no_scheme:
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
            if (m_at_sign_seen && m_buffer.empty()) return Step::failure;
            m_pointer -= static_cast<long>(m_buffer.size()) + 1;
            m_buffer.clear();
            m_state = UrlState::host;
        } else {
            m_buffer += c;
        }
        return Step::next;

    case UrlState::host:
    case UrlState::hostname:
        if (m_override && m_url.scheme == "file") {
            --m_pointer;
            m_state = UrlState::file_host;
        } else if (c == ':' && !m_inside_brackets) {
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
        if (is_ascii_digit(c)) {
            m_buffer += c;
        } else if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\') ||
                   m_override) {
            if (!m_buffer.empty()) {
                std::uint64_t port = 0;
                for (char32_t digit : m_buffer) {
                    port = port * 10 + (digit - '0');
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
            if (m_override) return Step::failure;
            m_state = UrlState::path_start;
            --m_pointer;
        } else {
            return Step::failure;
        }
        return Step::next;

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
            if (!m_override && is_windows_drive_letter(m_buffer)) {
                m_state = UrlState::path;
            } else if (m_buffer.empty()) {
                m_url.host = std::string();
                if (m_override) return Step::done;
                m_state = UrlState::path_start;
            } else {
                auto host = parse_host(m_buffer, !special());
                if (!host) return Step::failure;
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
        if (c == eof || slash || (!m_override && (c == '?' || c == '#'))) {
            if (is_double_dot_segment(m_buffer)) {
                shorten_path(m_url);
                if (!slash) m_url.path.emplace_back();
            } else if (is_single_dot_segment(m_buffer) && !slash) {
                m_url.path.emplace_back();
            } else if (!is_single_dot_segment(m_buffer)) {
                if (m_url.scheme == "file" && m_url.path.empty() &&
                    is_windows_drive_letter(m_buffer)) {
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
        if (c != eof) {
            if (!m_url.fragment) m_url.fragment = std::string();
            percent_encode(c, EncodeSet::fragment, *m_url.fragment);
        }
        return Step::next;
    }
    return Step::failure;
}

bool is_c0_control_or_space(char32_t c) {
    return c <= 0x20;
}

} // namespace

bool in_encode_set(char32_t c, EncodeSet set) {
    const bool c0 = c <= 0x1F || c > 0x7E;
    auto any_of = [c](std::string_view chars) {
        return c < 0x80 && chars.find(static_cast<char>(c)) != std::string_view::npos;
    };
    switch (set) {
    case EncodeSet::c0_control:
        return c0;
    case EncodeSet::fragment:
        return c0 || any_of(" \"<>`");
    case EncodeSet::query:
        return c0 || any_of(" \"#<>");
    case EncodeSet::special_query:
        return c0 || any_of(" \"#<>'");
    case EncodeSet::path:
        return c0 || any_of(" \"#<>?^`{}");
    case EncodeSet::userinfo:
        return c0 || any_of(" \"#<>?^`{}/:;=@[\\]|");
    }
    return true;
}

void percent_encode(char32_t c, EncodeSet set, std::string& out) {
    if (!in_encode_set(c, set)) {
        append_utf8(c, out);
        return;
    }
    std::string bytes;
    append_utf8(c, bytes);
    static constexpr char digits[] = "0123456789ABCDEF";
    for (unsigned char byte : bytes) {
        out += '%';
        out += digits[byte >> 4];
        out += digits[byte & 0xF];
    }
}

std::string percent_decode(std::string_view input) {
    std::string out;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const auto c = static_cast<unsigned char>(input[i]);
        if (c == '%' && i + 2 < input.size() &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 1])) &&
            is_ascii_hex_digit(static_cast<unsigned char>(input[i + 2]))) {
            out += static_cast<char>(hex_value(static_cast<unsigned char>(input[i + 1])) * 16 +
                                     hex_value(static_cast<unsigned char>(input[i + 2])));
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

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

std::string encode_userinfo(std::string_view value) {
    std::string out;
    for (char32_t c : decode_utf8(value))
        percent_encode(c, EncodeSet::userinfo, out);
    return out;
}

} // namespace detail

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
