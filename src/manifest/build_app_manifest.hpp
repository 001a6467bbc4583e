#pragma once

#include "platform/app/manifest.hpp"
#include "platform/base/result.hpp"
#include "src/manifest/asset_table.hpp"
#include "src/manifest/settings.hpp"

namespace tavrin {

// Builds the application's compiled-in description from its constants and the asset table.
// Fails only when a constant does not parse; the error carries the parse error.
[[nodiscard]] platform::Result<platform::AppManifest>
build_app_manifest(AssetTable assets, const ManifestConstants& constants = kManifestConstants);

} // namespace tavrin
