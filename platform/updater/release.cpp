/*
 * Builds the update check's URL for this build and reads the server's answer. expand_endpoint
 * substitutes the percent-encoded target, architecture and current version into a URL template and
 * requires the result to parse as https. read_release maps the HTTP status and JSON body to an
 * error, to no update, or to a Release whose payload URL gets the same https check. build_target
 * fixes the target at compile time from predefined macros, and its key() selects the release's
 * platform entry.
 */
#include "platform/updater/release.hpp"

#include "platform/url/url.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <utility>

namespace platform::updater {
namespace {

using Json = nlohmann::json;

// Every byte outside the unreserved set (RFC 3986) encoded, so a value cannot end a query
// parameter or start a new one.
std::string encode_component(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved) {
            out += c;
        } else {
            // Each byte becomes two uppercase hex digits, high nibble first: a space (0x20)
            // becomes "%20".
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    return out;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that itself contains from is
    // not scanned again and the loop always ends.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A missing or null member counts as absent: an error when required, otherwise an empty string.
// where is appended to the member's name in messages, for example " of platform linux-x86_64".
Result<std::string> string_member(const Json& object, std::string_view name, std::string_view where,
                                  bool required) {
    const auto it = object.find(name);
    if (it == object.end() || it->is_null()) {
        if (required)
            return make_error("the release description has no \"" + std::string(name) + "\"" +
                              std::string(where));
        return std::string();
    }
    if (!it->is_string())
        return make_error("\"" + std::string(name) + "\"" + std::string(where) +
                          " in the release description is not a string");
    return it->get<std::string>();
}

} // namespace

// Chosen by the compiler's predefined macros. An architecture none of them names gets "unknown",
// giving keys such as "linux-unknown".
UpdateTarget build_target() {
#if defined(_WIN32)
    std::string os = "windows";
#elif defined(__APPLE__)
    std::string os = "darwin";
#else
    std::string os = "linux";
#endif
#if defined(__x86_64__) || defined(_M_X64)
    std::string arch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
    std::string arch = "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
    std::string arch = "i686";
#elif defined(__arm__)
    std::string arch = "armv7";
#else
    std::string arch = "unknown";
#endif
    return {std::move(os), std::move(arch)};
}

Result<std::string> expand_endpoint(std::string_view url_template, const UpdateTarget& target,
                                    const SemVer& current_version) {
    // Values are encoded before substitution, so a value containing '&' or '=' arrives as %26 or
    // %3D and cannot split the query.
    const std::pair<std::string_view, std::string> fills[] = {
        {"target", encode_component(target.os)},
        {"arch", encode_component(target.arch)},
        {"current_version", encode_component(to_string(current_version))},
    };
    std::string url(url_template);
    for (const auto& [name, value] : fills) {
        replace_all(url, "{{" + std::string(name) + "}}", value);
        // The URL parser percent-encodes braces in paths; a template may have been stored so.
        replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
        replace_all(url, "%7b%7b" + std::string(name) + "%7d%7d", value);
    }
    // The filled template must parse and use https. What is returned is the parser's href, not the
    // filled text.
    const auto parsed = url::parse_url(url);
    if (!parsed) return make_error("the update endpoint " + url + " is not a valid URL");
    if (parsed->protocol != "https")
        return make_error("the update endpoint " + url + " is not an https URL");
    return parsed->href;
}

Result<std::optional<Release>> read_release(long status, std::string_view body,
                                            const UpdateTarget& target,
                                            const SemVer& current_version) {
    // 204 means no update and needs no body. Any status other than 200 and 204 is an error naming
    // the status.
    if (status == 204) return std::optional<Release>();
    if (status != 200)
        return make_error("the update server answered with HTTP status " + std::to_string(status));

    // Parsed without exceptions: invalid JSON yields a discarded value instead of throwing.
    const Json description = Json::parse(body, nullptr, false);
    if (description.is_discarded()) return make_error("the release description is not valid JSON");
    if (!description.is_object()) return make_error("the release description is not a JSON object");

    auto version_text = string_member(description, "version", "", true);
    if (!version_text) return std::move(version_text).error();
    auto version = parse_semver(*version_text);
    if (!version)
        return make_error("the release version \"" + *version_text +
                          "\" is not a semantic version: " + version.error().message);
    // The version is compared before anything else is read. A release no newer than the running
    // one is therefore "no update" even if its notes or platform entry are missing or malformed.
    if (!(*version > current_version)) return std::optional<Release>();

    Release release;
    release.version = std::move(version).value();
    auto notes = string_member(description, "notes", "", false);
    if (!notes) return std::move(notes).error();
    release.notes = std::move(notes).value();
    auto date = string_member(description, "pub_date", "", false);
    if (!date) return std::move(date).error();
    release.date = std::move(date).value();

    const auto platforms = description.find("platforms");
    if (platforms == description.end() || !platforms->is_object())
        return make_error("the release description has no \"platforms\" object");
    // Only this build's entry is looked up, keyed "<os>-<arch>" as from build_target, for example
    // "linux-aarch64".
    const auto entry = platforms->find(target.key());
    if (entry == platforms->end() || !entry->is_object())
        return make_error("the release has no entry for the platform " + target.key());
    const std::string where = " of platform " + target.key();
    auto payload_url = string_member(*entry, "url", where, true);
    if (!payload_url) return std::move(payload_url).error();
    auto signature = string_member(*entry, "signature", where, true);
    if (!signature) return std::move(signature).error();
    // The payload URL gets the same https check as the endpoint and is stored as the parser's
    // href.
    const auto parsed = url::parse_url(*payload_url);
    if (!parsed || parsed->protocol != "https")
        return make_error("the download URL" + where + " is not an https URL: " + *payload_url);
    release.url = parsed->href;
    release.signature = std::move(signature).value();
    return std::optional<Release>(std::move(release));
}

} // namespace platform::updater
