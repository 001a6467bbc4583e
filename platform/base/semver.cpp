/*
 * Parses, orders and prints Semantic Versioning strings. parse_semver hands the text to
 * parse_into, which splits off build metadata at the first '+', then the pre-release at the first
 * '-', then reads three dot-separated numbers, filling a SemVer field by field. Each helper
 * returns a Failure whose reason parse_semver wraps, with the quoted input, into an error. The
 * ordering compares the three numbers, then the pre-release identifiers one by one through
 * compare_identifier, and never looks at build metadata. to_string joins the fields back with '.',
 * '-' and '+'.
 */
#include "platform/base/semver.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace platform {
namespace {

// Only the ASCII digits '0' to '9' count.
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// The Semantic Versioning identifier alphabet: ASCII letters, digits and the hyphen; no byte
// outside ASCII passes.
bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

// Empty text is not numeric, so an empty identifier never reaches the numeric rules.
bool is_numeric(std::string_view identifier) {
    return !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), is_digit);
}

// The text as it appears in a message: quoted, with control and non-ASCII bytes escaped so that
// a stray blank or line feed is visible.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        // Compared as unsigned so bytes from 0x80 up land in the escaped range instead of reading
        // as negative.
        const auto byte = static_cast<unsigned char>(c);
        // Quotes and backslashes get a backslash so the closing quote of the result stays
        // unambiguous.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7f) {
            // Five bytes hold the backslash, the 'x', two hex digits and the terminating NUL; a
            // tab, for example, becomes the four characters \x09.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// The reason for a failed step, without a prefix; parse_semver adds the prefix and the quoted
// input.
struct Failure {
    std::string reason;
};

// Reads one core number into out; `what` names the part in the reason. Checks run in order: empty,
// a non-digit, a leading zero, then overflow.
std::optional<Failure> parse_number(std::string_view part, const char* what, std::uint64_t& out) {
    if (part.empty()) return Failure{std::string(what) + " version is empty"};
    for (const char c : part) {
        if (!is_digit(c)) {
            return Failure{std::string(what) + " version " + quoted(part) +
                           " is not a number (unexpected " + quoted(std::string_view(&c, 1)) + ")"};
        }
    }
    // A lone "0" passes; "007" fails here even though its value would fit.
    if (part.size() > 1 && part.front() == '0') {
        return Failure{std::string(what) + " version " + quoted(part) + " has a leading zero"};
    }
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (const char c : part) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Stops before value * 10 + digit can pass the 64-bit maximum: for "18446744073709551616",
        // value is 1844674407370955161 at the last digit 6, and (max - 6) / 10 is
        // 1844674407370955160, so it fails; with a last digit of 5 the bound is equal and the
        // maximum itself is accepted.
        if (value > (max - digit) / 10) {
            return Failure{std::string(what) + " version " + quoted(part) +
                           " does not fit in 64 bits"};
        }
        value = value * 10 + digit;
    }
    // out is written only after every digit fits, so a failure leaves it unchanged.
    out = value;
    return std::nullopt;
}

// Splits dot-separated identifiers and checks each; numeric pre-release identifiers may not have
// leading zeros, build identifiers may.
std::optional<Failure> parse_identifiers(std::string_view list, bool is_pre_release,
                                         std::vector<std::string>& out) {
    const char* section = is_pre_release ? "pre-release" : "build metadata";
    std::size_t start = 0;
    while (true) {
        // Each pass takes the text up to the next '.' or the end; "a..b" yields an empty middle
        // identifier and a trailing '.' an empty last one, both rejected below.
        const std::size_t dot = list.find('.', start);
        const std::string_view identifier = list.substr(
            start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (identifier.empty()) {
            return Failure{std::string(section) + " has an empty identifier"};
        }
        for (const char c : identifier) {
            if (!is_identifier_char(c)) {
                return Failure{std::string(section) + " identifier " + quoted(identifier) +
                               " contains " + quoted(std::string_view(&c, 1)) +
                               "; only [0-9A-Za-z-] are allowed"};
            }
        }
        // Build identifiers skip this rule, so "+007" is accepted while "-007" is not; "0" alone
        // is fine.
        if (is_pre_release && is_numeric(identifier) && identifier.size() > 1 &&
            identifier.front() == '0') {
            return Failure{"numeric pre-release identifier " + quoted(identifier) +
                           " has a leading zero"};
        }
        // Identifiers are appended as they pass, so a later failure leaves the earlier ones in
        // out.
        out.emplace_back(identifier);
        if (dot == std::string_view::npos) return std::nullopt;
        start = dot + 1;
    }
}

// Fills version in place and may leave it partly filled on failure; parse_semver then discards it.
std::optional<Failure> parse_into(std::string_view text, SemVer& version) {
    if (text.empty()) return Failure{"the version is empty"};

    std::string_view rest = text;
    std::string_view build;
    // '+' is split off first so a '-' inside build metadata, as in "1.0.0+x-y", is not taken for a
    // pre-release.
    if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (build.empty()) return Failure{"\"+\" is not followed by build metadata"};
    }
    std::string_view pre_release;
    // The core holds no '-', so the first one starts the pre-release (which may hold more).
    if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre_release = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (pre_release.empty()) return Failure{"\"-\" is not followed by a pre-release"};
    }

    std::string_view parts[3];
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = rest.find('.', start);
        if (count == 3) {
            return Failure{"expected exactly three numbers (major.minor.patch), found more"};
        }
        parts[count++] = rest.substr(start, dot == std::string_view::npos ? std::string_view::npos
                                                                          : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    // "1.2" ends the loop with count 2 and fails here; an empty part such as in "1..3" passes this
    // and fails in parse_number.
    if (count != 3) {
        return Failure{"expected three numbers (major.minor.patch), found " +
                       std::to_string(count)};
    }
    // Failures are reported for the first bad part in the order major, minor, patch.
    if (auto failure = parse_number(parts[0], "major", version.major)) return failure;
    if (auto failure = parse_number(parts[1], "minor", version.minor)) return failure;
    if (auto failure = parse_number(parts[2], "patch", version.patch)) return failure;

    // An empty view here means there was no '-'; a '-' with nothing after it has already failed.
    if (!pre_release.empty()) {
        if (auto failure = parse_identifiers(pre_release, true, version.pre_release)) {
            return failure;
        }
    }
    if (!build.empty()) {
        if (auto failure = parse_identifiers(build, false, version.build)) return failure;
    }
    return std::nullopt;
}

// Numeric identifiers have no leading zeros, so a longer one is larger whatever its size.
std::weak_ordering compare_identifier(std::string_view lhs, std::string_view rhs) {
    // Two numeric identifiers compare by length first, then by text: "9" < "10" because it is
    // shorter, and "12" < "19" by their digits.
    const bool lhs_numeric = is_numeric(lhs);
    const bool rhs_numeric = is_numeric(rhs);
    if (lhs_numeric && rhs_numeric) {
        if (lhs.size() != rhs.size()) return lhs.size() <=> rhs.size();
        return lhs.compare(rhs) <=> 0;
    }
    if (lhs_numeric != rhs_numeric) {
        // A numeric identifier ranks below an alphanumeric one, so "1" < "alpha".
        return lhs_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    // Otherwise plain byte order, in which uppercase letters come before lowercase: "Beta" <
    // "alpha".
    return lhs.compare(rhs) <=> 0;
}

} // namespace

// Orders by precedence: the three numbers, then the pre-release lists.
std::weak_ordering operator<=>(const SemVer& lhs, const SemVer& rhs) {
    if (lhs.major != rhs.major) return lhs.major <=> rhs.major;
    if (lhs.minor != rhs.minor) return lhs.minor <=> rhs.minor;
    if (lhs.patch != rhs.patch) return lhs.patch <=> rhs.patch;
    // A release outranks any of its pre-releases.
    if (lhs.pre_release.empty() != rhs.pre_release.empty()) {
        return lhs.pre_release.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    // Identifiers are compared pairwise up to the shorter list; the first pair that differs
    // decides, e.g. "1.0.0-alpha.1" < "1.0.0-alpha.beta" because "1" is numeric.
    const std::size_t common = std::min(lhs.pre_release.size(), rhs.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        if (const auto order = compare_identifier(lhs.pre_release[i], rhs.pre_release[i]);
            order != 0) {
            return order;
        }
    }
    // When all shared identifiers are equal the longer list wins, so "1.0.0-alpha" <
    // "1.0.0-alpha.1"; equal lists give equivalent, whatever the build metadata.
    return lhs.pre_release.size() <=> rhs.pre_release.size();
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    if (auto failure = parse_into(text, version)) {
        // The message reads: invalid semantic version "<text>": <reason>.
        return make_error("invalid semantic version " + quoted(text) + ": " + failure->reason);
    }
    return version;
}

// Version 1.2.3 with pre-release {"rc", "1"} and build {"b"} gives "1.2.3-rc.1+b".
std::string to_string(const SemVer& version) {
    std::string out = std::to_string(version.major) + '.' + std::to_string(version.minor) + '.' +
                      std::to_string(version.patch);
    // Writes the lead character before the first identifier and '.' between the others; an empty
    // list writes nothing, so no stray '-' or '+' appears.
    const auto append = [&out](char lead, const std::vector<std::string>& identifiers) {
        for (std::size_t i = 0; i < identifiers.size(); ++i) {
            out += i == 0 ? lead : '.';
            out += identifiers[i];
        }
    };
    append('-', version.pre_release);
    append('+', version.build);
    return out;
}

} // namespace platform
