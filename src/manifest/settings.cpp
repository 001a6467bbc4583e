#include "src/manifest/settings.hpp"

#include <string>
#include <utility>

namespace tavrin {

static_assert(kManifestConstants.app_identifier.size() == 17);
static_assert(kManifestConstants.description.size() == 37);
static_assert(kManifestConstants.update_pubkey.size() == 152);

namespace {

platform::PackagingSection build_packaging(const ManifestConstants& constants) {
    platform::PackagingSection packaging;
    packaging.icons.emplace_back(std::string(constants.bundle_icon));
    // Installers fetch Microsoft's runtime bootstrapper and run it without user interface; the
    // application ships no fixed runtime of its own.
    packaging.windows.webview_install_mode = {
        .kind = platform::WebviewInstallKind::download_bootstrapper,
        .silent = true,
        .fixed_runtime_path = std::nullopt,
    };
    packaging.windows.timestamp_protocol = false;
    packaging.windows.allow_downgrades = true;

    packaging.macos.minimum_system_version = "10.13";
    packaging.macos.hardened_runtime = true;
    packaging.macos.dmg.window_size = {.width = 660, .height = 400};
    packaging.macos.dmg.app_position = {.x = 180, .y = 170};
    packaging.macos.dmg.application_folder_position = {.x = 480, .y = 170};
    packaging.ios.minimum_system_version = "14.0";
    packaging.rpm.release = "1";
    packaging.android.min_sdk_version = 24;
    return packaging;
}

} // namespace

nlohmann::json build_updater_settings(const ManifestConstants& constants) {
    // nlohmann::json objects keep their members sorted by key: "endpoints", then "pubkey".
    nlohmann::json settings = nlohmann::json::object();
    settings["endpoints"] = nlohmann::json::array({std::string(constants.update_endpoint)});
    settings["pubkey"] = std::string(constants.update_pubkey);
    return settings;
}

platform::Result<platform::ApplicationSettings> build_settings(const ManifestConstants& constants) {
    platform::ApplicationSettings settings;
    settings.product_name = std::string(constants.product_name);
    settings.version_text = std::string(constants.version_text);
    settings.app_identifier = std::string(constants.app_identifier);
    // Both windows are opened by code, so the application section keeps its empty defaults.
    settings.build.frontend_location =
        std::filesystem::path(std::string(constants.frontend_location));
    settings.packaging = build_packaging(constants);
    settings.plugins.emplace("updater", build_updater_settings(constants));
    return settings;
}

platform::Result<platform::PackageIdentity>
build_package_identity(const ManifestConstants& constants) {
    // Parsed from a copy of its own, separate from the settings' version text.
    const std::string version_text(constants.version_text);
    auto version = platform::parse_semver(version_text);
    if (!version)
        return platform::make_error("invalid package version: " + version.error().message);
    return platform::PackageIdentity{
        .name = std::string(constants.product_name),
        .version = std::move(version).value(),
        .authors = constants.authors,
        .description = constants.description,
        .package_name = constants.package_name,
    };
}

} // namespace tavrin
