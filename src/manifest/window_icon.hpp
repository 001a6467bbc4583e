#pragma once

#include "platform/app/assets.hpp"

namespace tavrin {

// The icon the framework gives every window that sets none of its own: a borrowed view of the
// 32x32 straight-alpha RGBA pixels compiled into the program.
[[nodiscard]] platform::DefaultWindowIcon default_window_icon() noexcept;

} // namespace tavrin
