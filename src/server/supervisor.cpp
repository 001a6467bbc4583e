#include "src/server/supervisor.hpp"

#include "platform/async/runtime.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"
#include "platform/url/url.hpp"
#include "src/server/port_announcement.hpp"

#include <stdexcept>
#include <string>
#include <variant>

namespace tavrin {
namespace {

using Clock = std::chrono::steady_clock;
using platform::process::ChildError;
using platform::process::StderrLine;
using platform::process::StdoutLine;
using platform::process::Terminated;

void give_up(SupervisorTask& task) {
    platform::write_stderr("the local server did not start in time\n");
    task.app.request_exit(1);
    task.stage = SupervisorStage::Finished;
}

// Reads events until the first valid announcement; empty when the wait ends without one.
asio::awaitable<std::optional<std::uint16_t>> wait_for_announcement(SupervisorTask& task) {
    for (;;) {
        task.stage = SupervisorStage::WaitingForEvent;
        auto received = co_await task.events.recv_until(task.deadline);
        if (!std::holds_alternative<platform::process::ChildEvent>(received))
            co_return std::nullopt;
        auto& event = std::get<platform::process::ChildEvent>(received);

        if (auto* line = std::get_if<StdoutLine>(&event)) {
            if (auto port = parse_port_announcement(line->bytes)) co_return port;
        } else if (auto* error_line = std::get_if<StderrLine>(&event)) {
            platform::write_stderr("[server] " + platform::decode_utf8_lossy(error_line->bytes) +
                                   "\n");
        } else if (auto* terminated = std::get_if<Terminated>(&event)) {
            platform::write_stderr("server exited before reporting a port: " +
                                   platform::process::describe(*terminated) + "\n");
            co_return std::nullopt;
        } else if (std::holds_alternative<ChildError>(event)) {
            // The plugin's read or wait failures say nothing about the port.
        }
        if (Clock::now() > task.deadline) co_return std::nullopt;
    }
}

// Connects until one try succeeds; false when a try fails after the deadline.
asio::awaitable<bool> probe(SupervisorTask& task) {
    const auto loopback = asio::ip::address_v4::loopback();
    for (;;) {
        auto connected = co_await platform::async::tcp_connect(loopback, task.probe_port,
                                                               task.timings.connect_timeout);
        if (connected) {
            asio::error_code ignored;
            connected->close(ignored);
            co_return true;
        }
        if (Clock::now() > task.deadline) co_return false;
        task.stage = SupervisorStage::WaitingBeforeProbe;
        co_await platform::async::sleep_for(task.timings.retry_delay);
    }
}

} // namespace

platform::WindowRequest main_window_request(std::string url) {
    return platform::WindowRequest{
        .label = std::string(kMainWindowLabel),
        .page = platform::PageLocation::external(std::move(url)),
        .title = "Tavrin",
        .width = 1440,
        .height = 900,
        .min_width = 1024,
        .min_height = 640,
        // The page itself receives files dropped on it.
        .native_drag_drop = false,
    };
}

asio::awaitable<void> supervise_server(SupervisorTask task) {
    task.deadline = Clock::now() + task.timings.start_deadline;
    task.announced_port.reset();

    task.announced_port = co_await wait_for_announcement(task);
    if (!task.announced_port) {
        give_up(task);
        co_return;
    }
    task.probe_port = *task.announced_port;
    if (!co_await probe(task)) {
        give_up(task);
        co_return;
    }

    std::string url = "http://127.0.0.1:" + std::to_string(task.probe_port) + "/";
    if (!platform::acl::parse_url(url)) throw std::logic_error("valid loopback url");
    auto window = task.app.create_window(main_window_request(std::move(url)));
    if (!window) {
        platform::write_stderr("could not open the window: " + window.error().message + "\n");
        task.app.request_exit(1);
        task.stage = SupervisorStage::Finished;
        co_return;
    }
    // The main window exists before the splash goes, so the application always has a window.
    if (auto splash = task.app.get_window(kSplashWindowLabel)) splash->close();
    task.stage = SupervisorStage::Finished;
}

} // namespace tavrin
