#pragma once

// What the harness's own files share: pipes, child processes, polling and failure texts.
// Not for tests: they include harness.hpp.

#include "platform/base/result.hpp"
#include "platform/base/unique_fd.hpp"
#include "tests/e2e/harness.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tavrin::e2e::detail {

using platform::Error;
using platform::Result;
using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

inline constexpr milliseconds poll_interval{20};

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

[[nodiscard]] Result<Pipe> make_pipe();

// The last `limit` bytes of `text`, for failure messages.
[[nodiscard]] std::string tail(std::string_view text, std::size_t limit = 4000);

[[nodiscard]] std::string read_text_file(const std::filesystem::path& path);

[[nodiscard]] std::string ms_text(milliseconds duration);

// Polls `ready` until it holds or `timeout` passes; true when it held.
template <class Ready> [[nodiscard]] bool poll_until(milliseconds timeout, Ready&& ready) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (ready()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

// Everything the forked child needs, prepared before fork(): after it only async-signal-safe
// calls are allowed, since the test process has other threads.
struct SpawnPlan {
    std::filesystem::path program{};
    std::vector<std::string> argv{};
    std::vector<std::string> env{};
    std::filesystem::path cwd{};
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int inherit_fd = -1; // kept open across exec (Xvfb's -displayfd)
    bool own_process_group = false;
};

// Starts the program (looked up on PATH when it has no folder); a failed exec is an error.
[[nodiscard]] Result<pid_t> spawn(const SpawnPlan& plan);

[[nodiscard]] std::vector<std::string> current_environment();

// SIGTERM, then SIGKILL after `grace`; reaps the process.
void stop_process(pid_t pid, milliseconds grace);

// Xlib's default error handler would exit the test; the harness records errors instead.
void install_x_error_handler();

} // namespace tavrin::e2e::detail
