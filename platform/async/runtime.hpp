#pragma once

// The process-wide asynchronous runtime: an io_context served by worker threads of its own.

#include "platform/base/result.hpp"

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/address_v4.hpp>
#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>

namespace platform::async {

// Created on first use; its worker threads serve it for the rest of the process's life.
asio::io_context& runtime();

// Runs the task on runtime() without anyone waiting for it. An exception that ends the task is
// dropped: it ends that task alone. The task has a strand of its own, so the branches it runs
// side by side (awaitable operators) never run at once and may share its state.
void spawn_detached(asio::awaitable<void> task);

asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

// Connects with a fresh socket; on time-out or error the socket is closed before returning.
asio::awaitable<platform::Result<asio::ip::tcp::socket>>
tcp_connect(asio::ip::address_v4 address, std::uint16_t port, std::chrono::milliseconds timeout);

} // namespace platform::async
