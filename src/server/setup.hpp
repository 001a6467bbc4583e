#pragma once

#include "platform/app/app.hpp"
#include "src/server/supervisor.hpp"

namespace tavrin {

// The server executable, relative to the resources folder.
#ifdef _WIN32
inline constexpr std::string_view kServerPath = "server/tavrin-server.exe";
#else
inline constexpr std::string_view kServerPath = "server/tavrin-server";
#endif

// The setup hook: opens the splash window, launches the local server, keeps its process in the
// ServerChildSlot and starts the supervisor. Every failure is reported here and is fatal.
[[nodiscard]] platform::Result<void> setup_application(platform::Application& app,
                                                       const SupervisorTimings& timings = {});

[[nodiscard]] platform::WindowRequest splash_window_request();

} // namespace tavrin
