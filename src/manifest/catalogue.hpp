#pragma once

#include "platform/acl/access_table.hpp"

#include <string_view>

namespace tavrin {

// The "app" module's command that reports the framework's version; the name is ours.
inline constexpr std::string_view kFrameworkVersionCommand = "framework_version";

// The stock permission catalogue of the built-in modules and of the four plugins we register:
// fourteen manifests, from "core" to "updater".
[[nodiscard]] platform::acl::PermissionCatalogue build_permission_catalogue();

} // namespace tavrin
