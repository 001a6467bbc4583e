/*
 * Reads and checks the updater plugin's settings, then hands the result to the command
 * registration. parse_updater_config refuses any member other than endpoints and pubkey, then
 * reads each one through read_endpoints and read_pubkey, which stop at the first problem and
 * return it as a FieldError. describe turns that failure into an error whose message is a
 * debug-style struct text with JSON-escaped strings. UpdaterPlugin keeps the builder's options and
 * registers commands only once the settings parse, so a bad configuration makes initialisation
 * fail.
 */
#include "platform/plugins/updater.hpp"

#include "platform/plugins/updater_commands.hpp"

#include "platform/updater/base64.hpp"
#include "platform/url/url.hpp"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>

namespace platform::plugins {
namespace {

using updater::decode_base64;

// A minisign public-key file must begin with exactly this text; the rest of that first line
// becomes the key's comment.
constexpr std::string_view kCommentPrefix = "untrusted comment: ";
constexpr std::string_view kAlgorithmTag = "Ed";
// Layout of the decoded key line, as the copies at the end of read_pubkey use it: 2 tag bytes,
// then 8 bytes for key_id, then 32 bytes for ed25519_key, 42 bytes in all.
constexpr std::size_t kKeyBytes = kAlgorithmTag.size() + 8 + 32;

// A failure while reading one field, before it is turned into the error's description.
struct FieldError {
    // Name shown to the user, including an index for array entries, e.g. "endpoints[1]".
    std::string field;
    std::string reason;
};

// Debug text of a string: quoted, with quotes, backslashes, control characters and invalid
// UTF-8 escaped, so any input gives a readable one-line message.
std::string debug_quoted(std::string_view text) {
    // Dumping a JSON string escapes it. The replace handler substitutes invalid UTF-8 instead of
    // throwing, so any bytes give a message.
    return nlohmann::json(std::string(text))
        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// E.g. {"pubkey", "missing"} gives the message UpdaterConfig { field: "pubkey", reason: "missing"
// }.
Error describe(const FieldError& failure) {
    return make_error("UpdaterConfig { field: " + debug_quoted(failure.field) +
                      ", reason: " + debug_quoted(failure.reason) + " }");
}

// Appends entries to out in order and stops at the first bad one, leaving the earlier ones
// appended. An empty array passes and appends nothing.
std::optional<FieldError> read_endpoints(const nlohmann::json& value,
                                         std::vector<std::string>& out) {
    if (!value.is_array()) {
        return FieldError{"endpoints", std::string("expected an array of URL strings, found ") +
                                           value.type_name()};
    }
    for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string field = "endpoints[" + std::to_string(i) + "]";
        const nlohmann::json& entry = value[i];
        if (!entry.is_string()) {
            return FieldError{field,
                              std::string("expected a URL string, found ") + entry.type_name()};
        }
        const auto& text = entry.get_ref<const std::string&>();
        // Only checks that the text parses as a URL; the parsed form is used for its protocol
        // alone.
        const auto url = platform::url::parse_url(text);
        if (!url) {
            return FieldError{field, "not a valid URL (" + url.error().message + "): " + text};
        }
        // The updater has no option for insecure transport: releases come over TLS only.
        if (url->protocol != "https") {
            return FieldError{field, "the endpoint must be an https URL: " + text};
        }
        // The text is stored as given, not rebuilt from the parsed URL.
        out.push_back(text);
    }
    return std::nullopt;
}

// Two decodings: the setting is base64 of the whole key file, and the key line inside it is base64
// again. out is written only after every check passes, so a failure leaves it unchanged.
std::optional<FieldError> read_pubkey(const nlohmann::json& value, MinisignPublicKey& out) {
    const auto fail = [](std::string reason) { return FieldError{"pubkey", std::move(reason)}; };
    if (!value.is_string()) {
        return fail(std::string("expected a base64 string, found ") + value.type_name());
    }
    const auto decoded = decode_base64(value.get_ref<const std::string&>());
    if (!decoded) return fail("not standard base64: " + decoded.error().message);
    const std::string_view text = *decoded;

    // A minisign public-key file: the comment line, then the key line. The final line feed may
    // be missing: the key line is unambiguous without it, and editors often drop it.
    if (!text.starts_with(kCommentPrefix)) {
        return fail("the decoded key does not start with " + debug_quoted(kCommentPrefix));
    }
    // The first line feed ends the comment line.
    const std::size_t comment_end = text.find('\n');
    if (comment_end == std::string_view::npos) {
        return fail("the decoded key has no line feed after its comment line");
    }
    std::string_view key_line = text.substr(comment_end + 1);
    // Only one trailing line feed is dropped. E.g. a key line "X\n\n" becomes "X\n", which the
    // line-feed check below then refuses as text after the key line.
    if (key_line.ends_with('\n')) key_line.remove_suffix(1);
    // Catches both nothing after the comment line and a lone line feed after it.
    if (key_line.empty()) return fail("the decoded key has no key line");
    if (key_line.find('\n') != std::string_view::npos) {
        return fail("the decoded key has text after its key line");
    }

    const auto key_bytes = decode_base64(key_line);
    if (!key_bytes) return fail("the key line is not base64: " + key_bytes.error().message);
    const std::string& bytes = *key_bytes;
    // Checked before the tag test and the copies, which read fixed offsets up to byte 42.
    if (bytes.size() != kKeyBytes) {
        return fail("the key line decodes to " + std::to_string(bytes.size()) +
                    " bytes, expected " + std::to_string(kKeyBytes));
    }
    if (std::string_view(bytes).substr(0, 2) != kAlgorithmTag) {
        return fail("unsupported signature algorithm " +
                    debug_quoted(std::string_view(bytes).substr(0, 2)) + ", expected " +
                    debug_quoted(kAlgorithmTag));
    }

    // The comment is the first line after the prefix, without its line feed.
    out.comment =
        std::string(text.substr(kCommentPrefix.size(), comment_end - kCommentPrefix.size()));
    std::copy_n(bytes.begin() + 2, out.key_id.size(), out.key_id.begin());
    std::copy_n(bytes.begin() + 2 + 8, out.ed25519_key.size(), out.ed25519_key.begin());
    return std::nullopt;
}

class UpdaterPlugin final : public Plugin {
public:
    explicit UpdaterPlugin(UpdaterOptions options) : m_options(std::move(options)) {}
    [[nodiscard]] std::string_view name() const override { return "updater"; }

    [[nodiscard]] Result<void> initialize(Application& app,
                                          const nlohmann::json& settings) override {
        // Parsing comes first, so a failing parse registers no updater command at all.
        auto config = parse_updater_config(settings);
        if (!config) return std::move(config).error();
        register_updater_commands(app, std::move(config).value(), m_options);
        return {};
    }

private:
    UpdaterOptions m_options;
};

} // namespace

// Checks run in a fixed order: shape, unknown keys, then endpoints, then pubkey. Only the first
// failure is reported.
Result<UpdaterConfig> parse_updater_config(const nlohmann::json& settings) {
    if (!settings.is_object()) {
        return describe({"settings", std::string("expected an object with \"endpoints\" and "
                                                 "\"pubkey\", found ") +
                                         settings.type_name()});
    }
    // Every member is known: an option the plugin does not implement (or a misspelt one) must
    // not be silently ignored.
    for (const auto& [key, value] : settings.items()) {
        // Runs before any field is read, so an unknown key is reported even when endpoints is also
        // missing.
        if (key != "endpoints" && key != "pubkey") {
            return describe({key, "unknown setting; the updater reads only \"endpoints\" and "
                                  "\"pubkey\""});
        }
    }
    UpdaterConfig config;
    const auto endpoints = settings.find("endpoints");
    // Endpoints are read before pubkey, so when both are wrong only the endpoints error appears.
    if (endpoints == settings.end()) return describe({"endpoints", "missing"});
    if (auto failure = read_endpoints(*endpoints, config.endpoints)) return describe(*failure);

    const auto pubkey = settings.find("pubkey");
    if (pubkey == settings.end()) return describe({"pubkey", "missing"});
    if (auto failure = read_pubkey(*pubkey, config.pubkey)) return describe(*failure);
    return config;
}

std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options) {
    return std::make_unique<UpdaterPlugin>(std::move(options));
}

} // namespace platform::plugins
