#pragma once

#include "platform/app/app.hpp"

namespace tavrin {

// Kills the local server when the main window has been destroyed; ignores everything else.
void handle_window_event(const platform::Window& window, const platform::WindowEvent& event);

} // namespace tavrin
