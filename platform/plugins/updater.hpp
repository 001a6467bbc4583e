#pragma once

#include "platform/app/plugin.hpp"
#include "platform/base/result.hpp"
#include "platform/updater/minisign.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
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

// The self-update plugin, named "updater". Initialising it fails when its settings do not read.
[[nodiscard]] std::unique_ptr<Plugin> make_updater_plugin();

} // namespace platform::plugins
