#pragma once

#include "platform/app/app.hpp"
#include "platform/async/channel.hpp"
#include "platform/process/child_process.hpp"

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

namespace tavrin {

// The supervisor's timings. Only tests change them.
struct SupervisorTimings {
    std::chrono::steady_clock::duration start_deadline = std::chrono::seconds(90);
    std::chrono::milliseconds connect_timeout{200};
    std::chrono::milliseconds retry_delay{150};
};

enum class SupervisorStage : std::uint8_t {
    NotStarted = 0,
    Finished = 1,
    Failed = 2,
    WaitingForEvent = 3,
    WaitingBeforeProbe = 4,
};

struct SupervisorTask {
    platform::ApplicationHandle app;
    platform::async::Receiver<platform::process::ChildEvent> events;
    std::chrono::steady_clock::time_point deadline{};
    std::optional<std::uint16_t> announced_port;
    SupervisorStage stage = SupervisorStage::NotStarted;
    std::uint16_t probe_port = 0;
    SupervisorTimings timings{};
};

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kSplashWindowLabel = "splash";

// Takes the shell from the splash window to the main window: waits for the server's port
// announcement, probes the port while still reading the server's output, opens the main window
// and closes the splash, or reports the failure and ends the application with status 1.
asio::awaitable<void> supervise_server(SupervisorTask task);

// The main window's request for the loopback URL of `port`.
[[nodiscard]] platform::WindowRequest main_window_request(std::string url);

} // namespace tavrin
