#include "platform/async/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/error_code.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

namespace platform::async {
namespace {

constexpr int kWorkerThreads = 2;

class Runtime {
public:
    Runtime() {
        for (int i = 0; i < kWorkerThreads; ++i) {
            std::thread([this] { serve(); }).detach();
        }
    }

    asio::io_context& context() { return m_context; }

private:
    void serve() {
        for (;;) {
            try {
                m_context.run();
                return;
            } catch (...) {
                // A handler that throws must not take a worker thread (and the process) with
                // it; the other handlers keep being served.
            }
        }
    }

    asio::io_context m_context;
    asio::executor_work_guard<asio::io_context::executor_type> m_work =
        asio::make_work_guard(m_context);
};

// Asio reports the system's errors in a category of its own, not std::system_category().
platform::Error to_error(const std::error_code& error) {
    if (error.category() == asio::system_category() || error.category() == std::system_category())
        return platform::Error::from_errno(error.value());
    return platform::Error{error.message()};
}

} // namespace

asio::io_context& runtime() {
    // Never destroyed: detached tasks and the worker threads may still be running while static
    // objects are torn down at exit.
    static Runtime* const instance = new Runtime();
    return instance->context();
}

void spawn_detached(asio::awaitable<void> task) {
    asio::co_spawn(asio::make_strand(runtime()), std::move(task), [](const std::exception_ptr&) {});
}

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
}

asio::awaitable<platform::Result<asio::ip::tcp::socket>>
tcp_connect(asio::ip::address_v4 address, std::uint16_t port, std::chrono::milliseconds timeout) {
    const auto executor = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(executor);
    asio::steady_timer timer(executor, timeout);

    // Whichever finishes first cancels the other; the group completes once both have ended.
    const auto outcome = co_await asio::experimental::make_parallel_group(
                             socket.async_connect(asio::ip::tcp::endpoint(address, port),
                                                  asio::experimental::deferred),
                             timer.async_wait(asio::experimental::deferred))
                             .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    const auto& order = std::get<0>(outcome);
    const std::error_code connect_error = std::get<1>(outcome);

    if (order[0] == 0 && !connect_error) co_return platform::Result(std::move(socket));

    std::error_code ignored;
    socket.close(ignored);
    if (order[0] == 1) {
        co_return platform::Error{"connection timed out after " + std::to_string(timeout.count()) +
                                  " ms"};
    }
    co_return to_error(connect_error);
}

} // namespace platform::async
