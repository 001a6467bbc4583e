// The child-process library's POSIX side: descriptors, errno texts and reaping.
#include "tests/unit/process/child_process_test_support.hpp"

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace tavrin_test;
using platform::process::Command;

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

} // namespace
