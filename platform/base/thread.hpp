#pragma once

#include "platform/base/result.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace platform {

// The name of the calling thread as the platform knows it ("main" for the process's first).
[[nodiscard]] std::string current_thread_name();

// Writes a fatal report on standard error, whole: the thread and the place that raised it,
// then "<message>: <detail>" (or just the message when there is no detail).
void report_fatal(std::string_view message, std::optional<std::string_view> detail = std::nullopt,
                  std::source_location where = std::source_location::current());

// Writes `text` to standard error in one write, retrying on partial writes.
void write_stderr(std::string_view text);

// Ends the process at once with `status`, after flushing the standard streams; nothing else
// is released.
[[noreturn]] void exit_now(int status);

namespace detail {
// Runs `body` on a new thread with the given name and stack size and waits for it. Fails
// when the thread cannot be created (the error is a debug description of the system error).
[[nodiscard]] Result<void> run_on_thread(std::string name, std::size_t stack_size,
                                         std::function<void()> body);
} // namespace detail

// Runs `body` on a named thread with its own stack size and waits for its end. The outer
// result fails when the thread cannot be created; the inner value is empty when the body
// reported its own failure.
template <class T>
[[nodiscard]] Result<std::optional<T>> run_on_named_thread(std::string name, std::size_t stack_size,
                                                           std::function<std::optional<T>()> body) {
    std::optional<T> outcome;
    auto started = detail::run_on_thread(std::move(name), stack_size, [&] { outcome = body(); });
    if (!started) return started.error();
    return outcome;
}

} // namespace platform
