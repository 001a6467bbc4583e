#pragma once

#include "platform/app/plugin.hpp"
#include "platform/base/result.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform::plugins {

// A minisign public key: the one against which downloaded updates are verified.
struct MinisignPublicKey {
    // The comment line's text after "untrusted comment: "; informative only.
    std::string comment;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> ed25519_key{};

    friend bool operator==(const MinisignPublicKey&, const MinisignPublicKey&) = default;
};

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
