#pragma once

#include "platform/async/runtime.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace tavrin_test {

// Runs the task on the runtime's worker threads and waits for its outcome; a generous upper
// bound keeps a hung task from hanging the test run. (co_spawn's own future needs a default-
// constructible result, which Result<T> is not.)
template <class T> T run_on_runtime(asio::awaitable<T> task) {
    auto outcome = std::make_shared<std::promise<T>>();
    auto future = outcome->get_future();
    asio::co_spawn(
        platform::async::runtime(),
        [](asio::awaitable<T> inner,
           std::shared_ptr<std::promise<T>> out) -> asio::awaitable<void> {
            try {
                if constexpr (std::is_void_v<T>) {
                    co_await std::move(inner);
                    out->set_value();
                } else {
                    out->set_value(co_await std::move(inner));
                }
            } catch (...) {
                out->set_exception(std::current_exception());
            }
        }(std::move(task), outcome),
        asio::detached);
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        throw std::runtime_error("the task did not finish within 30 s");
    }
    return future.get();
}

} // namespace tavrin_test
