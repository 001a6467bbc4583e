#pragma once

#include "platform/app/plugin.hpp"

#include <memory>
#include <string_view>

namespace platform {

// One of the framework's own command sets (kFrameworkCommandSets), which registers its page
// commands when it is initialised.
[[nodiscard]] std::unique_ptr<Plugin> make_framework_command_set(std::string_view name);

// The error of a command whose handler comes later.
[[nodiscard]] Error not_implemented_yet(std::string_view key);

} // namespace platform
