#include "platform/base/unique_fd.hpp"
#include "platform/process/child_process.hpp"
#include "platform/process/output_pump.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <latch>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::process {
namespace {

using platform::UniqueFd;

struct Pipe {
    UniqueFd read_end;
    UniqueFd write_end;
};

// Moves a descriptor above 0..2: the child's dup2 onto its standard streams must not overwrite
// an end that still has to be duplicated (possible when the shell runs with closed streams).
platform::Result<void> keep_off_standard_streams(UniqueFd& fd) {
    if (fd.get() > STDERR_FILENO) return {};
    const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) return platform::Error::from_errno(errno);
    fd.reset(moved);
    return {};
}

// Both ends close on exec from the start, so no other child (and not this one, beyond the
// ends it gets as its standard streams) ever inherits them.
platform::Result<Pipe> make_pipe() {
    std::array<int, 2> fds{};
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) return platform::Error::from_errno(errno);
    Pipe pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
    if (auto moved = keep_off_standard_streams(pipe.read_end); !moved) return moved.error();
    if (auto moved = keep_off_standard_streams(pipe.write_end); !moved) return moved.error();
    return pipe;
}

class SpawnFileActions {
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes{};
};

// The child starts with no blocked signals and SIGPIPE at its default, whatever this process
// has set for itself.
void with_default_signals(SpawnAttributes& attributes) {
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

// The process as the handle and the exit waiter share it. `reaped` is set under the mutex by
// the waiter once the pid is no longer ours; kill tests it under the same mutex, so it never
// signals a pid that may have been recycled.
struct ProcessState {
    explicit ProcessState(pid_t process_id) : pid(process_id) {}

    std::mutex mutex;
    const pid_t pid;
    bool reaped = false;
};

void read_lines(UniqueFd fd, OutputStream stream, async::Sender<ChildEvent> sender,
                std::shared_ptr<std::latch> readers_done) {
    const ReaderDone done(std::move(readers_done));
    OutputPump pump(stream, std::move(sender));
    std::array<std::uint8_t, 8192> buffer{};
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer.data(), buffer.size());
        if (count > 0) {
            pump.push(std::span(buffer.data(), static_cast<std::size_t>(count)));
        } else if (count == 0) {
            pump.finish();
            return;
        } else if (errno != EINTR) {
            pump.fail(platform::Error::from_errno(errno).message);
            return;
        }
    }
}

void wait_for_exit(std::shared_ptr<ProcessState> process, async::Sender<ChildEvent> sender,
                   std::shared_ptr<std::latch> readers_done) {
    // Wait without reaping first: the pid stays ours until the mutex below is held, so a kill
    // cannot slip in between the reaping and the `reaped` flag.
    int wait_error = 0;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(process->pid), &info, WEXITED | WNOWAIT) != 0) {
        if (errno != EINTR) {
            wait_error = errno;
            break;
        }
    }
    int status = 0;
    {
        std::lock_guard lock(process->mutex);
        while (wait_error == 0 && ::waitpid(process->pid, &status, 0) < 0) {
            if (errno != EINTR) wait_error = errno;
        }
        // Reaped here, or (on a failed wait) reaped elsewhere: either way no longer ours.
        process->reaped = true;
    }

    // Every line of both streams goes before the termination.
    readers_done->wait();
    if (wait_error != 0) {
        (void)sender.send(ChildError{
            platform::Error::from_errno("waiting for the child failed", wait_error).message});
        return;
    }
    Terminated terminated;
    if (WIFEXITED(status)) terminated.code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) terminated.signal = WTERMSIG(status);
    (void)sender.send(std::move(terminated));
}

} // namespace

struct ChildProcess::Impl {
    std::shared_ptr<ProcessState> process;
    UniqueFd stdin_write;
};

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) noexcept : m_impl(std::move(impl)) {}
ChildProcess::ChildProcess(ChildProcess&& other) noexcept = default;
ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept = default;
ChildProcess::~ChildProcess() = default;

platform::Result<void> ChildProcess::kill() && {
    const std::unique_ptr<Impl> impl = std::move(m_impl);
    if (!impl) return platform::Error{"the child process handle is empty"};
    std::lock_guard lock(impl->process->mutex);
    if (impl->process->reaped) return platform::Error::from_errno(ESRCH);
    if (::kill(impl->process->pid, SIGKILL) != 0) return platform::Error::from_errno(errno);
    return {};
}

int ChildProcess::pid() const {
    return m_impl ? static_cast<int>(m_impl->process->pid) : -1;
}

platform::Result<SpawnedChild> spawn(const Command& command) {
    auto input = make_pipe();
    if (!input) return input.error();
    auto output = make_pipe();
    if (!output) return output.error();
    auto errors = make_pipe();
    if (!errors) return errors.error();

    // The child gets exactly these three. dup2 clears close-on-exec on the copies; everything
    // above them is closed, since libraries in this process (and whoever started it) leave
    // descriptors open without close-on-exec.
    SpawnFileActions actions;
    ::posix_spawn_file_actions_adddup2(actions.get(), input->read_end.get(), STDIN_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), output->write_end.get(), STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(actions.get(), errors->write_end.get(), STDERR_FILENO);
    if (const int error =
            ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
        error != 0) {
        return platform::Error::from_errno(error);
    }

    SpawnAttributes attributes;
    with_default_signals(attributes);

    std::string program = command.program;
    std::array<char*, 2> argv{program.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn reports a failed exec (missing file, no permission) as its own result.
    if (const int error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                        argv.data(), environ);
        error != 0) {
        return platform::Error::from_errno(error);
    }
    input->read_end.reset();
    output->write_end.reset();
    errors->write_end.reset();

    auto process = std::make_shared<ProcessState>(pid);
    auto [sender, receiver] = async::make_channel<ChildEvent>(1);
    auto readers_done = std::make_shared<std::latch>(2);
    try {
        std::thread(read_lines, std::move(output->read_end), OutputStream::standard_output, sender,
                    readers_done)
            .detach();
        std::thread(read_lines, std::move(errors->read_end), OutputStream::standard_error, sender,
                    readers_done)
            .detach();
        std::thread(wait_for_exit, process, std::move(sender), std::move(readers_done)).detach();
    } catch (const std::system_error& error) {
        // Without its threads the child could not be awaited: stop it and reap it here.
        ::kill(pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return platform::Error{std::string("could not start the child's threads: ") + error.what()};
    }

    auto impl = std::make_unique<ChildProcess::Impl>(ChildProcess::Impl{
        .process = std::move(process), .stdin_write = std::move(input->write_end)});
    return SpawnedChild{.events = std::move(receiver), .child = ChildProcess(std::move(impl))};
}

platform::Result<void> start_detached(const std::filesystem::path& program) {
    SpawnFileActions actions;
    // Not every library opens its descriptors close-on-exec: only the standard streams pass.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    SpawnAttributes attributes;
    with_default_signals(attributes);
    std::string path = program;
    std::array<char*, 2> argv{path.data(), nullptr};
    pid_t pid = -1;
    if (const int error = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(),
                                        argv.data(), environ);
        error != 0)
        return platform::Error::from_errno("could not start " + path, error);
    return {};
}

} // namespace platform::process
