#pragma once

// Launching a program as a child process whose output arrives as line events on a queue.

#include "platform/async/channel.hpp"
#include "platform/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace platform::process {

// One line of the child's standard output or standard error, terminator included, bytes as
// written (not necessarily UTF-8). A line too long to hold whole arrives in several events
// marked as pieces; none of them, the last included, is a whole line.
struct StdoutLine {
    std::vector<std::uint8_t> bytes;
    bool piece = false;
};
struct StderrLine {
    std::vector<std::uint8_t> bytes;
    bool piece = false;
};
// Reading a stream or waiting for the exit failed.
struct ChildError {
    std::string message;
};
// The child has ended; sent after both output streams have ended. On Windows the code is always
// present and the signal absent.
struct Terminated {
    std::optional<int> code;
    std::optional<int> signal;
};

using ChildEvent = std::variant<StdoutLine, StderrLine, ChildError, Terminated>;

// Diagnostic rendering, e.g. "Terminated { code: Some(3), signal: None }".
[[nodiscard]] std::string describe(const Terminated& terminated);

// The program is started with no arguments, in the caller's working directory and environment,
// with three new pipes for its standard streams and, on Windows, no console window. The path
// is used as it is: its bytes on POSIX (they need not be UTF-8), UTF-16 on Windows.
struct Command {
    std::filesystem::path program;
};

// Handle of a launched child. Releasing it closes the child's standard input and leaves the
// child running.
class ChildProcess {
public:
    struct Impl; // platform part, defined next to spawn()

    explicit ChildProcess(std::unique_ptr<Impl> impl) noexcept;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Ends the child forcibly at once (SIGKILL; TerminateProcess with exit code 1 on Windows)
    // and releases the handle. Fails when the child has already ended and been reaped.
    [[nodiscard]] platform::Result<void> kill() &&;

    // -1 for a moved-from handle.
    [[nodiscard]] int pid() const;

private:
    std::unique_ptr<Impl> m_impl;
};

struct SpawnedChild {
    async::Receiver<ChildEvent> events;
    ChildProcess child;
};

// Starts the program and its three threads (standard-output reader, standard-error reader, exit
// waiter) that feed a queue holding one event. Events sent once the receiver is gone are
// dropped, and the output is read on and discarded so that the child never blocks on it. A
// program that cannot be started is reported here with the system's error text.
[[nodiscard]] platform::Result<SpawnedChild> spawn(const Command& command);

// Starts the program with no arguments, this process's environment, working directory and
// standard streams, and no other descriptor (on Windows no handle at all: the shell is a GUI
// program); keeps no handle and does not wait for it.
[[nodiscard]] platform::Result<void> start_detached(const std::filesystem::path& program);

} // namespace platform::process
