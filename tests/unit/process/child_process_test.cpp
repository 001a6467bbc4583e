// The child-process library's behaviour that is the same on every system, run on Linux and
// (built for Windows) under Wine. System-specific cases are in child_process_posix_test.cpp and
// tests/windows/child_process_win32_test.cpp.
#include "tests/unit/process/child_process_test_support.hpp"
#include "tests/unit/process/helpers/flood.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace {

using namespace tavrin_test;
using platform::process::ChildEvent;
using platform::process::StdoutLine;

// How a forced end reads (SIGKILL on POSIX, TerminateProcess's exit code 1 on Windows), and
// the error of a kill that comes too late.
#ifdef _WIN32
constexpr const char* kKilled = "Terminated { code: Some(1), signal: None }";
constexpr const char* kAlreadyEnded = "Access denied. (os error 5)";
#else
constexpr const char* kKilled = "Terminated { code: None, signal: Some(9) }";
constexpr const char* kAlreadyEnded = "No such process (os error 3)";
#endif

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

// Killed once it is known to run: under Wine a child killed while it starts can leave its
// console host holding the child's pipes.
TEST_F(ChildProcess, KillEndsTheChildAtOnce) {
    // This helper is held back by its full pipes until it is read.
    auto spawned = spawn_ok(TAVRIN_FLOOD_HELPER);
    ASSERT_GT(spawned.child.pid(), 0);
    ASSERT_EQ(spawned.events.recv_blocking_until(Clock::now() + kGenerous).index(), 0u);
    const auto killed = std::move(spawned.child).kill();
    ASSERT_TRUE(killed) << killed.error().message;

    const auto transcript = drain(spawned.events);
    ASSERT_TRUE(transcript.terminated);
    EXPECT_EQ(platform::process::describe(*transcript.terminated), kKilled);
    EXPECT_LT(transcript.stdout_lines.size(), static_cast<std::size_t>(kFloodLines));
    EXPECT_FALSE(fs::exists(m_marker));
}

TEST_F(ChildProcess, KillAfterTheChildHasBeenReapedFailsQuietly) {
    auto spawned = spawn_ok(TAVRIN_ECHO_LINES_HELPER);
    // The termination is sent only after the child has been reaped.
    ASSERT_TRUE(drain(spawned.events).terminated);
    const auto killed = std::move(spawned.child).kill();
    ASSERT_FALSE(killed);
    EXPECT_EQ(killed.error().message, kAlreadyEnded);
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

// The shell's ends of a child's pipes close on exec, so when the shell dies by any path its
// children see the end of their input, even while a later child of the shell lives on.
TEST_F(ChildProcess, ChildSeesTheEndOfItsInputWhenItsParentIsKilled) {
    auto parent = spawn_ok(TAVRIN_SPAWNING_PARENT_HELPER);
    auto announced = parent.events.recv_blocking_until(Clock::now() + kGenerous);
    ASSERT_EQ(announced.index(), 0u);
    auto* line = std::get_if<StdoutLine>(&std::get<ChildEvent>(announced));
    ASSERT_NE(line, nullptr);
    const int sleeper = std::stoi(text(line->bytes));
    ASSERT_GT(sleeper, 0);

    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(fs::exists(m_marker)) << "the grandchild's input ended while its parent ran";

    const auto killed = std::move(parent.child).kill();
    ASSERT_TRUE(killed) << killed.error().message;
    EXPECT_TRUE(wait_for_file(m_marker, kGenerous));
    kill_process(sleeper);
    EXPECT_TRUE(drain(parent.events).terminated);
}

} // namespace
