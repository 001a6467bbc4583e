/*
 * Turns the fixed text of one URL pattern component into the text the URL parser would produce for
 * it. Most functions run the shared URL parser from that component's state on a throwaway
 * UrlRecord with state override on, then read back the field that state fills. protocol instead
 * appends "://dummy.test" and parses a whole URL. With Canonicalizer::fastest, protocol, hostname,
 * port and pathname first try a character-class shortcut and go to the parser only when the
 * shortcut gives nothing. Any rejection by the parser is reported through fail.
 */
#include "platform/url/pattern/canonicalize.hpp"

#include "platform/url/code_points.hpp"
#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/url_record.hpp"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace platform::url::detail {

namespace {

std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(ascii_lower(static_cast<unsigned char>(c)));
    return out;
}

// The scheme state takes such text whole and lower-cases it; "://dummy.test" then parses under
// any scheme.
std::optional<std::string> plain_protocol(std::string_view value) {
    // A scheme must start with a letter and then hold only alphanumerics, "+", "-" and "."; text
    // such as "1http" or "ht tp" goes to the full parser.
    if (value.empty() || !is_ascii_alpha(static_cast<unsigned char>(value[0]))) return std::nullopt;
    for (char c : value) {
        if (!is_ascii_alphanumeric(static_cast<unsigned char>(c)) && c != '+' && c != '-' &&
            c != '.') {
            return std::nullopt;
        }
    }
    return ascii_lowercase(value);
}

// Letters, digits, "-", "." and "_": no code point the hostname state stops at or strips, none
// that host parsing forbids, percent-decodes, encodes or maps beyond ASCII lower-casing.
bool is_plain_host_text(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        return is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '-' || c == '.' ||
               c == '_';
    });
}

// Four decimal numbers up to 255 without leading zeros: IPv4 parsing and serialising give the
// text back unchanged.
bool is_shortest_dotted_quad(std::string_view text) {
    int numbers = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t digits = 0;
        unsigned value = 0;
        // The digits < 4 bound stops reading after four digits, so a run such as "12345" fails the
        // digits > 3 test below and value cannot grow without limit.
        while (i < text.size() && is_ascii_digit(static_cast<unsigned char>(text[i])) &&
               digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++digits;
            ++i;
        }
        if (digits == 0 || digits > 3 || value > 255) return false;
        if (digits > 1 && text[i - digits] == '0') return false;
        ++numbers;
        if (i == text.size()) return numbers == 4;
        if (text[i] != '.' || numbers == 4) return false;
        ++i;
    }
}

// Whether host parsing could read the domain as an IPv4 address: its last label (less one
// trailing dot) holds nothing but hex digits and "x", a superset of decimal, octal and hex
// numbers.
bool may_end_in_a_number(std::string_view domain) {
    if (domain.ends_with('.')) domain.remove_suffix(1);
    // With no dot, rfind gives npos and npos + 1 wraps to 0, so the whole domain is the last
    // label. An empty last label, as in "a..", passes all_of.
    const std::string_view last = domain.substr(domain.rfind('.') + 1);
    return std::all_of(last.begin(), last.end(), [](char c) {
        return is_ascii_hex_digit(static_cast<unsigned char>(c)) || c == 'x' || c == 'X';
    });
}

// Each case this shortcut does not settle returns nullopt, and canonicalize_hostname then uses the
// parser.
std::optional<std::string> plain_hostname(std::string_view value, std::string_view scheme) {
    // A file URL's host state turns "localhost" into the empty host.
    if (value.empty() || scheme == "file" || !is_plain_host_text(value)) return std::nullopt;
    // An opaque host keeps such text as it is.
    if (!is_special_scheme(scheme)) return std::string(value);
    // "cafe" or "0x1.2" could be read as an IPv4 number, so only a shortest dotted quad is
    // returned as it is, and the rest go to the parser. "cafe.example" ends in a non-hex label and
    // is lower-cased here.
    if (may_end_in_a_number(value)) {
        if (is_shortest_dotted_quad(value)) return std::string(value);
        return std::nullopt;
    }
    return ascii_lowercase(value);
}

std::optional<std::string> plain_port(std::string_view value,
                                      std::optional<std::string_view> protocol) {
    // Text longer than five characters, such as "000080", goes to the parser. The loop therefore
    // sums at most five digits, far below uint32 overflow.
    if (value.empty() || value.size() > 5) return std::nullopt;
    std::uint32_t port = 0;
    for (char c : value) {
        if (!is_ascii_digit(static_cast<unsigned char>(c))) return std::nullopt;
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (port > 65535) return std::nullopt;
    // A port equal to the scheme's default becomes empty, so "443" with "https" gives "".
    // to_string also drops leading zeros, so "080" gives "80".
    if (default_port(protocol.value_or("")) == port) return std::string();
    return std::to_string(port);
}

// Letters, digits, "-", "_", "~" and "/": the path state splits such text at each "/" and
// encodes nothing, and no segment can be a dot segment, so serialising gives the text back.
bool is_plain_pathname(std::string_view value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        return is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
               c == '~' || c == '/';
    });
}

} // namespace

std::string canonicalize_protocol(std::string_view value, Canonicalizer how) {
    if (value.empty()) return std::string();
    if (how == Canonicalizer::fastest) {
        if (auto plain = plain_protocol(value)) return std::move(*plain);
    }
    // A null base means the appended "://dummy.test" must make a complete URL on its own; the
    // parser returns the scheme lower-cased.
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

std::string canonicalize_hostname(std::string_view value, std::string_view scheme,
                                  Canonicalizer how) {
    if (value.empty()) return std::string();
    if (how == Canonicalizer::fastest) {
        if (auto plain = plain_hostname(value, scheme)) return std::move(*plain);
    }
    UrlRecord dummy;
    // The scheme set here decides whether the hostname state parses a domain or an opaque host.
    // When no host is set, "" comes back.
    dummy.scheme = std::string(scheme);
    if (!run_url_parser(value, nullptr, dummy, true, UrlState::hostname)) {
        fail("invalid hostname \"" + std::string(value) + "\"");
    }
    return dummy.host.value_or("");
}

std::string canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    // Works without the parser: only hex digits, brackets and colons pass, and upper-case hex is
    // lower-cased, so "[::AB]" gives "[::ab]".
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
        }
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

std::string canonicalize_port(std::string_view value, std::optional<std::string_view> protocol,
                              Canonicalizer how) {
    if (value.empty()) return std::string();
    if (how == Canonicalizer::fastest) {
        if (auto plain = plain_port(value, protocol)) return std::move(*plain);
    }
    UrlRecord dummy;
    if (protocol) dummy.scheme = std::string(*protocol);
    if (!run_url_parser(value, nullptr, dummy, true, UrlState::port)) {
        fail("invalid port \"" + std::string(value) + "\"");
    }
    // When no protocol is given, dummy.scheme keeps its default value. A port that the port state
    // leaves unset, such as a scheme's default, comes back as "".
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

std::string canonicalize_pathname(std::string_view value, Canonicalizer how) {
    if (value.empty()) return std::string();
    if (how == Canonicalizer::fastest && is_plain_pathname(value)) return std::string(value);
    // Text without a leading "/" is parsed with "/-" in front, so the path state reads it as a
    // segment of an absolute path. The two added characters are cut off afterwards: "foo" is
    // parsed as "/-foo" and returns "foo". min keeps substr in range for a result shorter than
    // two.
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
    // The field starts as present and empty, so what is read back afterwards is only the text this
    // state wrote; the same holds for query and fragment below.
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
