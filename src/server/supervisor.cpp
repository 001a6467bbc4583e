#include "src/server/supervisor.hpp"

#include "platform/async/runtime.hpp"
#include "platform/base/thread.hpp"
#include "platform/base/utf8.hpp"
#include "platform/url/url.hpp"
#include "src/server/port_announcement.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <stdexcept>
#include <string>
#include <variant>

namespace tavrin {
namespace {

using Clock = std::chrono::steady_clock;
using namespace asio::experimental::awaitable_operators;
using platform::process::ChildError;
using platform::process::StderrLine;
using platform::process::StdoutLine;
using platform::process::Terminated;

void give_up(SupervisorTask& task) {
    platform::write_stderr("the local server did not start in time\n");
    task.app.request_exit(1);
    task.stage = SupervisorStage::Finished;
}

void relay(const StderrLine& line) {
    platform::write_stderr("[server] " + platform::decode_utf8_lossy(line.bytes) + "\n");
}

// Only a whole line can announce: the pieces of a line too long to hold are each some other
// text cut short.
std::optional<std::uint16_t> announced_port(const StdoutLine& line) {
    if (line.piece) return std::nullopt;
    return parse_port_announcement(line.bytes);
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
            if (auto port = announced_port(*line)) co_return port;
        } else if (auto* error_line = std::get_if<StderrLine>(&event)) {
            relay(*error_line);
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

// Runs beside the probing, so that the server's output is never left unread while the shell
// waits for it (a server blocked on a full pipe would never listen). Handles events as the wait
// for the announcement does, later announcements being ordinary dropped lines; ends only with
// the server's termination, and is cancelled when the probing ends first.
asio::awaitable<Terminated> read_while_probing(SupervisorTask& task) {
    for (;;) {
        auto received = co_await task.events.recv_until(Clock::time_point::max());
        auto* event = std::get_if<platform::process::ChildEvent>(&received);
        if (!event) break;
        if (auto* terminated = std::get_if<Terminated>(event)) co_return *terminated;
        if (auto* error_line = std::get_if<StderrLine>(event)) relay(*error_line);
    }
    // The queue closed without a termination (the plugin could not wait for the child): the
    // probing alone decides, and this waits to be cancelled.
    asio::steady_timer never(co_await asio::this_coro::executor, Clock::time_point::max());
    for (;;)
        co_await never.async_wait(asio::use_awaitable);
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
    auto probing = probe(task);
    auto reading = read_while_probing(task);
    const auto probed = co_await (std::move(probing) || std::move(reading));
    if (const auto* terminated = std::get_if<Terminated>(&probed)) {
        platform::write_stderr("server exited before accepting a connection on port " +
                               std::to_string(task.probe_port) + ": " +
                               platform::process::describe(*terminated) + "\n");
        give_up(task);
        co_return;
    }
    if (!std::get<bool>(probed)) {
        give_up(task);
        co_return;
    }

    std::string url = "http://127.0.0.1:" + std::to_string(task.probe_port) + "/";
    if (!platform::url::parse_url(url)) throw std::logic_error("valid loopback url");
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
