#include "platform/url/host.hpp"
#include "platform/url/idna.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/code_points.hpp"
#include "platform/url/percent_encoding.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace platform::url::detail {

namespace {

// Code points that may not appear in any host; a domain additionally refuses C0 controls, '%' and
// DEL.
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

// A "0x" or "0X" prefix selects hex, and a leading 0 with more after it selects octal. So "0x7f"
// gives 127 and "017" gives 15, "09" fails since 9 is no octal digit, and a bare "0x" gives 0.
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

// Empty parts are kept: "a..b." gives "a", "", "b", "". An empty input gives one empty part, so
// back() is always valid.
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

// One trailing dot is ignored. "1.2.3.4." drops its last empty part and ends in "4", so it counts
// as a number. "example.com" ends in "com", which parses as no IPv4 number, so it stays a domain.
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

// Up to four parts are allowed: all but the last must fit in a byte, and the last fills the
// remaining bytes. For "127.1" the last must be below 256^3, so the result is 127·2^24 + 1, which
// is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
    auto parts = split_on_dot(input);
    // Only one trailing dot is dropped: "1.2.3.4.." keeps an empty part and fails.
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

// compress records the piece index where "::" stood; pieces read after it are moved to the end
// once the input is consumed. A leading ':' must begin "::".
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
        // A colon must be followed by more input, so "1:2:" fails.
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == eof) return std::nullopt;
        } else if (at(pointer) != eof) {
            return std::nullopt;
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // Trace of "1::2": 1 goes to piece 0, "::" sets compress to 2, 2 goes to piece 2, and
    // piece_index ends at 3. One swap moves that piece to 7, giving 1:0:0:0:0:0:0:2. Without "::",
    // all eight pieces must have been read.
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

// For 1:0:0:2:0:0:0:3 the zero runs start at 1 (length 2) and 4 (length 3), so piece 4 becomes
// "::" and the output is [1:0:0:2::3]. A lone zero piece is never compressed, since best_length
// starts at 1.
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
            // The colon after the previous piece is already written, so only a run at the start
            // needs both colons.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::string piece;
        unsigned value = address[i];
        // Lowercase hex without leading zeros; the do-while makes a zero piece "0".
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

// Forbidden host code points fail; every other code point goes through percent_encode with the
// C0-control set.
std::optional<std::string> parse_opaque_host(std::u32string_view input) {
    if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) {
        return std::nullopt;
    }
    std::string out;
    for (char32_t c : input)
        percent_encode(c, EncodeSet::c0_control, out);
    return out;
}

std::optional<std::string> domain_to_ascii(std::u32string_view domain) {
    // An ASCII domain is only lowercased, "xn--" labels included: a label that is not valid
    // Punycode no longer makes the host fail.
    const bool ascii =
        std::all_of(domain.begin(), domain.end(), [](char32_t c) { return c < 0x80; });
    if (ascii) {
        std::string lowered;
        for (char32_t c : domain)
            lowered += static_cast<char>(ascii_lower(c));
        if (lowered.empty()) return std::nullopt;
        for (char c : lowered) {
            if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
        }
        return lowered;
    }
    // Non-ASCII input goes through UTS 46 in its UTF-8 form, and the result is checked like an
    // ASCII domain.
    auto converted = uts46_to_ascii(encode_utf8(domain));
    if (!converted) return std::nullopt;
    std::string& result = *converted;
    if (result.empty()) return std::nullopt;
    for (char c : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) return std::nullopt;
    }
    return result;
}

} // namespace

// Brackets are tried before is_opaque, so IPv6 literals work for opaque hosts too. A domain is
// percent-decoded before the ASCII conversion, so "%41" reaches it as "A" and comes out as "a".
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

} // namespace platform::url::detail
