#pragma once

#include "platform/acl/access_table.hpp"
#include "platform/base/result.hpp"

#include <span>
#include <string_view>

namespace tavrin {

// What a set of pages may invoke: the pages (by window or web-view label and by origin) and the
// catalogue permissions they hold, named as "<manifest>:<identifier>" ("core:path:default").
struct Capability {
    std::span<const std::string_view> window_patterns{};
    std::span<const std::string_view> webview_patterns{};
    bool local_pages = false; // pages served from the application's own assets
    std::span<const std::string_view> remote_origins{};
    std::span<const std::string_view> permissions{};
};

inline constexpr std::string_view kMainWindowPatterns[] = {"main"};
inline constexpr std::string_view kMainRemoteOrigins[] = {"http://127.0.0.1:*/*"};
inline constexpr std::string_view kMainPermissions[] = {
    "core:default",          "dialog:allow-open", "shell:allow-open",
    "process:allow-restart", "updater:default",
};

// The pages of the main window, whether from our assets or from the local server on any port.
inline constexpr Capability kMainCapability{
    .window_patterns = kMainWindowPatterns,
    .webview_patterns = {},
    .local_pages = true,
    .remote_origins = kMainRemoteOrigins,
    .permissions = kMainPermissions,
};

struct CapabilityGrants {
    platform::acl::CommandGrants allowed;
    platform::acl::CommandGrants denied;
};

// Resolves the capability's permissions through the catalogue (groups to their members, entries
// to their commands) into command keys, "plugin:<module>|<command>", each with one grant per
// origin (assets first, then each remote origin in order). Fails on a permission the catalogue
// does not hold and on a pattern that does not compile.
[[nodiscard]] platform::Result<CapabilityGrants>
resolve_capability(const Capability& capability,
                   const platform::acl::PermissionCatalogue& catalogue);

// The allowed command keys of `kMainCapability`.
[[nodiscard]] platform::Result<platform::acl::CommandGrants>
resolve_main_capability(const platform::acl::PermissionCatalogue& catalogue);

// The application's permission set: the catalogue and the resolved grants of the main
// capability; no scopes, and the application's own commands need no grant.
[[nodiscard]] platform::Result<platform::acl::CommandAccessTable> build_access_table();

} // namespace tavrin
