#pragma once

#include "platform/app/plugin.hpp"
#include "platform/base/result.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/minisign.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::plugins {

using updater::MinisignPublicKey;

// The self-update plugin's settings, as read from its "updater" entry of the PluginSettings.
struct UpdaterConfig {
    // URL templates with {{target}}, {{arch}} and {{current_version}} placeholders.
    std::vector<std::string> endpoints;
    MinisignPublicKey pubkey;

    friend bool operator==(const UpdaterConfig&, const UpdaterConfig&) = default;
};

// Reads {"endpoints": [https URL, ...], "pubkey": base64 of a minisign public-key file}; no other
// member is accepted. An error's message is a debug description naming the field.
[[nodiscard]] Result<UpdaterConfig> parse_updater_config(const nlohmann::json& settings);

// Options of the plugin's builder. The product leaves them all at their defaults.
struct UpdaterOptions {
    // Trust anchors (a PEM file) used in place of the system's, so that a test build can reach a
    // release server with a certificate of its own. Verification itself cannot be turned off.
    std::optional<std::filesystem::path> test_ca_file;
    // The application folder to update and the executables its new tree must hold, in place of
    // the running executable's folder, so that a test can update a folder of its own.
    std::optional<updater::InstallLayout> test_install_layout;
};

// The self-update plugin, named "updater". Initialising it fails when its settings do not read.
// Its commands run only when a page calls them: the program never starts an update itself.
[[nodiscard]] std::unique_ptr<Plugin> make_updater_plugin(UpdaterOptions options = {});

} // namespace platform::plugins
