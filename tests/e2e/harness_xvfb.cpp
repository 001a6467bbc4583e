/*
 * Starts a headless X server as a child process, reads its display number from a pipe, and checks
 * that a client can connect before returning it. The returned object owns the process and its log
 * file, and ends both when it is stopped, assigned over or destroyed. shared_xvfb keeps a single
 * server for the whole test process behind a mutex. It also remembers a start failure, so later
 * callers get the same error without another attempt.
 */
#include "tests/e2e/harness.hpp"
#include "tests/e2e/harness_detail.hpp"

#include <X11/Xlib.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace tavrin::e2e {

using namespace detail;

// -----------------------------------------------------------------------------------------
// Xvfb

Result<Xvfb> Xvfb::start(const XvfbOptions& options) {
    // Xvfb gets the write end through -displayfd and prints its display number there, and the
    // parent reads that number from the read end.
    auto display_pipe = make_pipe();
    if (!display_pipe) return display_pipe.error();

    // Xvfb's own messages go to a file that failure reports quote.
    std::string log_template =
        (std::filesystem::temp_directory_path() / "tavrin-xvfb-XXXXXX.log").string();
    // The suffix length 4 keeps ".log" after the XXXXXX that mkostemps replaces, and O_CLOEXEC
    // keeps the descriptor out of unrelated children.
    UniqueFd log_fd(::mkostemps(log_template.data(), 4, O_CLOEXEC));
    if (log_fd.get() < 0) return Error::from_errno("cannot create the Xvfb log", errno);
    const std::filesystem::path log_path = log_template;
    UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    // The same descriptor is both the -displayfd argument and inherit_fd, so the number on the
    // command line names a descriptor the child holds.
    const int display_fd = display_pipe->write.get();
    auto pid = spawn(SpawnPlan{
        .program = "Xvfb",
        .argv = {"-displayfd", std::to_string(display_fd), "-screen", "0", options.screen,
                 "-nolisten", "tcp", "-noreset"},
        .env = current_environment(),
        .cwd = {},
        .stdin_fd = null_fd.get(),
        .stdout_fd = log_fd.get(),
        .stderr_fd = log_fd.get(),
        .inherit_fd = display_fd,
    });
    // No Xvfb object owns the log yet, so it must be removed by hand here.
    if (!pid) {
        std::filesystem::remove(log_path);
        return pid.error();
    }
    // From here on, every early return destroys server, which stops Xvfb and deletes the log; each
    // error message reads the log before that happens.
    Xvfb server(*pid, {}, log_path);
    // Closing the parent's copy of the write end lets the read end see end of file (n == 0) when
    // Xvfb exits, instead of waiting out the timeout.
    display_pipe->write.reset();

    // Xvfb writes the display number once it accepts connections.
    std::string number;
    const auto deadline = Clock::now() + options.start_timeout;
    // The number can arrive in pieces, for example "9" and then "9\n", which gives "99"; reading
    // stops at the newline.
    while (number.empty() || number.back() != '\n') {
        // The remaining time is recomputed on each pass, so all reads together stay within
        // start_timeout.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd entry{.fd = display_pipe->read.get(), .events = POLLIN, .revents = 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) == 0)
            return Error{"Xvfb reported no display within " + ms_text(options.start_timeout) +
                         "; its output: " + tail(read_text_file(log_path))};
        char buffer[32];
        const ssize_t n = ::read(display_pipe->read.get(), buffer, sizeof buffer);
        // EINTR is retried; zero or any other error means Xvfb's end is closed.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            return Error{"Xvfb exited before reporting a display; its output: " +
                         tail(read_text_file(log_path))};
        number.append(buffer, static_cast<std::size_t>(n));
    }
    // Drops the newline, so "99\n" becomes ":99".
    number.pop_back();
    server.m_display = ":" + number;

    install_x_error_handler();
    Display* probe = nullptr;
    // XOpenDisplay is retried until it succeeds or start_timeout runs out; the probe connection is
    // only a check and is closed at once.
    const bool opened = poll_until(options.start_timeout, [&] {
        probe = XOpenDisplay(server.m_display.c_str());
        return probe != nullptr;
    });
    if (!opened) return Error{"cannot connect to Xvfb on " + server.m_display};
    XCloseDisplay(probe);
    return server;
}

// The moved-from object gets pid -1 and an empty path, so its destructor neither stops the process
// nor deletes the log it no longer owns.
Xvfb::Xvfb(Xvfb&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_display(std::move(other.m_display)),
      m_log_path(std::move(other.m_log_path)) {
    other.m_log_path.clear();
}

Xvfb& Xvfb::operator=(Xvfb&& other) noexcept {
    if (this != &other) {
        // The server held here is stopped first, so its process and log are not leaked when
        // other's are taken over.
        stop();
        m_pid = std::exchange(other.m_pid, -1);
        m_display = std::move(other.m_display);
        m_log_path = std::move(other.m_log_path);
        other.m_log_path.clear();
    }
    return *this;
}

Xvfb::~Xvfb() {
    stop();
}

void Xvfb::stop() {
    // Setting the pid to -1 and clearing the path make a second stop, for example from the
    // destructor after an explicit stop, do nothing.
    if (m_pid > 0) stop_process(m_pid, milliseconds{3000});
    m_pid = -1;
    if (!m_log_path.empty()) {
        std::error_code ignored;
        // The error_code overload keeps a missing file from throwing inside the destructor.
        std::filesystem::remove(m_log_path, ignored);
        m_log_path.clear();
    }
}

// The statics live until the program exits, so the pointer handed out stays valid; the lock makes
// concurrent first calls start only one server.
Result<const Xvfb*> shared_xvfb() {
    static std::mutex mutex;
    static std::optional<Xvfb> server;
    static std::optional<Error> failure;
    const std::lock_guard lock(mutex);
    if (server) return &*server;
    // A cached failure is returned as is, with no retry.
    if (failure) return *failure;
    auto started = Xvfb::start();
    if (!started) {
        failure = started.error();
        return *failure;
    }
    server.emplace(std::move(started).value());
    return &*server;
}

} // namespace tavrin::e2e
