/*
 * Tests the settings and package identity built from kManifestConstants. The fixture builds both
 * once per test; the tests then check their fields, that a second build gives equal results, and
 * that the updater is the only plugin with settings. Bad version texts must fail with both the
 * outer and the semantic-version error. The updater settings are checked for their exact JSON
 * shape, for a key that matches the committed key file byte for byte, and for being readable by
 * the updater plugin's own parser.
 */
#include "src/manifest/settings.hpp"

#include "platform/plugins/updater.hpp"
#include "test_base64.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using tavrin::kManifestConstants;

// Counts UTF-8 characters by counting bytes that are not continuation bytes (bit pattern
// 10xxxxxx). The em dash is three bytes but one character, which is why the 37-byte description
// has 35 characters.
std::size_t utf8_characters(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

class BuiltSettings : public ::testing::Test {
protected:
    // ASSERT_TRUE inside SetUp stops the current test before its body runs, so no test reads
    // settings that were not built.
    void SetUp() override {
        auto settings = tavrin::build_settings(kManifestConstants);
        ASSERT_TRUE(settings) << settings.error().message;
        m_settings = std::move(settings).value();
        auto identity = tavrin::build_package_identity(kManifestConstants);
        ASSERT_TRUE(identity) << identity.error().message;
        m_identity = std::move(identity).value();
    }

    platform::ApplicationSettings m_settings;
    platform::PackageIdentity m_identity;
};

TEST_F(BuiltSettings, IdentityTextsAndSections) {
    EXPECT_EQ(m_settings.product_name, "Tavrin");
    EXPECT_EQ(m_settings.version_text, "0.2.0");
    // Only the length, 17 bytes, and the count of dots, two, are fixed here. The identifier text
    // itself is not checked.
    EXPECT_EQ(m_settings.app_identifier.size(), 17u);
    EXPECT_EQ(std::count(m_settings.app_identifier.begin(), m_settings.app_identifier.end(), '.'),
              2);
    EXPECT_FALSE(m_settings.main_binary_name);

    EXPECT_TRUE(m_settings.application.startup_windows.empty());
    EXPECT_EQ(m_settings.application, platform::ApplicationSection{});

    EXPECT_EQ(m_settings.build.frontend_location, std::filesystem::path("../placeholder"));
    EXPECT_FALSE(m_settings.build.dev_url);

    const auto& packaging = m_settings.packaging;
    EXPECT_EQ(packaging.icons, std::vector<std::filesystem::path>{"icons/icon.ico"});
    EXPECT_EQ(packaging.windows.webview_install_mode.kind,
              platform::WebviewInstallKind::download_bootstrapper);
    EXPECT_TRUE(packaging.windows.webview_install_mode.silent);
    EXPECT_FALSE(packaging.windows.webview_install_mode.fixed_runtime_path);
    EXPECT_FALSE(packaging.windows.timestamp_protocol);
    EXPECT_TRUE(packaging.windows.allow_downgrades);
    EXPECT_FALSE(packaging.windows.certificate_thumbprint);
    EXPECT_EQ(packaging.macos.minimum_system_version, "10.13");
    EXPECT_TRUE(packaging.macos.hardened_runtime);
    EXPECT_EQ(packaging.macos.dmg.window_size, (platform::Size{660, 400}));
    EXPECT_EQ(packaging.macos.dmg.app_position, (platform::Position{180, 170}));
    EXPECT_EQ(packaging.macos.dmg.application_folder_position, (platform::Position{480, 170}));
    EXPECT_EQ(packaging.ios.minimum_system_version, "14.0");
    EXPECT_EQ(packaging.rpm.release, "1");
    EXPECT_EQ(packaging.android.min_sdk_version, 24u);
    EXPECT_TRUE(packaging.macos.files.empty() && packaging.deb.files.empty() &&
                packaging.rpm.files.empty() && packaging.appimage.files.empty());
    // The three flags are added as integers; a sum of 1 means exactly one of them is set.
    EXPECT_EQ(packaging.active + packaging.create_updater_artifacts + packaging.use_local_tools_dir,
              1);
}

TEST_F(BuiltSettings, PackageIdentity) {
    EXPECT_EQ(m_identity.name, "Tavrin");
    EXPECT_EQ(m_identity.version, (platform::SemVer{0, 2, 0, {}, {}}));
    EXPECT_TRUE(m_identity.version.pre_release.empty());
    EXPECT_TRUE(m_identity.authors.empty());
    EXPECT_EQ(m_identity.package_name, "tavrin");

    EXPECT_EQ(m_identity.description.size(), 37u);
    EXPECT_EQ(utf8_characters(m_identity.description), 35u);
    EXPECT_TRUE(m_identity.description.starts_with("Tavrin \u2014 "));
    EXPECT_EQ(m_identity.description.find('\n'), std::string_view::npos);
}

// Both builds come from the same constants, so any difference would mean the build depends on
// something other than its input.
TEST_F(BuiltSettings, TwoBuildsAreEqual) {
    EXPECT_EQ(*tavrin::build_settings(kManifestConstants), m_settings);
    EXPECT_EQ(*tavrin::build_package_identity(kManifestConstants), m_identity);
}

TEST_F(BuiltSettings, OnlyTheUpdaterHasPluginSettings) {
    ASSERT_EQ(m_settings.plugins.size(), 1u);
    const auto updater = m_settings.plugins.find("updater");
    ASSERT_NE(updater, m_settings.plugins.end());
    // The plugin's entry must be exactly the JSON that build_updater_settings produces.
    EXPECT_EQ(updater->second, tavrin::build_updater_settings(kManifestConstants));
    for (const char* other : {"shell", "dialog", "process"}) {
        EXPECT_FALSE(m_settings.plugins.contains(other)) << other;
    }
}

// The constants are copied so that only version_text changes. The error must include both the
// package-level text and the inner semantic-version reason.
TEST(PackageIdentityBuild, BadVersionFailsWithTheParseError) {
    for (const char* version : {"0.2", "0.2.0 ", "v0.2.0", ""}) {
        SCOPED_TRACE(version);
        auto constants = kManifestConstants;
        constants.version_text = version;
        const auto identity = tavrin::build_package_identity(constants);
        ASSERT_FALSE(identity);
        EXPECT_NE(identity.error().message.find("invalid package version"), std::string::npos);
        EXPECT_NE(identity.error().message.find("invalid semantic version"), std::string::npos);
    }
}

TEST(UpdaterSettings, ExactlyEndpointsThenPubkey) {
    const nlohmann::json settings = tavrin::build_updater_settings(kManifestConstants);
    ASSERT_TRUE(settings.is_object());
    ASSERT_EQ(settings.size(), 2u);
    const std::string text = settings.dump();
    // Checked on the dumped text, so the key order in the serialized JSON is fixed as well as the
    // content.
    EXPECT_TRUE(text.starts_with("{\"endpoints\":[")) << text;
    EXPECT_LT(text.find("\"endpoints\""), text.find("\"pubkey\""));

    const auto& endpoints = settings.at("endpoints");
    ASSERT_TRUE(endpoints.is_array());
    ASSERT_EQ(endpoints.size(), 1u);
    ASSERT_TRUE(endpoints[0].is_string());
    const auto endpoint = endpoints[0].get<std::string>();
    EXPECT_TRUE(endpoint.starts_with("https://"));
    // The {{target}}, {{arch}} and {{current_version}} placeholders must stay literal in the
    // settings.
    EXPECT_TRUE(endpoint.ends_with("/api/v1/releases/latest?target={{target}}-{{arch}}"
                                   "&current_version={{current_version}}&channel=stable"))
        << endpoint;
    EXPECT_TRUE(settings.at("pubkey").is_string());
}

TEST(UpdaterSettings, PubkeyIsTheCommittedMinisignKeyFile) {
    const auto pubkey =
        tavrin::build_updater_settings(kManifestConstants).at("pubkey").get<std::string>();
    // 152 base64 characters without padding decode to 152 / 4 * 3 = 114 bytes.
    ASSERT_EQ(pubkey.size(), 152u);
    const std::string decoded = test_base64::decode(pubkey);
    EXPECT_EQ(decoded.size(), 114u);

    // TAVRIN_UPDATE_KEY_FILE is a path given to the build; the file is read in binary mode so its
    // bytes compare exactly.
    std::ifstream file(TAVRIN_UPDATE_KEY_FILE, std::ios::binary);
    ASSERT_TRUE(file) << TAVRIN_UPDATE_KEY_FILE;
    const std::string committed{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(decoded, committed);
}

TEST(UpdaterSettings, ReadByTheUpdaterPlugin) {
    const auto config =
        platform::plugins::parse_updater_config(tavrin::build_updater_settings(kManifestConstants));
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(config->endpoints,
              std::vector<std::string>{std::string(kManifestConstants.update_endpoint)});
    // minisign prints the little-endian key id in hexadecimal in the comment.
    std::string key_id_hex;
    // The key id is walked from its last byte to its first, and each byte is written as two
    // upper-case hex digits. For example, bytes {0x01, 0xAB} give "AB01", the order that the key
    // file's comment uses.
    for (auto it = config->pubkey.key_id.rbegin(); it != config->pubkey.key_id.rend(); ++it) {
        constexpr const char* kHex = "0123456789ABCDEF";
        key_id_hex += kHex[*it >> 4];
        key_id_hex += kHex[*it & 15];
    }
    EXPECT_EQ(config->pubkey.comment, "minisign public key: " + key_id_hex);
}

} // namespace
