#pragma once

#include "platform/app/config.hpp"
#include "platform/base/result.hpp"

#include <nlohmann/json.hpp>

#include <string_view>

namespace tavrin {

// The compiled-in values behind the settings and the package identity. The texts must stay valid
// for the whole run: the package identity borrows some of them.
struct ManifestConstants {
    std::string_view product_name;
    std::string_view version_text;
    std::string_view app_identifier;
    std::string_view frontend_location;
    std::string_view bundle_icon;
    std::string_view description;
    std::string_view package_name;
    std::string_view authors;
    // {{target}}, {{arch}} and {{current_version}} are filled in by the updater per request.
    std::string_view update_endpoint;
    // Base64 of the minisign public-key file update-key.pub next to this header.
    std::string_view update_pubkey;
};

inline constexpr ManifestConstants kManifestConstants{
    .product_name = "Tavrin",
    .version_text = "0.2.0",
    .app_identifier = "app.tavrin.studio",
    .frontend_location = "../placeholder",
    .bundle_icon = "icons/icon.ico",
    .description = "Tavrin \u2014 translate video on your PC",
    .package_name = "tavrin",
    .authors = "",
    .update_endpoint = "https://releases.tavrin.app/api/v1/releases/latest"
                       "?target={{target}}-{{arch}}&current_version={{current_version}}"
                       "&channel=stable",
    .update_pubkey = "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IEJGQ0VENEIwNDQ1MTMy"
                     "Q0EKUldUS01sRkVzTlRPdnhPYkdaRzJ0eUhwaUxOODN0eGVtemYwdy8zbGVVMHgySi9KaUhZ"
                     "V21lMVEK",
};

// The settings: identity texts, then the application, build and packaging sections, then the
// plugin settings with their one entry, "updater".
[[nodiscard]] platform::Result<platform::ApplicationSettings>
build_settings(const ManifestConstants& constants);

// The package identity; fails when the version text is not a semantic version.
[[nodiscard]] platform::Result<platform::PackageIdentity>
build_package_identity(const ManifestConstants& constants);

// The updater plugin's settings: {"endpoints": [template], "pubkey": key}.
[[nodiscard]] nlohmann::json build_updater_settings(const ManifestConstants& constants);

} // namespace tavrin
