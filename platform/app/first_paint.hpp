#pragma once

// When a window that asked to be shown goes on screen. A window mapped before its page can paint
// flashes the toolkit's blank background, so backends keep it off screen until its page has
// loaded (a failed load counts: the error page paints), and show it after this long in any case,
// so that a page that never finishes loading still gets its window.

#include <chrono>

namespace platform {

inline constexpr std::chrono::milliseconds kShowUnpaintedAfter{2000};

} // namespace platform
