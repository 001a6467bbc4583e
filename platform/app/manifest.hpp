#pragma once

#include "platform/acl/access_table.hpp"
#include "platform/app/assets.hpp"
#include "platform/app/config.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace platform {

// Everything the framework needs to know about an application that does not come from code.
struct AppManifest {
    ApplicationSettings settings;
    PackageIdentity package;
    std::optional<std::vector<std::uint8_t>> app_icon;
    std::optional<DefaultWindowIcon> default_window_icon;
    acl::CommandAccessTable access_table;
    std::unique_ptr<AssetProvider> assets;
    std::optional<std::span<const std::string_view>> plugin_scripts;

    AppManifest() = default;
    AppManifest(AppManifest&&) noexcept = default;
    AppManifest& operator=(AppManifest&&) noexcept = default;
    AppManifest(const AppManifest&) = delete;
    AppManifest& operator=(const AppManifest&) = delete;
};

} // namespace platform
