#pragma once

// What the child-process tests share on both systems: draining a child's events into a
// transcript, starting a helper, and a scratch folder whose marker path the helpers receive
// through TAVRIN_TEST_MARKER.

#include "platform/process/child_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>

#include <unistd.h>
#endif

namespace tavrin_test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Long enough never to matter when the code is right.
constexpr auto kGenerous = 20s;

inline std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Everything a child delivered, split by kind, up to the close of its queue.
struct Transcript {
    std::vector<std::string> stdout_lines;
    std::vector<std::string> stderr_lines;
    std::vector<std::string> errors;
    std::optional<platform::process::Terminated> terminated;
    bool terminated_last = false;
    bool closed = false;
};

inline Transcript drain(platform::async::Receiver<platform::process::ChildEvent>& events) {
    using namespace platform::process;
    Transcript transcript;
    const auto deadline = Clock::now() + kGenerous;
    for (;;) {
        auto received = events.recv_blocking_until(deadline);
        if (std::holds_alternative<platform::async::Closed>(received)) {
            transcript.closed = true;
            return transcript;
        }
        if (std::holds_alternative<platform::async::TimedOut>(received)) return transcript;
        auto& event = std::get<ChildEvent>(received);
        transcript.terminated_last = false;
        if (auto* line = std::get_if<StdoutLine>(&event)) {
            transcript.stdout_lines.push_back(text(line->bytes));
        } else if (auto* error_line = std::get_if<StderrLine>(&event)) {
            transcript.stderr_lines.push_back(text(error_line->bytes));
        } else if (auto* error = std::get_if<ChildError>(&event)) {
            transcript.errors.push_back(error->message);
        } else {
            transcript.terminated = std::get<Terminated>(event);
            transcript.terminated_last = true;
        }
    }
}

inline platform::process::SpawnedChild spawn_ok(const char* program) {
    auto spawned = platform::process::spawn(platform::process::Command{.program = program});
    if (!spawned) {
        ADD_FAILURE() << program << ": " << spawned.error().message;
        std::abort();
    }
    return std::move(spawned).value();
}

inline bool wait_for_file(const fs::path& path, Clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return fs::exists(path);
}

// Set for the children this process starts next; an empty value removes the variable.
inline void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
    ::SetEnvironmentVariableA(name, value.empty() ? nullptr : value.c_str());
#else
    if (value.empty()) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value.c_str(), 1);
    }
#endif
}

inline int current_process_id() {
#ifdef _WIN32
    return static_cast<int>(::GetCurrentProcessId());
#else
    return static_cast<int>(::getpid());
#endif
}

// Ends a process that is not this process's child-process handle's to end.
inline void kill_process(int pid) {
#ifdef _WIN32
    if (HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
        ::TerminateProcess(process, 9);
        ::CloseHandle(process);
    }
#else
    ::kill(pid, SIGKILL);
#endif
}

// A scratch folder and a marker path handed to the helpers through TAVRIN_TEST_MARKER.
class ChildProcess : public testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() /
                ("tavrin-process-test-" + std::to_string(current_process_id()) + "-" +
                 std::to_string(counter++));
        fs::create_directories(m_dir);
        m_marker = m_dir / "marker";
        set_environment("TAVRIN_TEST_MARKER", m_marker.string());
    }
    void TearDown() override {
        set_environment("TAVRIN_TEST_MARKER", "");
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path m_dir;
    fs::path m_marker;
};

} // namespace tavrin_test
