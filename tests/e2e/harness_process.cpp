/*
 * Process plumbing for the harness: pipes, small text helpers, a fork-and-exec spawn that reports
 * exec failures back to the caller, stopping and reaping children, and checks on whether a pid
 * still lives. spawn prepares everything before fork, so the child only redirects its descriptors,
 * sets its process group and death signal, and execs. pid_alive reads /proc instead of signalling,
 * so a zombie counts as gone.
 */
#include "tests/e2e/harness.hpp"
#include "tests/e2e/harness_detail.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <optional>
#include <sstream>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace tavrin::e2e {

namespace detail {

Result<Pipe> make_pipe() {
    int fds[2];
    // O_CLOEXEC keeps harness pipes out of children, except where dup2 places an end on a standard
    // descriptor.
    if (::pipe2(fds, O_CLOEXEC) != 0) return Error::from_errno("pipe", errno);
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::string tail(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    // E.g. a 5000-byte text with limit 4000 gives "..." followed by its last 4000 bytes.
    return "..." + std::string(text.substr(text.size() - limit));
}

std::string read_text_file(const std::filesystem::path& path) {
    // A missing or unreadable file yields an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string ms_text(milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

namespace {

[[nodiscard]] std::optional<std::filesystem::path> find_program(const std::filesystem::path& name) {
    // A name with a folder, relative or absolute, is used as given and not checked.
    if (name.has_parent_path()) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / name;
        // The first directory in PATH order that holds an executable of that name wins.
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

} // namespace

Result<pid_t> spawn(const SpawnPlan& plan) {
    const auto program = find_program(plan.program);
    if (!program) return Error{"cannot find " + plan.program.string() + " on PATH"};

    // The pointer arrays into program and plan's strings are built before fork, because allocating
    // afterwards is not async-signal-safe.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program->c_str()));
    for (const auto& arg : plan.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : plan.env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    // Both ends of this pipe are close-on-exec. A successful execve therefore closes the child's
    // write end and the parent reads end-of-file, while a failure writes errno instead.
    auto exec_report = make_pipe();
    if (!exec_report) return exec_report.error();
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) return Error::from_errno("fork", errno);
    if (pid == 0) {
        // fail writes errno into the report pipe and leaves with _exit(127), so atexit handlers
        // and the parent's copied stdio buffers are not run.
        const auto fail = [&](int error_number) {
            (void)!::write(exec_report->write.get(), &error_number, sizeof error_number);
            ::_exit(127);
        };
        if (plan.own_process_group) ::setpgid(0, 0);
        // Dies with the test process even if that one is killed without cleaning up.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, the death signal would never come, so the
        // child exits now.
        if (::getppid() != parent) ::_exit(127);
        // dup2 clears close-on-exec on descriptors 0 to 2, so they survive exec while the original
        // pipe descriptors do not.
        if (::dup2(plan.stdin_fd, STDIN_FILENO) < 0 || ::dup2(plan.stdout_fd, STDOUT_FILENO) < 0 ||
            ::dup2(plan.stderr_fd, STDERR_FILENO) < 0)
            fail(errno);
#ifdef CLOSE_RANGE_CLOEXEC
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
        // This clears close-on-exec on inherit_fd alone, after close_range has marked every
        // descriptor from 3 up.
        if (plan.inherit_fd >= 0) ::fcntl(plan.inherit_fd, F_SETFD, 0);
        if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) fail(errno);
        ::execve(program->c_str(), argv.data(), envp.data());
        fail(errno);
    }

    // The parent must close its own write end, or the read below would never see end-of-file after
    // a successful exec.
    exec_report->write.reset();
    int error_number = 0;
    ssize_t n = 0;
    do {
        n = ::read(exec_report->read.get(), &error_number, sizeof error_number);
    } while (n < 0 && errno == EINTR);
    // A full int means exec failed. The child is then reaped before the error returns, so no
    // zombie stays behind.
    if (n == static_cast<ssize_t>(sizeof error_number)) {
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        return Error::from_errno("cannot start " + program->string(), error_number);
    }
    return pid;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        env.emplace_back(*entry);
    return env;
}

void stop_process(pid_t pid, milliseconds grace) {
    ::kill(pid, SIGTERM);
    int status = 0;
    // A non-zero waitpid result ends the wait early: either the child was reaped, or waitpid
    // failed, e.g. because the pid is not a child.
    const bool gone = poll_until(grace, [&] { return ::waitpid(pid, &status, WNOHANG) != 0; });
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

} // namespace detail

using namespace detail;

// -----------------------------------------------------------------------------------------
// General helpers

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // E.g. 5 s and 250,000,000 ns give 5250.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::filesystem::path built_shell_path() {
    return TAVRIN_E2E_SHELL_PATH;
}

std::filesystem::path built_fixture_path() {
    return TAVRIN_E2E_FIXTURE_PATH;
}

bool pid_alive(pid_t pid) {
    if (pid <= 0) return false;
    // kill(pid, 0) also succeeds for zombies, which an orphan stays when nothing reaps it.
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    // The command name in /proc/<pid>/stat sits in parentheses and may itself contain ')', so the
    // last one is used. The state letter sits two characters after it, e.g. "42 (sh) S ..." gives
    // 'S'. A missing file reads as empty and counts as dead.
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    const char state = stat[paren + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

Result<void> wait_for_pid_gone(pid_t pid, milliseconds timeout) {
    if (poll_until(timeout, [&] { return !pid_alive(pid); })) return {};
    return Error{"process " + std::to_string(pid) + " still alive after " + ms_text(timeout)};
}

PidGuard::~PidGuard() {
    // The guard only sends the signal and does not reap. A pid already gone is left alone.
    if (pid_alive(m_pid)) ::kill(m_pid, SIGKILL);
}

} // namespace tavrin::e2e
