/*
 * Tests parse_updater_config, which turns the updater plugin's settings JSON into a list of
 * endpoints and a parsed public key. The helpers build a key file as a comment line followed by a
 * key line that is base64 of a 42-byte blob. The whole file is then base64-encoded once more to
 * form the pubkey string. Accepted inputs are checked field by field. Each rejected input must
 * give a message of the form UpdaterConfig { field: "...", reason: "..." } that names the
 * offending field, and a last test checks the plugin name.
 */
#include "platform/plugins/updater.hpp"

#include "test_base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nlohmann::json;

// The endpoint carries {{target}}, {{arch}} and {{current_version}} placeholders, which the parser
// keeps verbatim, because the first test expects the same string back.
constexpr const char* kEndpoint =
    "https://releases.example.org/api/v1/releases/latest?target={{target}}-{{arch}}"
    "&current_version={{current_version}}&channel=stable";
// 57 bytes including its line feed; the parsed comment loses the "untrusted comment: " prefix and
// the line feed.
constexpr const char* kComment = "untrusted comment: minisign public key: 0807060504030201\n";

// 42 bytes: algorithm tag, key id 01..08, key bytes 0x20..0x3f.
std::string key_bytes(std::string_view tag = "Ed", std::size_t key_length = 32) {
    std::string bytes(tag);
    // Key id bytes 1 to 8, which the first test expects back as key_id.
    for (char i = 1; i <= 8; ++i)
        bytes += i;
    for (std::size_t i = 0; i < key_length; ++i)
        bytes += static_cast<char>(0x20 + i);
    return bytes;
}

// The defaults give the 57-byte comment, 56 base64 characters for the 42 key bytes and a line
// feed, 114 bytes in all. Since 114 is a multiple of 3, its own base64 has no padding.
std::string key_file(std::string_view key_line_bytes = key_bytes(), std::string_view after = "\n",
                     std::string_view comment = kComment) {
    return std::string(comment) + test_base64::encode(key_line_bytes) + std::string(after);
}

json settings_with_key(const std::string& pubkey) {
    // Endpoints are always just kEndpoint here, so only the pubkey differs between callers.
    return json{{"endpoints", json::array({kEndpoint})}, {"pubkey", pubkey}};
}

json good_settings() {
    // The pubkey setting is base64 of the whole key file, not of the key line alone.
    return settings_with_key(test_base64::encode(key_file()));
}

TEST(UpdaterConfig, ReadsEndpointsAndKey) {
    const auto config = platform::plugins::parse_updater_config(good_settings());
    // The error message is streamed only when the check fails, so a successful result is never
    // asked for its error.
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->endpoints, std::vector<std::string>{kEndpoint});
    EXPECT_EQ(config->pubkey.comment, "minisign public key: 0807060504030201");
    EXPECT_EQ(config->pubkey.key_id, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(config->pubkey.ed25519_key.front(), 0x20);
    EXPECT_EQ(config->pubkey.ed25519_key.back(), 0x3f);
}

TEST(UpdaterConfig, AcceptsTheseVariants) {
    // Inputs the parser must accept: a key file without its last line feed, several endpoints, and
    // an empty endpoint list.
    const std::vector<std::pair<const char*, json>> cases = {
        {"key text without its final line feed",
         settings_with_key(test_base64::encode(key_file(key_bytes(), "")))},
        {"several endpoints",
         json{{"endpoints", json::array({kEndpoint, "https://mirror.example.net/latest.json"})},
              {"pubkey", test_base64::encode(key_file())}}},
        {"no endpoint",
         json{{"endpoints", json::array()}, {"pubkey", test_base64::encode(key_file())}}},
    };
    for (const auto& [name, settings] : cases) {
        // Tags any failure in this iteration with the case name.
        SCOPED_TRACE(name);
        const auto config = platform::plugins::parse_updater_config(settings);
        EXPECT_TRUE(config) << config.error().message;
    }
}

struct BadCase {
    const char* name;
    json settings;
    const char* field;
    const char* reason_part;
};

TEST(UpdaterConfig, RejectsBadSettingsNamingTheField) {
    // good_key is 152 characters (114 bytes, 38 groups). The line-break case inserts a line feed
    // at offset 76 and appends AAA, giving 156 characters, a multiple of 4, so the parser reaches
    // the bad character instead of failing on length.
    const std::string good_key = test_base64::encode(key_file());
    // Without its final line feed the key text is 113 bytes, so its base64 ends in one "=".
    const std::string padded_key = test_base64::encode(key_file(key_bytes(), ""));
    // Guards the cases below that depend on exactly one padding character; a different kComment
    // length would change it.
    ASSERT_TRUE(padded_key.ends_with("=") && !padded_key.ends_with("=="));
    // 151 characters, which the parser must reject for its length.
    const std::string unpadded = padded_key.substr(0, padded_key.size() - 1);
    // "QRF=" decodes to two bytes but leaves set bits that a canonical encoder leaves zero.
    const std::string non_canonical = padded_key.substr(0, padded_key.size() - 4) + "QRF=";

    // In the CRLF case the key line keeps a carriage return, so it is no longer base64. The short
    // and long keys give 40 and 43 bytes against 42. A wrong tag is quoted in the reason, and
    // because the reason sits inside a quoted string, those quotes appear escaped with a
    // backslash.
    const std::vector<BadCase> cases = {
        {"no settings", json(nullptr), "settings", "found null"},
        {"settings an array", json::array(), "settings", "found array"},
        {"missing endpoints", json{{"pubkey", good_key}}, "endpoints", "missing"},
        {"missing pubkey", json{{"endpoints", json::array({kEndpoint})}}, "pubkey", "missing"},
        {"unknown member",
         json{{"endpoints", json::array({kEndpoint})},
              {"pubkey", good_key},
              {"dangerousInsecureTransportProtocol", true}},
         "dangerousInsecureTransportProtocol", "unknown setting"},
        {"endpoints not an array", json{{"endpoints", kEndpoint}, {"pubkey", good_key}},
         "endpoints", "found string"},
        {"endpoint not a string",
         json{{"endpoints", json::array({kEndpoint, 42})}, {"pubkey", good_key}}, "endpoints[1]",
         "found number"},
        {"unparsable URL",
         json{{"endpoints", json::array({"releases/latest"})}, {"pubkey", good_key}},
         "endpoints[0]", "not a valid URL"},
        {"plain http endpoint",
         json{{"endpoints", json::array({"http://releases.example.org/latest"})},
              {"pubkey", good_key}},
         "endpoints[0]", "https"},
        {"pubkey not a string", json{{"endpoints", json::array({kEndpoint})}, {"pubkey", 7}},
         "pubkey", "found number"},
        {"pubkey not base64", settings_with_key("not base64!"), "pubkey", "not standard base64"},
        {"pubkey with a line break",
         settings_with_key(good_key.substr(0, 76) + "\n" + good_key.substr(76) + "AAA"), "pubkey",
         "invalid character 0x0a at offset 76"},
        {"pubkey without padding", settings_with_key(unpadded), "pubkey", "not a multiple of 4"},
        {"pubkey with non-canonical bits", settings_with_key(non_canonical), "pubkey",
         "non-zero bits"},
        {"pubkey base64 of the bare key line",
         settings_with_key(test_base64::encode(test_base64::encode(key_bytes()))), "pubkey",
         "does not start with"},
        {"comment line without a line feed",
         settings_with_key(test_base64::encode("untrusted comment: key")), "pubkey",
         "no line feed after its comment line"},
        {"no key line", settings_with_key(test_base64::encode(kComment)), "pubkey", "no key line"},
        {"text after the key line",
         settings_with_key(test_base64::encode(key_file(key_bytes(), "\ntrusted comment: x\n"))),
         "pubkey", "text after its key line"},
        {"CRLF line ends", settings_with_key(test_base64::encode(key_file(key_bytes(), "\r\n"))),
         "pubkey", "key line is not base64"},
        {"key line too short",
         settings_with_key(test_base64::encode(key_file(key_bytes("Ed", 30)))), "pubkey",
         "decodes to 40 bytes, expected 42"},
        {"key line too long", settings_with_key(test_base64::encode(key_file(key_bytes("Ed", 33)))),
         "pubkey", "decodes to 43 bytes, expected 42"},
        {"wrong algorithm tag", settings_with_key(test_base64::encode(key_file(key_bytes("ED")))),
         "pubkey", "unsupported signature algorithm \\\"ED\\\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = platform::plugins::parse_updater_config(c.settings);
        // Stops the whole test at the first input the parser accepts, since there is no error left
        // to inspect.
        ASSERT_FALSE(config);
        const std::string& message = config.error().message;
        // The field is embedded verbatim, so in the unknown-member case the message names the
        // unexpected key itself.
        EXPECT_TRUE(message.starts_with(std::string("UpdaterConfig { field: \"") + c.field +
                                        "\", reason: \""))
            << message;
        EXPECT_TRUE(message.ends_with("\" }")) << message;
        EXPECT_NE(message.find(c.reason_part), std::string::npos) << message;
    }
}

TEST(UpdaterPlugin, IsNamedUpdater) {
    const auto plugin = platform::plugins::make_updater_plugin();
    ASSERT_TRUE(plugin);
    // The plugin carries no page script, so its name is what identifies it.
    EXPECT_EQ(plugin->name(), "updater");
    EXPECT_FALSE(plugin->page_script());
}

} // namespace
