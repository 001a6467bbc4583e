/*
 * Runs a program under test as a child in its own process group and captures its output. start
 * builds the environment and pipes, then spawns. Two reader threads append stdout and stderr into
 * a heap State shared with the ShellProcess; its mutex guards them and its condition variable
 * wakes the wait methods. The exit status is collected lazily through reap. Destroying the State
 * kills the whole group, reaps it, wakes the readers through a pipe and joins them.
 */
#include "tests/e2e/harness.hpp"
#include "tests/e2e/harness_detail.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

namespace tavrin::e2e {

using namespace detail;

namespace {

[[nodiscard]] int decode_wait_status(int status) {
    // E.g. exit(3) gives 3 and death by SIGKILL (9) gives 137; anything else, such as a stopped
    // child, gives -1.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

// -----------------------------------------------------------------------------------------
// ShellProcess

std::vector<std::pair<std::string, std::string>> display_env(const Xvfb& xvfb) {
    // These pairs are meant for ProcessOptions env, to point the child at the Xvfb display.
    return {
        {"DISPLAY", xvfb.display()},
        {"GDK_BACKEND", "x11"},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"NO_AT_BRIDGE", "1"},
    };
}

// Kept on the heap so the pointer the reader threads hold stays valid when a ShellProcess is
// moved.
struct ShellProcess::State {
    pid_t pid = -1;
    // Set once by reap to decode_wait_status's code; it stays empty while the child is unreaped.
    std::optional<int> status;
    UniqueFd stdin_write;
    // A byte written to wake_write makes every reader's poll return, so the readers stop even
    // while grandchildren still hold the output pipes open.
    UniqueFd wake_read;
    UniqueFd wake_write;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::string output[2]; // stdout, stderr
    bool output_done[2] = {false, false};
    std::thread readers[2];

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    // The whole group goes: the program, its server, its web processes and any orphan of them.
    ~State() {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            reap(0);
        }
        const char wake = 1;
        (void)!::write(wake_write.get(), &wake, 1);
        for (auto& reader : readers)
            if (reader.joinable()) reader.join();
    }

    void read_stream(int index, UniqueFd fd) {
        std::array<char, 65536> buffer{};
        for (;;) {
            pollfd entries[2] = {{.fd = fd.get(), .events = POLLIN, .revents = 0},
                                 {.fd = wake_read.get(), .events = POLLIN, .revents = 0}};
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // A wake byte ends the reader at once, even if data is still unread.
            if (entries[1].revents != 0) break;
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            // A read of 0 means every write end has closed, including copies inherited by
            // grandchildren.
            if (n <= 0) break;
            const std::lock_guard lock(mutex);
            output[index].append(buffer.data(), static_cast<std::size_t>(n));
            changed.notify_all();
        }
        const std::lock_guard lock(mutex);
        output_done[index] = true;
        changed.notify_all();
    }

    bool reap(int flags) {
        if (status) return true;
        int raw = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &raw, flags);
        } while (result < 0 && errno == EINTR);
        // A 0 from a WNOHANG waitpid means the child still runs; a waitpid error also returns
        // false.
        if (result != pid) return false;
        const std::lock_guard lock(mutex);
        status = decode_wait_status(raw);
        changed.notify_all();
        return true;
    }

    Result<void> wait_for_output(int index, std::string_view needle, milliseconds timeout) {
        std::unique_lock lock(mutex);
        // The wait also stops when the stream ends, so a closed stream fails fast. found then
        // checks the needle again, because the wait can end for either reason.
        const bool found = changed.wait_for(lock, timeout, [&] {
            return output[index].find(needle) != std::string::npos || output_done[index];
        }) && output[index].find(needle) != std::string::npos;
        if (found) return {};
        return Error{std::string("timed out after ") + ms_text(timeout) + " waiting for \"" +
                     std::string(needle) + "\" on " + (index == 0 ? "stdout" : "stderr") +
                     (output_done[index] ? " (the stream has ended)" : "") + "; it holds:\n" +
                     tail(output[index])};
    }
};

ShellProcess::ShellProcess(std::unique_ptr<State> state) : m_state(std::move(state)) {}

Result<ShellProcess> ShellProcess::start(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (auto& entry : current_environment()) {
        // The key is the text before the first '=', e.g. "PATH" from "PATH=/bin".
        const std::string key = entry.substr(0, entry.find('='));
        const auto overridden = [&](std::string_view name) { return name == key; };
        // Removed or overridden names are dropped from the inherited set and the overrides
        // appended after, so each overridden key appears once.
        if (std::ranges::any_of(options.env_remove, overridden) ||
            std::ranges::any_of(options.env, [&](const auto& pair) { return pair.first == key; }))
            continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [key, value] : options.env)
        env.push_back(key + "=" + value);

    auto out = make_pipe();
    auto err = make_pipe();
    auto wake = make_pipe();
    // Checked only after all three pipes are made; on an early return, the pipes that did open are
    // closed by their owners.
    if (!out) return out.error();
    if (!err) return err.error();
    if (!wake) return wake.error();
    UniqueFd stdin_read;
    UniqueFd stdin_write;
    if (options.stdin_mode == StdinMode::pipe) {
        auto in = make_pipe();
        if (!in) return in.error();
        stdin_read = std::move(in->read);
        stdin_write = std::move(in->write);
    } else {
        // Without a pipe, stdin is /dev/null, so the child's reads see end-of-file at once.
        stdin_read = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }

    auto pid = spawn(SpawnPlan{
        .program = options.program,
        .argv = options.args,
        .env = std::move(env),
        .cwd = options.cwd,
        .stdin_fd = stdin_read.get(),
        .stdout_fd = out->write.get(),
        .stderr_fd = err->write.get(),
        .inherit_fd = -1,
        .own_process_group = true,
    });
    if (!pid) return pid.error();

    // When start returns, the parent's copies of the child's ends (stdin_read, out->write,
    // err->write) close. Without that, the readers would never see end-of-file and the child's
    // stdin would never end.
    auto state = std::make_unique<State>();
    state->pid = *pid;
    state->stdin_write = std::move(stdin_write);
    state->wake_read = std::move(wake->read);
    state->wake_write = std::move(wake->write);
    State* raw = state.get();
    // Each reader thread takes ownership of its read end.
    raw->readers[0] = std::thread(
        [raw, fd = std::move(out->read)]() mutable { raw->read_stream(0, std::move(fd)); });
    raw->readers[1] = std::thread(
        [raw, fd = std::move(err->read)]() mutable { raw->read_stream(1, std::move(fd)); });
    return ShellProcess(std::move(state));
}

ShellProcess::ShellProcess(ShellProcess&& other) noexcept = default;
ShellProcess& ShellProcess::operator=(ShellProcess&& other) noexcept = default;

ShellProcess::~ShellProcess() = default;

pid_t ShellProcess::pid() const {
    return m_state->pid;
}

std::optional<int> ShellProcess::wait_for_exit(milliseconds timeout) {
    if (!poll_until(timeout, [&] { return m_state->reap(WNOHANG); })) return std::nullopt;
    // Children that inherited the output pipes may hold them a little longer.
    std::unique_lock lock(m_state->mutex);
    // Waits up to 2 s for both streams to end, then returns the status whether or not they did.
    m_state->changed.wait_for(lock, milliseconds{2000},
                              [&] { return m_state->output_done[0] && m_state->output_done[1]; });
    return m_state->status;
}

bool ShellProcess::running() {
    // An exited child is reaped here as a side effect, so its status becomes available.
    return !m_state->reap(WNOHANG);
}

std::string ShellProcess::stdout_text() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->output[0];
}

std::string ShellProcess::stderr_text() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->output[1];
}

Result<void> ShellProcess::wait_for_stderr(std::string_view needle, milliseconds timeout) const {
    return m_state->wait_for_output(1, needle, timeout);
}

Result<void> ShellProcess::wait_for_stdout(std::string_view needle, milliseconds timeout) const {
    return m_state->wait_for_output(0, needle, timeout);
}

void ShellProcess::send_signal(int signal) const {
    // Once reaped, the pid may belong to another process, so no signal is sent.
    if (!m_state->status) ::kill(m_state->pid, signal);
}

void ShellProcess::signal_group(int signal) const {
    ::kill(-m_state->pid, signal);
}

void ShellProcess::close_stdin() {
    // Closing the parent's only write end gives the child end-of-file on stdin; with /dev/null
    // stdin, this changes nothing.
    m_state->stdin_write.reset();
}

} // namespace tavrin::e2e
