#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <unordered_map>

namespace platform {

// Per-plugin settings by plugin name.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

struct ApplicationSettings {
    PluginSettings plugins;
};

struct PackageIdentity {
    std::string name;
};

} // namespace platform
