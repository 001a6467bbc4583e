#pragma once

#include "platform/base/guarded.hpp"
#include "platform/process/child_process.hpp"

#include <optional>

namespace tavrin {

// The running server's process, shared between the setup hook that fills it and the
// window-event hook that takes it out. Releasing the last reference closes the server's
// standard input and leaves the server running.
struct ServerChildSlot {
    platform::Guarded<std::optional<platform::process::ChildProcess>> child;
};

} // namespace tavrin
