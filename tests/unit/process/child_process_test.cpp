#include "platform/process/child_process.hpp"
#include "tests/unit/process/helpers/flood.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::process::ChildError;
using platform::process::ChildEvent;
using platform::process::Command;
using platform::process::StderrLine;
using platform::process::StdoutLine;
using platform::process::Terminated;
namespace fs = std::filesystem;

// Long enough never to matter when the code is right.
constexpr auto kGenerous = 20s;

std::string text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Everything a child delivered, split by kind, up to the close of its queue.
struct Transcript {
    std::vector<std::string> stdout_lines;
    std::vector<std::string> stderr_lines;
    std::vector<std::string> errors;
    std::optional<Terminated> terminated;
    bool terminated_last = false;
    bool closed = false;
};

Transcript drain(platform::async::Receiver<ChildEvent>& events) {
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

platform::process::SpawnedChild spawn_ok(const char* program) {
    auto spawned = platform::process::spawn(Command{.program = program});
    if (!spawned) {
        ADD_FAILURE() << program << ": " << spawned.error().message;
        std::abort();
    }
    return std::move(spawned).value();
}

bool wait_for_file(const fs::path& path, std::chrono::steady_clock::duration limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (fs::exists(path)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return fs::exists(path);
}

// A scratch folder and a marker path handed to the helpers through TAVRIN_TEST_MARKER.
class ChildProcess : public testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        m_dir = fs::temp_directory_path() / ("tavrin-process-test-" + std::to_string(::getpid()) +
                                             "-" + std::to_string(counter++));
        fs::create_directories(m_dir);
        m_marker = m_dir / "marker";
        ::setenv("TAVRIN_TEST_MARKER", m_marker.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("TAVRIN_TEST_MARKER");
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
    }

    fs::path m_dir;
    fs::path m_marker;
};

TEST_F(ChildProcess, DeliversEachStreamsLinesInOrderThenTheTerminationThenCloses) {
    auto spawned = spawn_ok(TAVRIN_ECHO_LINES_HELPER);
    const auto transcript = drain(spawned.events);

    EXPECT_EQ(transcript.stdout_lines,
              (std::vector<std::string>{"first\n", "crlf\r\n", "invalid \xff\xfe utf-8\n",
                                        "no terminator"}));
    EXPECT_EQ(transcript.stderr_lines, (std::vector<std::string>{"err one\n", "err two"}));
    EXPECT_TRUE(transcript.errors.empty());
    ASSERT_TRUE(transcript.terminated);
    EXPECT_TRUE(transcript.terminated_last);
    EXPECT_TRUE(transcript.closed);
    EXPECT_EQ(platform::process::describe(*transcript.terminated),
              "Terminated { code: Some(3), signal: None }");
}

// The child holds its three pipes and nothing else, not even what the caller left open
// without close-on-exec.
TEST_F(ChildProcess, StartsWithItsPathAsOnlyArgumentInTheCallersDirectoryEnvironmentAndPipesOnly) {
    const int inheritable = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(inheritable, 0);
    auto spawned = spawn_ok(TAVRIN_REPORT_CONTEXT_HELPER);
    ::close(inheritable);
    const auto transcript = drain(spawned.events);
    EXPECT_EQ(transcript.stdout_lines,
              (std::vector<std::string>{"1\n", std::string(TAVRIN_REPORT_CONTEXT_HELPER) + "\n",
                                        fs::current_path().string() + "\n",
                                        m_marker.string() + "\n", "0 1 2\n"}));
}

TEST_F(ChildProcess, ProgramThatCannotStartIsReportedBySpawn) {
    const fs::path not_executable = m_dir / "plain-file";
    std::ofstream(not_executable) << "#!/bin/sh\nexit 0\n";
    fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);

    struct Case {
        fs::path program;
        std::string message;
    };
    for (const auto& [program, message] :
         {Case{m_dir / "missing", "No such file or directory (os error 2)"},
          Case{not_executable, "Permission denied (os error 13)"},
          Case{m_dir, "Permission denied (os error 13)"}}) {
        auto spawned = platform::process::spawn(Command{.program = program.string()});
        ASSERT_FALSE(spawned) << program;
        EXPECT_EQ(spawned.error().message, message) << program;
    }
}

// The detached start passes the standard streams and nothing else, even descriptors that are
// not close-on-exec; the child's output here goes to a pipe put in place of our stdout.
TEST_F(ChildProcess, DetachedStartPassesOnlyTheStandardStreams) {
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0); // deliberately without O_CLOEXEC
    int out[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    auto started = platform::process::start_detached(TAVRIN_LIST_FDS_HELPER);
    ::dup2(saved, STDOUT_FILENO);
    for (int fd : {saved, out[1], leaked[0], leaked[1]})
        ::close(fd);
    ASSERT_TRUE(started) << started.error().message;

    std::string listing;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        listing.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    EXPECT_EQ(listing, "0\n1\n2\n");

    auto missing = platform::process::start_detached(m_dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos);
}

TEST_F(ChildProcess, KillEndsTheChildAtOnce) {
    // This helper would wait for its standard input forever.
    auto spawned = spawn_ok(TAVRIN_STDIN_EOF_HELPER);
    ASSERT_GT(spawned.child.pid(), 0);
    const auto killed = std::move(spawned.child).kill();
    ASSERT_TRUE(killed) << killed.error().message;

    const auto transcript = drain(spawned.events);
    ASSERT_TRUE(transcript.terminated);
    EXPECT_EQ(platform::process::describe(*transcript.terminated),
              "Terminated { code: None, signal: Some(9) }");
    EXPECT_TRUE(transcript.stdout_lines.empty());
    EXPECT_FALSE(fs::exists(m_marker));
}

TEST_F(ChildProcess, KillAfterTheChildHasBeenReapedFailsQuietly) {
    auto spawned = spawn_ok(TAVRIN_ECHO_LINES_HELPER);
    // The termination is sent only after the child has been reaped.
    ASSERT_TRUE(drain(spawned.events).terminated);
    const auto killed = std::move(spawned.child).kill();
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().message, "No such process (os error 3)");
}

TEST_F(ChildProcess, ReleasingTheHandleClosesStdinAndLeavesTheChildRunning) {
    auto spawned = spawn_ok(TAVRIN_STDIN_EOF_HELPER);
    // Open standard input: the child keeps waiting.
    EXPECT_TRUE(std::holds_alternative<platform::async::TimedOut>(
        spawned.events.recv_blocking_until(Clock::now() + 200ms)));

    { auto released = std::move(spawned.child); }
    const auto transcript = drain(spawned.events);
    EXPECT_EQ(transcript.stdout_lines, std::vector<std::string>{"eof\n"});
    ASSERT_TRUE(transcript.terminated);
    EXPECT_EQ(transcript.terminated->code, 0);
    EXPECT_FALSE(transcript.terminated->signal);
}

TEST_F(ChildProcess, ReceiverThatDoesNotReadHoldsTheChildBackWithoutLosingAnything) {
    auto spawned = spawn_ok(TAVRIN_FLOOD_HELPER);
    // Far more output than the pipes and the one-event queue hold: the child must be waiting.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(fs::exists(m_marker));

    const auto transcript = drain(spawned.events);
    ASSERT_EQ(transcript.stdout_lines.size(), static_cast<std::size_t>(tavrin_test::kFloodLines));
    char expected[32];
    for (int i = 0; i < tavrin_test::kFloodLines; i += 997) {
        std::snprintf(expected, sizeof expected, "line %07d\n", i);
        ASSERT_EQ(transcript.stdout_lines[static_cast<std::size_t>(i)], expected);
    }
    EXPECT_EQ(transcript.stderr_lines.size(),
              static_cast<std::size_t>(tavrin_test::kFloodLines / 1000));
    ASSERT_TRUE(transcript.terminated);
    EXPECT_EQ(transcript.terminated->code, 0);
    EXPECT_TRUE(fs::exists(m_marker));
}

TEST_F(ChildProcess, ChildFinishesItsOutputAfterTheReceiverIsGone) {
    auto spawned = spawn_ok(TAVRIN_FLOOD_HELPER);
    // Take one event so that the readers are known to be running, then stop listening.
    ASSERT_EQ(spawned.events.recv_blocking_until(Clock::now() + kGenerous).index(), 0u);
    { auto gone = std::move(spawned.events); }
    EXPECT_TRUE(wait_for_file(m_marker, kGenerous));
}

TEST_F(ChildProcess, WaitsForItsOwnChildOnly) {
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) ::_exit(0);
    siginfo_t info{};
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(other), &info, WEXITED | WNOWAIT), 0);

    auto spawned = spawn_ok(TAVRIN_ECHO_LINES_HELPER);
    ASSERT_TRUE(drain(spawned.events).terminated);
    int status = -1;
    EXPECT_EQ(::waitpid(other, &status, WNOHANG), other);
}

// The shell's ends of a child's pipes close on exec, so when the shell dies by any path its
// children see the end of their input, even while a later child of the shell lives on.
TEST_F(ChildProcess, ChildSeesTheEndOfItsInputWhenItsParentIsKilled) {
    auto parent = spawn_ok(TAVRIN_SPAWNING_PARENT_HELPER);
    auto announced = parent.events.recv_blocking_until(Clock::now() + kGenerous);
    ASSERT_EQ(announced.index(), 0u);
    auto* line = std::get_if<StdoutLine>(&std::get<ChildEvent>(announced));
    ASSERT_NE(line, nullptr);
    const pid_t sleeper = std::stoi(text(line->bytes));
    ASSERT_GT(sleeper, 0);

    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(m_marker)) << "the grandchild's input ended while its parent ran";

    const auto killed = std::move(parent.child).kill();
    ASSERT_TRUE(killed) << killed.error().message;
    EXPECT_TRUE(wait_for_file(m_marker, kGenerous));
    ::kill(sleeper, SIGKILL);
    EXPECT_TRUE(drain(parent.events).terminated);
}

} // namespace
