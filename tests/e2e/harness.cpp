/*
 * Runs end-to-end tests of a built shell program under a private virtual X server. It starts Xvfb
 * and reads back its display number, copies the shell and fixture server into a throwaway install
 * folder, and launches the shell in its own process group while two reader threads collect stdout
 * and stderr. One fork/exec helper prepares every argument before fork and reports exec failures
 * back through a close-on-exec pipe. The fixture server's JSON-lines log is re-parsed on each
 * query, loopback TCP and HTTP probes check ports, and an Xlib client lists top-level windows,
 * reads their properties, sends WM_DELETE_WINDOW and captures pixels or PNG screenshots. Many
 * waits poll every 20 ms up to a caller's timeout and return errors that quote the relevant
 * output.
 */
#include "tests/e2e/harness.hpp"
#include "platform/base/unique_fd.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <zlib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#if __has_include(<linux/close_range.h>)
#include <linux/close_range.h>
#endif

// The process environment as NAME=VALUE strings, copied by current_environment so children can
// inherit or filter it.
extern char** environ;

namespace tavrin::e2e {

namespace {

using platform::Error;
using platform::Result;
using Clock = std::chrono::steady_clock;

// Sleep between checks in poll_until; it also bounds how late a passed deadline is noticed, so a
// 100 ms wait can take about 120 ms.
constexpr milliseconds poll_interval{20};

// Builds messages such as "pipe: Too many open files"; the number defaults to errno at the call,
// so it must be called before anything else can overwrite errno.
[[nodiscard]] Error errno_error(std::string_view what, int error_number = errno) {
    return Error{std::string(what) + ": " + std::strerror(error_number)};
}

using platform::UniqueFd;

// Both ends close on destruction; make_pipe creates them close-on-exec, so a spawned child keeps
// one only through dup2 or SpawnPlan::inherit_fd.
struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

[[nodiscard]] Result<Pipe> make_pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errno_error("pipe");
    return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Keeps the last `limit` characters for error messages and prefixes "..." when it cuts; a
// 5000-character log with the default gives "..." plus its final 4000 characters.
[[nodiscard]] std::string tail(std::string_view text, std::size_t limit = 4000) {
    if (text.size() <= limit) return std::string(text);
    return "..." + std::string(text.substr(text.size() - limit));
}

// A missing or unreadable file yields an empty string rather than an error; pid_alive then finds
// no state letter and reports the process as gone.
[[nodiscard]] std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

[[nodiscard]] std::string ms_text(milliseconds duration) {
    return std::to_string(duration.count()) + " ms";
}

// Polls `ready` until it holds or `timeout` passes; true when it held.
template <class Ready> [[nodiscard]] bool poll_until(milliseconds timeout, Ready&& ready) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        // Checked before the deadline test, so even a zero timeout evaluates `ready` once.
        if (ready()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

// Does the PATH search by hand because execve does not search PATH. A name with a directory part
// is used as given; otherwise each entry is tried in order and the first executable wins, e.g.
// PATH "/a:/b" with "Xvfb" tries /a/Xvfb then /b/Xvfb. An empty entry yields the bare name, which
// resolves against the current directory. This runs before fork, as the child may not allocate.
[[nodiscard]] std::optional<std::filesystem::path> find_program(const std::filesystem::path& name) {
    if (name.has_parent_path()) return name;
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

// Maps a wait status to a shell-style code: a normal exit gives its exit status, death by signal
// gives 128 plus the signal (SIGKILL, 9, gives 137), and anything else gives -1.
[[nodiscard]] int decode_wait_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Everything the forked child needs, prepared before fork(): after it only async-signal-safe
// calls are allowed, since the test process has other threads.
struct SpawnPlan {
    std::filesystem::path program{};
    std::vector<std::string> argv{};
    std::vector<std::string> env{};
    std::filesystem::path cwd{};
    // These are dup2'd onto descriptors 0, 1 and 2 in the child; any failing dup2 aborts the spawn
    // with an error.
    int stdin_fd = -1;
    int stdout_fd = -1;
    int stderr_fd = -1;
    int inherit_fd = -1; // kept open across exec (Xvfb's -displayfd)
    // When set, the child calls setpgid(0, 0) and leads a new group whose id is its pid, so
    // kill(-pid) reaches it and its descendants.
    bool own_process_group = false;
};

// Returns the pid only after exec has succeeded. The child writes errno into a close-on-exec pipe
// on any failure. The parent's read therefore returns 0 bytes when exec replaced the image and
// closed the pipe, or the error number when it did not.
[[nodiscard]] Result<pid_t> spawn(const SpawnPlan& plan) {
    const auto program = find_program(plan.program);
    if (!program) return Error{"cannot find " + plan.program.string() + " on PATH"};

    // argv and envp are built from the plan's strings before fork, since allocating in the child
    // is not async-signal-safe; argv[0] is the resolved program path.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program->c_str()));
    for (const auto& arg : plan.argv)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const auto& entry : plan.env)
        envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    auto exec_report = make_pipe();
    if (!exec_report) return exec_report.error();
    // Recorded before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG
    // took effect.
    const pid_t parent = ::getpid();

    const pid_t pid = ::fork();
    if (pid < 0) return errno_error("fork");
    if (pid == 0) {
        // Sends the errno to the parent, then exits with 127, the usual code for a command that
        // could not be run.
        const auto fail = [&](int error_number) {
            (void)!::write(exec_report->write.get(), &error_number, sizeof error_number);
            ::_exit(127);
        };
        if (plan.own_process_group) ::setpgid(0, 0);
        // Dies with the test process even if that one is killed without cleaning up.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal will never arrive, and
        // getppid no longer returns the recorded pid, so the child quits at once.
        if (::getppid() != parent) ::_exit(127);
        if (::dup2(plan.stdin_fd, STDIN_FILENO) < 0 || ::dup2(plan.stdout_fd, STDOUT_FILENO) < 0 ||
            ::dup2(plan.stderr_fd, STDERR_FILENO) < 0)
            fail(errno);
#ifdef CLOSE_RANGE_CLOEXEC
        ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
        // Runs after close_range so this one descriptor, which close_range marked close-on-exec
        // with the others from 3 up, survives execve.
        if (plan.inherit_fd >= 0) ::fcntl(plan.inherit_fd, F_SETFD, 0);
        // A chdir failure is reported through the pipe like an exec failure, with the same exit
        // code 127.
        if (!plan.cwd.empty() && ::chdir(plan.cwd.c_str()) != 0) fail(errno);
        ::execve(program->c_str(), argv.data(), envp.data());
        // Reached only when execve returned, which means it failed.
        fail(errno);
    }

    // The parent closes its copy of the write end first; otherwise its own copy would keep the
    // pipe open and the read below would never see end-of-file after a successful exec.
    exec_report->write.reset();
    int error_number = 0;
    ssize_t n = 0;
    do {
        n = ::read(exec_report->read.get(), &error_number, sizeof error_number);
    } while (n < 0 && errno == EINTR);
    // A full errno-sized read means the child failed and has exited with 127, so it is reaped here
    // to leave no zombie. Any shorter read, including 0 at end-of-file, counts as success.
    if (n == static_cast<ssize_t>(sizeof error_number)) {
        int ignored = 0;
        ::waitpid(pid, &ignored, 0);
        return errno_error("cannot start " + program->string(), error_number);
    }
    return pid;
}

[[nodiscard]] std::vector<std::string> current_environment() {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry)
        env.emplace_back(*entry);
    return env;
}

// Sends SIGTERM, polls waitpid with WNOHANG for up to `grace`, then sends SIGKILL and waits
// without limit. Any nonzero waitpid result ends the polling, including -1 for a pid that is not
// this process's child.
void stop_process(pid_t pid, milliseconds grace) {
    ::kill(pid, SIGTERM);
    int status = 0;
    const bool gone = poll_until(grace, [&] { return ::waitpid(pid, &status, WNOHANG) != 0; });
    if (!gone) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

// --- X11 plumbing ------------------------------------------------------------------------

std::atomic<int> last_x_error{0};

// Windows come and go while we inspect them; Xlib's default handler would exit the test.
int record_x_error(Display*, XErrorEvent* event) {
    // Atomic because the handler runs on whichever thread called Xlib; close_window clears it,
    // syncs, then reads it.
    last_x_error = event->error_code;
    return 0;
}

void install_x_error_handler() {
    static std::once_flag once;
    // XSetErrorHandler is process-wide; call_once installs it a single time even if Xvfb::start
    // and XDisplay::open run on several threads.
    std::call_once(once, [] { XSetErrorHandler(record_x_error); });
}

// Frees memory that Xlib allocated; wrapped in unique_ptr so every return path releases it.
struct XFreeDeleter {
    void operator()(void* data) const {
        if (data != nullptr) XFree(data);
    }
};

struct XImageDeleter {
    void operator()(XImage* image) const {
        if (image != nullptr) XDestroyImage(image);
    }
};
using ImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// One window property as fetched; only format 8 and format 32 contents are kept, so a format 16
// value comes back with both containers empty.
struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes{};                // format 8
    std::vector<unsigned long> longs{}; // format 32 (Xlib hands them out as C longs)
};

// Requests up to 2^20 32-bit units from offset 0 and does not delete the property; anything beyond
// that stays unread because `remaining` is ignored. A failed request or an absent property (type
// None) gives nullopt.
[[nodiscard]] std::optional<Property> read_property(Display* display, Window window, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int status =
        XGetWindowProperty(display, window, name, 0, 1L << 20, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &raw);
    // Taken into ownership before any check, so the buffer is freed on the failure path too.
    const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (status != Success || type == None) return std::nullopt;
    Property property{.type = type, .format = format};
    if (format == 8) {
        property.bytes.assign(reinterpret_cast<const char*>(data.get()), count);
    } else if (format == 32) {
        property.longs.resize(count);
        // For format 32, Xlib returns one C long per item, so count * sizeof(long) bytes are
        // copied even on 64-bit systems, where each long carries only 32 bits of data.
        std::memcpy(property.longs.data(), data.get(), count * sizeof(long));
    }
    return property;
}

// A missing property and an empty one both give an empty string; trailing NULs are removed.
[[nodiscard]] std::string read_string(Display* display, Window window, Atom name) {
    auto property = read_property(display, window, name);
    if (!property) return {};
    std::string text = std::move(property->bytes);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// Scales a masked field to 0..255 with rounding. For the 5-bit mask 0xF800 (shift 11, max 31), a
// field of 16 gives (16*255+15)/31 = 132. A zero mask gives 0.
[[nodiscard]] std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// Uses the image's own colour masks; with 8-bit masks such as 0xff0000, 0x00ff00 and 0x0000ff,
// channel returns each byte unchanged, since (v*255+127)/255 equals v.
[[nodiscard]] Rgb pixel_colour(XImage* image, int x, int y) {
    const unsigned long pixel = XGetPixel(image, x, y);
    return Rgb{channel(pixel, image->red_mask), channel(pixel, image->green_mask),
               channel(pixel, image->blue_mask)};
}

// Big-endian, as PNG requires: 0x0000012c becomes the bytes 00 00 01 2c.
void append_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// A chunk is length, type, data, then CRC. The CRC covers type and data but not the length, so
// `start` is taken after the length is written.
void append_png_chunk(std::string& png, std::string_view type, std::string_view data) {
    append_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png += type;
    png += data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + start),
                           static_cast<uInt>(png.size() - start));
    append_be32(png, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGB PNG: no filtering, one zlib stream. Enough for looking at a failed test.
[[nodiscard]] Result<void> write_png(const std::filesystem::path& path, unsigned width,
                                     unsigned height, const std::string& rgb) {
    std::string raw;
    // Each scanline gets a leading filter byte 0 followed by width*3 bytes, so a 2x1 image needs 7
    // raw bytes; `rgb` holds rows of width*3 bytes, top row first.
    raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (unsigned row = 0; row < height; ++row) {
        raw += '\0';
        raw.append(rgb, static_cast<std::size_t>(row) * width * 3,
                   static_cast<std::size_t>(width) * 3);
    }
    // compressBound gives a worst-case size, so a single compress2 call suffices; compress2 then
    // updates compressed_size to the actual length.
    uLongf compressed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(compressed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_SPEED) != Z_OK)
        return Error{"cannot compress the screenshot"};
    compressed.resize(compressed_size);

    std::string header;
    append_be32(header, width);
    append_be32(header, height);
    header +=
        std::string{8, 2, 0, 0, 0}; // 8 bits per channel, RGB, deflate, no filter, no interlace
    // The fixed eight-byte PNG signature that every PNG file starts with.
    std::string png = "\x89PNG\r\n\x1a\n";
    append_png_chunk(png, "IHDR", header);
    append_png_chunk(png, "IDAT", compressed);
    // IEND carries no data, only its length, type and CRC.
    append_png_chunk(png, "IEND", {});

    // trunc replaces any earlier file at `path`; the stream state checked after the write catches
    // open and write failures alike.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out) return Error{"cannot write " + path.string()};
    return {};
}

[[nodiscard]] std::string hex_window(unsigned long window) {
    std::ostringstream out;
    out << "0x" << std::hex << window;
    return out.str();
}

// Turns pairs of hex digits into bytes, e.g. "4f4b" into "OK"; a trailing odd digit is dropped by
// the loop bound.
[[nodiscard]] std::string decode_hex(std::string_view hex) {
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

} // namespace

// -----------------------------------------------------------------------------------------
// General helpers

std::int64_t monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The monotonic clock ignores wall-clock changes; 12 s and 345678901 ns give 12345 ms.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

std::filesystem::path built_shell_path() {
    // The path comes from a macro defined at build time, so the harness tests the binary the build
    // produced.
    return TAVRIN_E2E_SHELL_PATH;
}

std::filesystem::path built_fixture_path() {
    return TAVRIN_E2E_FIXTURE_PATH;
}

bool pid_alive(pid_t pid) {
    if (pid <= 0) return false;
    // kill(pid, 0) also succeeds for zombies, which an orphan stays when nothing reaps it.
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    // The command name in parentheses may itself contain spaces or ')', so the state letter is
    // taken two characters after the last ')': "123 (a b) S ..." gives 'S'.
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
    const char state = stat[paren + 2];
    // Zombie and dead states count as gone; an empty or malformed stat text has already returned
    // false above.
    return state != 'Z' && state != 'X' && state != 'x';
}

Result<void> wait_for_pid_gone(pid_t pid, milliseconds timeout) {
    if (poll_until(timeout, [&] { return !pid_alive(pid); })) return {};
    return Error{"process " + std::to_string(pid) + " still alive after " + ms_text(timeout)};
}

PidGuard::~PidGuard() {
    // Only a live, non-zombie process is killed; nothing is reaped here, so if the pid is this
    // process's child it stays a zombie until someone waits for it.
    if (pid_alive(m_pid)) ::kill(m_pid, SIGKILL);
}

// -----------------------------------------------------------------------------------------
// Xvfb

Result<Xvfb> Xvfb::start(const XvfbOptions& options) {
    // The write end goes to Xvfb through -displayfd, letting the server pick a free display number
    // instead of the harness guessing one.
    auto display_pipe = make_pipe();
    if (!display_pipe) return display_pipe.error();

    // Xvfb's own messages go to a file that failure reports quote.
    std::string log_template =
        (std::filesystem::temp_directory_path() / "tavrin-xvfb-XXXXXX.log").string();
    // mkostemps replaces XXXXXX with a unique suffix while keeping the four-character ".log"
    // suffix, creates the file, and writes the real name back into log_template.
    UniqueFd log_fd(::mkostemps(log_template.data(), 4, O_CLOEXEC));
    if (log_fd.get() < 0) return errno_error("cannot create the Xvfb log");
    const std::filesystem::path log_path = log_template;
    UniqueFd null_fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));

    const int display_fd = display_pipe->write.get();
    // -noreset keeps the server alive when its last client disconnects, and -nolisten tcp
    // restricts it to local connections.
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
    // No object owns the log file yet, so it is removed here; once `server` exists, its stop()
    // does this instead.
    if (!pid) {
        std::filesystem::remove(log_path);
        return pid.error();
    }
    // Built before the wait, so every early return below stops Xvfb and deletes its log through
    // the destructor.
    Xvfb server(*pid, {}, log_path);
    // Closing the harness's copy means that if Xvfb exits, the read below sees end-of-file instead
    // of blocking until the timeout.
    display_pipe->write.reset();

    // Xvfb writes the display number once it accepts connections.
    std::string number;
    const auto deadline = Clock::now() + options.start_timeout;
    // The number can arrive in pieces, so reading continues until a newline; "1" followed by "2\n"
    // gives display ":12".
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
        pollfd entry{.fd = display_pipe->read.get(), .events = POLLIN, .revents = 0};
        // The remaining time is recomputed on each pass, so partial reads cannot stretch the
        // overall deadline; a poll error other than a timeout falls through to the read.
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) == 0)
            return Error{"Xvfb reported no display within " + ms_text(options.start_timeout) +
                         "; its output: " + tail(read_text_file(log_path))};
        char buffer[32];
        const ssize_t n = ::read(display_pipe->read.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // End-of-file or a read error means every writer closed the pipe, which here means Xvfb
        // went away.
        if (n <= 0)
            return Error{"Xvfb exited before reporting a display; its output: " +
                         tail(read_text_file(log_path))};
        number.append(buffer, static_cast<std::size_t>(n));
    }
    number.pop_back();
    server.m_display = ":" + number;

    install_x_error_handler();
    Display* probe = nullptr;
    // Even after the number arrives, connecting is retried within a second start_timeout before
    // the server counts as usable; the probe connection is closed at once.
    const bool opened = poll_until(options.start_timeout, [&] {
        probe = XOpenDisplay(server.m_display.c_str());
        return probe != nullptr;
    });
    if (!opened) return Error{"cannot connect to Xvfb on " + server.m_display};
    XCloseDisplay(probe);
    return server;
}

// The source's pid becomes -1 and its log path is cleared, so its destructor neither stops the
// server nor deletes the log; the clear matters because a moved-from path is not guaranteed to be
// empty.
Xvfb::Xvfb(Xvfb&& other) noexcept
    : m_pid(std::exchange(other.m_pid, -1)), m_display(std::move(other.m_display)),
      m_log_path(std::move(other.m_log_path)) {
    other.m_log_path.clear();
}

Xvfb& Xvfb::operator=(Xvfb&& other) noexcept {
    if (this != &other) {
        // This object's own server and log are torn down before it takes over the other's.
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
    // Xvfb gets 3 s after SIGTERM before SIGKILL. Calling stop again does nothing, because the pid
    // and path have been reset.
    if (m_pid > 0) stop_process(m_pid, milliseconds{3000});
    m_pid = -1;
    if (!m_log_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove(m_log_path, ignored);
        m_log_path.clear();
    }
}

// One server per test process, started on first call under a mutex. A start failure is remembered
// and returned to every later caller without a retry. The returned pointer stays valid until
// static destruction, when the optional's destructor stops the server.
Result<const Xvfb*> shared_xvfb() {
    static std::mutex mutex;
    static std::optional<Xvfb> server;
    static std::optional<Error> failure;
    const std::lock_guard lock(mutex);
    if (server) return &*server;
    if (failure) return *failure;
    auto started = Xvfb::start();
    if (!started) {
        failure = started.error();
        return *failure;
    }
    server.emplace(std::move(started).value());
    return &*server;
}

// -----------------------------------------------------------------------------------------
// InstallDir

Result<InstallDir> InstallDir::create(const InstallOptions& options) {
    namespace fs = std::filesystem;
    // Both binaries are checked before any temporary folder is made, so a missing build fails
    // without leaving files behind.
    for (const auto& [what, path] :
         {std::pair{"shell", options.shell}, std::pair{"fixture server", options.server}}) {
        if (!fs::is_regular_file(path))
            return Error{std::string("the ") + what + " binary " + path.string() +
                         " does not exist; build it first"};
    }
    std::string root_template = (fs::temp_directory_path() / "tavrin-e2e-XXXXXX").string();
    // mkdtemp creates a uniquely named directory with mode 0700 and writes its name back into the
    // template.
    if (::mkdtemp(root_template.data()) == nullptr)
        return errno_error("cannot create a temporary folder");
    // From here on `dir` owns the folder, so every error return below deletes it through the
    // destructor.
    InstallDir dir{fs::path(root_template)};

    std::error_code error;
    const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    // Each step runs only while `error` is still clear, so the message reported is that of the
    // first failure.
    fs::copy_file(options.shell, dir.shell_path(), error);
    if (!error) fs::permissions(dir.shell_path(), executable, error);
    if (error) return Error{"cannot copy the shell: " + error.message()};
    // The bridge's web-process extension sits in a folder beside the shell.
    if (const fs::path extensions = options.shell.parent_path() / "webext";
        fs::is_directory(extensions)) {
        fs::copy(extensions, dir.root() / "webext", fs::copy_options::recursive, error);
        if (error) return Error{"cannot copy the web-process extension: " + error.message()};
    }

    // ServerFile::missing leaves no server folder; any other value copies the binary, with mode
    // 0755 for executable and 0644 otherwise.
    if (options.server_file != ServerFile::missing) {
        fs::create_directory(dir.root() / "server", error);
        if (!error) fs::copy_file(options.server, dir.server_path(), error);
        if (!error)
            fs::permissions(dir.server_path(),
                            options.server_file == ServerFile::executable
                                ? executable
                                : fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read,
                            error);
        if (error) return Error{"cannot copy the fixture server: " + error.message()};
    }
    return dir;
}

InstallDir::InstallDir(InstallDir&& other) noexcept : m_root(std::move(other.m_root)) {
    // Cleared so the moved-from object's destructor does not delete the tree now owned here; a
    // moved-from path is not guaranteed to be empty.
    other.m_root.clear();
}

InstallDir& InstallDir::operator=(InstallDir&& other) noexcept {
    if (this != &other) {
        std::error_code ignored;
        // This object's own tree is deleted before it takes over the other's.
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
        m_root = std::move(other.m_root);
        other.m_root.clear();
    }
    return *this;
}

InstallDir::~InstallDir() {
    std::error_code ignored;
    // Removes the whole temporary tree; errors are ignored so destruction never throws.
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
}

// -----------------------------------------------------------------------------------------
// ShellProcess

std::vector<std::pair<std::string, std::string>> display_env(const Xvfb& xvfb) {
    // Environment entries that point a child at this server's display and select the X11 backend,
    // along with switches for rendering and accessibility that the shell's libraries read from the
    // environment.
    return {
        {"DISPLAY", xvfb.display()},
        {"GDK_BACKEND", "x11"},
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        {"NO_AT_BRIDGE", "1"},
    };
}

// Kept on the heap so the reader threads can hold a stable raw pointer while ShellProcess moves.
// The mutex guards output, output_done and the setting of status, and `changed` is notified
// whenever any of them changes.
struct ShellProcess::State {
    pid_t pid = -1;
    std::optional<int> status;
    UniqueFd stdin_write;
    // A byte written to wake_write makes wake_read readable, which stops both reader threads even
    // while descendants still hold the child's output pipes open.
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
        // A negative pid targets the process group that the spawn created with own_process_group;
        // reap(0) then blocks until the leader exits, so no zombie remains.
        if (pid > 0) {
            ::kill(-pid, SIGKILL);
            reap(0);
        }
        // The wake byte is written after the kill so readers blocked on pipes held by survivors
        // still return; the threads are joined before the members they use are destroyed.
        const char wake = 1;
        (void)!::write(wake_write.get(), &wake, 1);
        for (auto& reader : readers)
            if (reader.joinable()) reader.join();
    }

    // Runs on its own thread and owns fd. Each chunk is appended under the lock and waiters are
    // notified; end-of-file, a read error, a poll failure or a wake ends the loop and marks the
    // stream done.
    void read_stream(int index, UniqueFd fd) {
        std::array<char, 65536> buffer{};
        for (;;) {
            pollfd entries[2] = {{.fd = fd.get(), .events = POLLIN, .revents = 0},
                                 {.fd = wake_read.get(), .events = POLLIN, .revents = 0}};
            // poll waits without a time limit; only the wake pipe or the stream itself ends the
            // wait.
            if (::poll(entries, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            // The wake takes priority: once the destructor has signalled, the reader stops even if
            // data is still pending.
            if (entries[1].revents != 0) break;
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            const std::lock_guard lock(mutex);
            output[index].append(buffer.data(), static_cast<std::size_t>(n));
            changed.notify_all();
        }
        const std::lock_guard lock(mutex);
        output_done[index] = true;
        changed.notify_all();
    }

    // Reaps the child once and caches its decoded status. With WNOHANG it returns false while the
    // child runs. Later calls answer from the cache, because a second waitpid on a reaped pid
    // would fail.
    bool reap(int flags) {
        if (status) return true;
        int raw = 0;
        pid_t result = 0;
        do {
            result = ::waitpid(pid, &raw, flags);
        } while (result < 0 && errno == EINTR);
        // A result of 0 (still running) or -1 both leave status unset.
        if (result != pid) return false;
        const std::lock_guard lock(mutex);
        status = decode_wait_status(raw);
        changed.notify_all();
        return true;
    }

    // Waits on the condition variable rather than polling. The predicate also fires when the
    // stream ends, so the needle is searched again afterwards to tell a match from an ended
    // stream.
    Result<void> wait_for_output(int index, std::string_view needle, milliseconds timeout) {
        std::unique_lock lock(mutex);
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

// Copies the harness environment but drops every variable named in env_remove or overridden in
// options.env, then appends the overrides. Each name therefore appears once unless the overrides
// repeat it.
Result<ShellProcess> ShellProcess::start(const ProcessOptions& options) {
    std::vector<std::string> env;
    for (auto& entry : current_environment()) {
        // The key is the text before '='; an entry without '=' is its own key.
        const std::string key = entry.substr(0, entry.find('='));
        const auto overridden = [&](std::string_view name) { return name == key; };
        if (std::ranges::any_of(options.env_remove, overridden) ||
            std::ranges::any_of(options.env, [&](const auto& pair) { return pair.first == key; }))
            continue;
        env.push_back(std::move(entry));
    }
    for (const auto& [key, value] : options.env)
        env.push_back(key + "=" + value);

    // The parent's write ends close when out and err go out of scope at return, so the readers see
    // end-of-file once the child and every descendant holding the pipes have closed them.
    auto out = make_pipe();
    auto err = make_pipe();
    auto wake = make_pipe();
    if (!out) return out.error();
    if (!err) return err.error();
    if (!wake) return wake.error();
    UniqueFd stdin_read;
    UniqueFd stdin_write;
    // With StdinMode::pipe the test keeps the write end and can feed input or close it to send
    // end-of-file; otherwise the child reads /dev/null.
    if (options.stdin_mode == StdinMode::pipe) {
        auto in = make_pipe();
        if (!in) return in.error();
        stdin_read = std::move(in->read);
        stdin_write = std::move(in->write);
    } else {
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
    // On failure the pipes close with their owners and no reader thread has been started.
    if (!pid) return pid.error();

    auto state = std::make_unique<State>();
    state->pid = *pid;
    state->stdin_write = std::move(stdin_write);
    state->wake_read = std::move(wake->read);
    state->wake_write = std::move(wake->write);
    // The raw pointer stays valid for the threads because State lives on the heap and its
    // destructor joins them before it is freed.
    State* raw = state.get();
    raw->readers[0] = std::thread(
        [raw, fd = std::move(out->read)]() mutable { raw->read_stream(0, std::move(fd)); });
    raw->readers[1] = std::thread(
        [raw, fd = std::move(err->read)]() mutable { raw->read_stream(1, std::move(fd)); });
    return ShellProcess(std::move(state));
}

// Moving transfers the unique_ptr, so a moved-from ShellProcess holds null and may only be
// assigned to or destroyed.
ShellProcess::ShellProcess(ShellProcess&& other) noexcept = default;
ShellProcess& ShellProcess::operator=(ShellProcess&& other) noexcept = default;

ShellProcess::~ShellProcess() = default;

pid_t ShellProcess::pid() const {
    return m_state->pid;
}

// Returns nullopt if the child still runs at the timeout, and does not kill it. After an exit it
// waits up to 2 s more for both streams to end, so the captured text is complete, but returns the
// status either way.
std::optional<int> ShellProcess::wait_for_exit(milliseconds timeout) {
    if (!poll_until(timeout, [&] { return m_state->reap(WNOHANG); })) return std::nullopt;
    // Children that inherited the output pipes may hold them a little longer.
    std::unique_lock lock(m_state->mutex);
    m_state->changed.wait_for(lock, milliseconds{2000},
                              [&] { return m_state->output_done[0] && m_state->output_done[1]; });
    return m_state->status;
}

bool ShellProcess::running() {
    // Reaps as a side effect, so once the child has exited its status is cached for wait_for_exit
    // and send_signal.
    return !m_state->reap(WNOHANG);
}

std::string ShellProcess::stdout_text() const {
    const std::lock_guard lock(m_state->mutex);
    // Returns a copy taken under the lock, since a reader thread may be appending at the same
    // time.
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
    // Skipped once the status is known, so a reaped child's pid, which may be reused, is never
    // signalled; before reaping, the zombie still holds the pid.
    if (!m_state->status) ::kill(m_state->pid, signal);
}

void ShellProcess::signal_group(int signal) const {
    ::kill(-m_state->pid, signal);
}

void ShellProcess::close_stdin() {
    // Closing the only write end gives the child end-of-file on stdin; with /dev/null as stdin
    // this does nothing.
    m_state->stdin_write.reset();
}

// -----------------------------------------------------------------------------------------
// FixtureLog

std::pair<std::string, std::string> FixtureLog::env() const {
    // Environment pair that carries this log's path to a child process.
    return {"TAVRIN_FIXTURE_LOG", m_path.string()};
}

// Re-reads the whole file on every call. Each newline-terminated line is parsed as JSON without
// exceptions, and lines that fail to parse are dropped. A final line without its newline is
// skipped, so a record still being written is never parsed half-done.
std::vector<LogRecord> FixtureLog::records() const {
    const std::string text = read_text_file(m_path);
    std::vector<LogRecord> records;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos;
         start = end + 1, end = text.find('\n', start)) {
        auto record = LogRecord::parse(text.substr(start, end - start), nullptr, false);
        if (!record.is_discarded()) records.push_back(std::move(record));
    }
    return records;
}

std::vector<LogRecord> FixtureLog::events(std::string_view event) const {
    std::vector<LogRecord> matching;
    for (auto& record : records())
        if (record.value("event", std::string()) == event) matching.push_back(std::move(record));
    return matching;
}

// Re-parses the log every 20 ms and returns the first record in file order that satisfies the
// predicate; on timeout the error names `what` and lists every record through summary().
Result<LogRecord> FixtureLog::wait_for(const RecordPredicate& predicate, milliseconds timeout,
                                       std::string_view what) const {
    std::optional<LogRecord> found;
    const bool ok = poll_until(timeout, [&] {
        for (auto& record : records()) {
            if (predicate(record)) {
                found = std::move(record);
                return true;
            }
        }
        return false;
    });
    if (ok) return std::move(*found);
    return Error{"timed out after " + ms_text(timeout) + " waiting for " + std::string(what) +
                 " in the fixture log " + m_path.string() + "; it holds:\n" + summary()};
}

Result<LogRecord> FixtureLog::wait_for_event(std::string_view event, milliseconds timeout) const {
    return wait_for(
        [&](const LogRecord& record) { return record.value("event", std::string()) == event; },
        timeout, "a \"" + std::string(event) + "\" record");
}

std::optional<LogRecord> FixtureLog::start_record() const {
    auto starts = events("start");
    if (starts.empty()) return std::nullopt;
    // When the log holds several start records, the first in file order is used.
    return std::move(starts.front());
}

std::optional<pid_t> FixtureLog::server_pid() const {
    const auto start = start_record();
    if (!start || !start->contains("pid")) return std::nullopt;
    return start->at("pid").get<pid_t>();
}

// Rebuilds per-connection state in file order. A connection_open record creates an entry keyed by
// id and pid, and later data, request and connection_close records with the same pair update it.
// Records for a pair that was never opened are ignored, and a missing field reads as 0 or empty.
std::vector<FixtureConnection> FixtureLog::connections() const {
    std::vector<FixtureConnection> connections;
    const auto find = [&](const LogRecord& record) -> FixtureConnection* {
        // The id counts only together with the pid, so equal ids from different processes stay
        // apart; if a pair was opened twice, the first entry takes the updates.
        const auto id = record.value("id", std::uint64_t{0});
        const auto pid = record.value("pid", pid_t{0});
        for (auto& connection : connections)
            if (connection.id == id && connection.pid == pid) return &connection;
        return nullptr;
    };
    for (const auto& record : records()) {
        const std::string event = record.value("event", std::string());
        if (event == "connection_open") {
            connections.push_back(FixtureConnection{.id = record.value("id", std::uint64_t{0}),
                                                    .pid = record.value("pid", pid_t{0}),
                                                    .opened_ms = record.value("t_ms", 0L)});
        } else if (FixtureConnection* connection = find(record)) {
            if (event == "data") {
                // Data records carry hex text; each is decoded and appended, so `bytes` holds the
                // stream in logged order.
                connection->bytes += decode_hex(record.value("hex", std::string()));
            } else if (event == "request") {
                connection->requests.push_back(record);
            } else if (event == "connection_close") {
                connection->closed_ms = record.value("t_ms", 0L);
                connection->closed_by = record.value("by", std::string());
            }
        }
    }
    return connections;
}

std::vector<LogRecord> FixtureLog::requests() const {
    return events("request");
}

std::string FixtureLog::summary() const {
    std::string text;
    for (auto record : records()) {
        record.erase("env"); // the start record's environment would drown the rest
        // The replace handler substitutes invalid UTF-8 instead of throwing; each line is then cut
        // to 300 characters plus "...".
        std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        if (line.size() > 300) line = line.substr(0, 300) + "...";
        text += "  " + line + "\n";
    }
    return text.empty() ? "  (nothing)\n" : text;
}

// -----------------------------------------------------------------------------------------
// Loopback TCP and HTTP

namespace {

// Connects without blocking so the wait can be bounded. EINPROGRESS is followed by a poll for
// writability, and SO_ERROR then gives the real outcome, e.g. ECONNREFUSED when nothing listens.
// The socket stays non-blocking for the caller.
[[nodiscard]] Result<UniqueFd> connect_loopback(std::uint16_t port, milliseconds timeout) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return errno_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const std::string target = "127.0.0.1:" + std::to_string(port);
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        if (errno != EINPROGRESS) return errno_error("connect to " + target);
        pollfd entry{.fd = fd.get(), .events = POLLOUT, .revents = 0};
        // A poll result of 0 (timeout) or -1 both count as a timeout here.
        if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0)
            return Error{"connect to " + target + " timed out"};
        int error = 0;
        socklen_t length = sizeof error;
        ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error != 0) return errno_error("connect to " + target, error);
    }
    return fd;
}

} // namespace

// Only checks that something accepts on the port; the socket closes when fd leaves scope.
Result<void> tcp_connect(std::uint16_t port, milliseconds timeout) {
    auto fd = connect_loopback(port, timeout);
    if (!fd) return fd.error();
    return {};
}

// Sends one HTTP/1.1 GET with Connection: close and reads until the server closes the connection,
// which delivers head and body. The connect may use the whole timeout; the read loop uses what is
// left of a deadline set before connecting.
Result<HttpResponse> http_get(std::uint16_t port, std::string_view path, milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto fd = connect_loopback(port, timeout);
    if (!fd) return fd.error();
    const std::string request = "GET " + std::string(path) +
                                " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    // MSG_NOSIGNAL prevents SIGPIPE if the peer has already closed; a short send is returned as an
    // error and not retried.
    if (::send(fd->get(), request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return errno_error("send");

    std::string response;
    for (;;) {
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        pollfd entry{.fd = fd->get(), .events = POLLIN, .revents = 0};
        if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            return Error{"no complete HTTP response within " + ms_text(timeout) +
                         "; got: " + tail(response)};
        char buffer[4096];
        const ssize_t n = ::recv(fd->get(), buffer, sizeof buffer, 0);
        // EAGAIN can occur because the socket is non-blocking; the loop polls again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n < 0) return errno_error("recv");
        // A zero-byte read means the server closed the connection, which ends the response under
        // Connection: close.
        if (n == 0) break;
        response.append(buffer, static_cast<std::size_t>(n));
    }
    // The head ends at the first blank line; the body is everything after it, taken as is with no
    // transfer decoding.
    const auto head_end = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/") || head_end == std::string::npos)
        return Error{"not an HTTP response: " + tail(response)};
    HttpResponse parsed;
    parsed.head = response.substr(0, head_end);
    parsed.body = response.substr(head_end + 4);
    // The status is the number after the first space, so "HTTP/1.1 404 Not Found" gives 404.
    parsed.status = std::atoi(response.c_str() + response.find(' ') + 1);
    return parsed;
}

// -----------------------------------------------------------------------------------------
// X11

std::string to_string(const Rgb& colour) {
    char text[8];
    // {255, 128, 0} gives "#ff8000"; eight bytes hold the seven characters and the terminating
    // NUL.
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

std::string to_string(const WindowInfo& window) {
    std::ostringstream out;
    // One line per window for failure messages, with id, names, geometry in root coordinates, and
    // flags.
    out << hex_window(window.id) << " title=\"" << window.title << "\" role=\"" << window.role
        << "\" class=\"" << window.res_name << "/" << window.res_class << "\" " << window.width
        << "x" << window.height << "+" << window.x << "+" << window.y
        << (window.mapped ? " mapped" : " unmapped")
        << (window.override_redirect ? " override-redirect" : "")
        << (window.decorated() ? " decorated" : " undecorated");
    return out.str();
}

WindowPredicate with_role(std::string role) {
    return [role = std::move(role)](const WindowInfo& window) { return window.role == role; };
}

WindowPredicate with_title(std::string title) {
    return [title = std::move(title)](const WindowInfo& window) { return window.title == title; };
}

WindowPredicate with_class(std::string name) {
    return [name = std::move(name)](const WindowInfo& window) {
        // Matches either WM_CLASS part, the instance name or the class name.
        return window.res_name == name || window.res_class == name;
    };
}

// Owns the Xlib connection and the atoms interned once in open, so later lookups need no extra
// request to the server.
struct XDisplay::State {
    Display* display = nullptr;
    Window root = None;
    Atom net_wm_name = None;
    Atom wm_window_role = None;
    Atom motif_wm_hints = None;
    Atom net_wm_pid = None;
    Atom net_wm_icon = None;
    Atom wm_state = None;
    Atom wm_protocols = None;
    Atom wm_delete_window = None;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (display != nullptr) XCloseDisplay(display);
    }

    [[nodiscard]] bool has_property(Window window, Atom name) const {
        // Any readable value of any type counts, because read_property returns nullopt only for a
        // failure or a missing property.
        return read_property(display, window, name).has_value();
    }

    // Under a window manager the client sits inside a frame; it is the one with WM_STATE.
    [[nodiscard]] Window client_of(Window window, int depth) const {
        // Descends depth-first at most `depth` levels and returns the first descendant with
        // WM_STATE or WM_CLASS, or the window passed in when none has either. With depth 2, a
        // frame's children and grandchildren are searched.
        if (has_property(window, wm_state) || has_property(window, XA_WM_CLASS) || depth == 0)
            return window;
        Window root_return = None;
        Window parent = None;
        Window* raw_children = nullptr;
        unsigned count = 0;
        // XQueryTree fails for a window destroyed meanwhile; the window itself is then returned.
        if (XQueryTree(display, window, &root_return, &parent, &raw_children, &count) == 0)
            return window;
        const std::unique_ptr<Window, XFreeDeleter> children(raw_children);
        for (unsigned i = 0; i < count; ++i) {
            const Window client = client_of(children.get()[i], depth - 1);
            if (has_property(client, wm_state) || has_property(client, XA_WM_CLASS)) return client;
        }
        return window;
    }
};

XDisplay::XDisplay(std::unique_ptr<State> state) : m_state(std::move(state)) {}
XDisplay::XDisplay(XDisplay&& other) noexcept = default;
XDisplay& XDisplay::operator=(XDisplay&& other) noexcept = default;
XDisplay::~XDisplay() = default;

Result<XDisplay> XDisplay::open(const std::string& display) {
    // The shared error handler is installed first, so errors about vanished windows are recorded
    // rather than ending the test.
    install_x_error_handler();
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(display.c_str());
    if (state->display == nullptr) return Error{"cannot open X display " + display};
    Display* d = state->display;
    state->root = DefaultRootWindow(d);
    // With only_if_exists False each atom is created if absent, so lookups work before any client
    // has set these properties.
    state->net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    state->wm_window_role = XInternAtom(d, "WM_WINDOW_ROLE", False);
    state->motif_wm_hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    state->net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    state->net_wm_icon = XInternAtom(d, "_NET_WM_ICON", False);
    state->wm_state = XInternAtom(d, "WM_STATE", False);
    state->wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    state->wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    return XDisplay(std::move(state));
}

// Returns nullopt if the window vanished before its attributes or coordinates could be read. Later
// property reads can still fail and leave fields empty, since errors go to the recording handler.
std::optional<WindowInfo> XDisplay::window_info(unsigned long window) {
    Display* d = m_state->display;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window, &attributes) == 0) return std::nullopt;

    WindowInfo info;
    info.id = window;
    Window child = None;
    // Translating (0,0) to root coordinates makes x and y absolute, even for a client inside a
    // frame.
    if (XTranslateCoordinates(d, window, m_state->root, 0, 0, &info.x, &info.y, &child) == 0)
        return std::nullopt;
    info.width = static_cast<unsigned>(attributes.width);
    info.height = static_cast<unsigned>(attributes.height);
    info.mapped = attributes.map_state != IsUnmapped;
    info.override_redirect = attributes.override_redirect != False;

    info.wm_name = read_string(d, window, XA_WM_NAME);
    info.net_wm_name = read_string(d, window, m_state->net_wm_name);
    // _NET_WM_NAME is preferred when set, with WM_NAME as the fallback.
    info.title = info.net_wm_name.empty() ? info.wm_name : info.net_wm_name;
    const std::string wm_class = read_string(d, window, XA_WM_CLASS);
    // WM_CLASS holds two NUL-separated strings, instance then class, e.g. "shell\0Shell";
    // read_string has already trimmed the trailing NULs.
    const auto nul = wm_class.find('\0');
    info.res_name = wm_class.substr(0, nul);
    if (nul != std::string::npos) info.res_class = wm_class.substr(nul + 1);
    info.role = read_string(d, window, m_state->wm_window_role);

    // Motif hints: flags, functions, decorations, input mode, status; bit 1 of the flags
    // says the decorations field is meaningful.
    constexpr unsigned long motif_decorations_flag = 1UL << 1;
    // Decorations is the third long; without bit 1 in the flags word, motif_decorations keeps its
    // default.
    if (const auto hints = read_property(d, window, m_state->motif_wm_hints);
        hints && hints->longs.size() >= 3 && (hints->longs[0] & motif_decorations_flag) != 0)
        info.motif_decorations = hints->longs[2];
    if (const auto pid = read_property(d, window, m_state->net_wm_pid); pid && !pid->longs.empty())
        info.net_wm_pid = pid->longs[0];
    // Icons are packed back to back as width, height, then width*height ARGB values, so a 16x16
    // and a 32x32 icon take 2+256+2+1024 = 1284 longs. A size that would run past the end stops
    // parsing and keeps the icons already read.
    if (const auto icon = read_property(d, window, m_state->net_wm_icon); icon) {
        const auto& longs = icon->longs;
        for (std::size_t at = 0; at + 2 <= longs.size();) {
            WindowInfo::Icon one{.width = static_cast<unsigned>(longs[at]),
                                 .height = static_cast<unsigned>(longs[at + 1])};
            const std::size_t pixels = std::size_t{one.width} * one.height;
            if (at + 2 + pixels > longs.size()) break;
            for (std::size_t i = 0; i < pixels; ++i)
                one.argb.push_back(static_cast<std::uint32_t>(longs[at + 2 + i]));
            info.icons.push_back(std::move(one));
            at += 2 + pixels;
        }
    }
    // accepts_delete is set when WM_DELETE_WINDOW appears among the atoms in WM_PROTOCOLS;
    // close_window refuses windows without it.
    if (const auto protocols = read_property(d, window, m_state->wm_protocols); protocols)
        info.accepts_delete = std::ranges::find(protocols->longs, m_state->wm_delete_window) !=
                              protocols->longs.end();
    return info;
}

// Walks the root's direct children in stacking order, bottom first. Children whose attributes
// cannot be read are skipped, and so are unmapped ones for WindowScope::mapped. Each survivor is
// resolved to its client window, so titles and classes come from the client rather than a frame.
std::vector<WindowInfo> XDisplay::list_windows(WindowScope scope) {
    Display* d = m_state->display;
    Window root_return = None;
    Window parent = None;
    Window* raw_children = nullptr;
    unsigned count = 0;
    std::vector<WindowInfo> windows;
    if (XQueryTree(d, m_state->root, &root_return, &parent, &raw_children, &count) == 0)
        return windows;
    const std::unique_ptr<Window, XFreeDeleter> children(raw_children);
    for (unsigned i = 0; i < count; ++i) {
        const Window top = children.get()[i];
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, top, &attributes) == 0) continue;
        if (scope == WindowScope::mapped && attributes.map_state == IsUnmapped) continue;
        // The mapped check uses the top-level window, while WindowInfo::mapped describes the
        // resolved client.
        if (auto info = window_info(m_state->client_of(top, 2))) windows.push_back(*info);
    }
    return windows;
}

Result<WindowInfo> XDisplay::wait_for_window(const WindowPredicate& predicate, milliseconds timeout,
                                             std::string_view what) {
    std::optional<WindowInfo> found;
    // Each poll lists the windows afresh; since the list runs bottom to top and later matches
    // overwrite earlier ones, the last match kept is the topmost.
    const bool ok = poll_until(timeout, [&] {
        for (auto& window : list_windows())
            if (predicate(window)) found = std::move(window); // the topmost match wins
        return found.has_value();
    });
    if (ok) return std::move(*found);
    return Error{"timed out after " + ms_text(timeout) + " waiting for " + std::string(what) +
                 "; mapped windows:\n" + describe_windows()};
}

Result<void> XDisplay::wait_for_window_gone(const WindowPredicate& predicate, milliseconds timeout,
                                            std::string_view what) {
    // Each poll lists the windows afresh; this succeeds at once when no window matches at all.
    const bool ok =
        poll_until(timeout, [&] { return std::ranges::none_of(list_windows(), predicate); });
    if (ok) return {};
    return Error{"timed out after " + ms_text(timeout) + " waiting for " + std::string(what) +
                 " to go; mapped windows:\n" + describe_windows()};
}

// Delivers a WM_PROTOCOLS client message with WM_DELETE_WINDOW in data.l[0], the same request a
// window manager sends for a close button.
Result<void> XDisplay::close_window(unsigned long window) {
    const auto info = window_info(window);
    if (!info) return Error{"window " + hex_window(window) + " does not exist"};
    if (!info->accepts_delete)
        return Error{"window " + hex_window(window) + " does not take WM_DELETE_WINDOW"};

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_state->wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(m_state->wm_delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // Cleared before sending and read after XSync, which waits until the server has handled the
    // request, so any error it caused has reached the handler by then.
    last_x_error = 0;
    // With an empty event mask and no propagation, the event goes to the client that created the
    // window.
    const Status sent = XSendEvent(m_state->display, window, False, NoEventMask, &event);
    XSync(m_state->display, False);
    if (sent == 0 || last_x_error != 0)
        return Error{"cannot send WM_DELETE_WINDOW to " + hex_window(window) + " (X error " +
                     std::to_string(last_x_error.load()) + ")"};
    return {};
}

// Fetches the whole root window in one XGetImage and converts each pixel through the image's
// colour masks into packed RGB, top row first, then writes a PNG; a 1024x768 screen gives
// 2,359,296 RGB bytes.
Result<void> XDisplay::screenshot(const std::filesystem::path& path) {
    Display* d = m_state->display;
    XWindowAttributes root{};
    XGetWindowAttributes(d, m_state->root, &root);
    const ImagePtr image(XGetImage(d, m_state->root, 0, 0, static_cast<unsigned>(root.width),
                                   static_cast<unsigned>(root.height), AllPlanes, ZPixmap));
    if (!image) return Error{"cannot read the root window's pixels"};
    std::string rgb;
    rgb.reserve(static_cast<std::size_t>(root.width) * static_cast<std::size_t>(root.height) * 3);
    for (int y = 0; y < root.height; ++y) {
        for (int x = 0; x < root.width; ++x) {
            const Rgb colour = pixel_colour(image.get(), x, y);
            rgb += static_cast<char>(colour.red);
            rgb += static_cast<char>(colour.green);
            rgb += static_cast<char>(colour.blue);
        }
    }
    return write_png(path, static_cast<unsigned>(root.width), static_cast<unsigned>(root.height),
                     rgb);
}

Result<Rgb> XDisplay::pixel_at(int x, int y) {
    Display* d = m_state->display;
    XWindowAttributes root{};
    XGetWindowAttributes(d, m_state->root, &root);
    // The bounds are checked against the root's size first, because XGetImage fails for an area
    // outside the window; only a 1x1 image is fetched.
    if (x < 0 || y < 0 || x >= root.width || y >= root.height)
        return Error{"pixel " + std::to_string(x) + "," + std::to_string(y) +
                     " lies outside the screen"};
    const ImagePtr image(XGetImage(d, m_state->root, x, y, 1, 1, AllPlanes, ZPixmap));
    if (!image) return Error{"cannot read the root window's pixels"};
    return pixel_colour(image.get(), 0, 0);
}

// Used in timeout errors: one line per window that list_windows finds, or "(none)".
std::string XDisplay::describe_windows() {
    std::string text;
    for (const auto& window : list_windows())
        text += "  " + to_string(window) + "\n";
    return text.empty() ? "  (none)\n" : text;
}

} // namespace tavrin::e2e
