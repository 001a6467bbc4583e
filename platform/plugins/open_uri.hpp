#pragma once

#include "platform/base/result.hpp"

#include <string_view>

namespace platform::plugins {

// Opens `uri` with the user's default handler for its scheme, with no shell in between.
[[nodiscard]] Result<void> open_with_default_handler(std::string_view uri);

} // namespace platform::plugins
