/*
 * Assembles the application manifest from the constants. Settings, package identity and the access
 * table are each built in turn, and the first that fails returns its error with no manifest. The
 * asset table becomes the manifest's asset provider, the embedded image becomes the default window
 * icon, and no application icon or plugin scripts are set.
 */
#include "src/manifest/build_app_manifest.hpp"

#include "src/manifest/grants.hpp"
#include "src/manifest/window_icon.hpp"

#include <memory>

namespace tavrin {

platform::Result<platform::AppManifest> build_app_manifest(AssetTable assets,
                                                           const ManifestConstants& constants) {
    auto settings = build_settings(constants);
    if (!settings) return std::move(settings).error();
    auto provider = std::make_unique<AssetTable>(std::move(assets));
    auto package = build_package_identity(constants);
    if (!package) return std::move(package).error();
    auto access_table = build_access_table();
    if (!access_table) return std::move(access_table).error();

    platform::AppManifest manifest;
    manifest.settings = std::move(settings).value();
    manifest.package = std::move(package).value();
    manifest.app_icon = std::nullopt;
    manifest.default_window_icon = default_window_icon();
    manifest.access_table = std::move(access_table).value();
    manifest.assets = std::move(provider);
    manifest.plugin_scripts = std::nullopt;
    return manifest;
}

} // namespace tavrin
