#pragma once

// Building blocks for end-to-end tests that run the real shell under Xvfb against the
// fixture server: a private X server, a throw-away install folder, a child process with its
// output captured, the fixture's event log, and X11 helpers to find, close and look at
// windows. Every wait polls up to a caller-given limit and fails with a message that says
// what it waited for, so a broken shell fails a test instead of hanging it.

#include "platform/base/result.hpp"

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin::e2e {

using std::chrono::milliseconds;

// Generous limits: a loaded CI machine may be many times slower than a desk.
inline constexpr milliseconds default_wait{30'000};
inline constexpr milliseconds short_wait{5'000};

// CLOCK_MONOTONIC in milliseconds, the clock of the fixture log's "t_ms".
[[nodiscard]] std::int64_t monotonic_ms();

// The shell and fixture this build produced.
[[nodiscard]] std::filesystem::path built_shell_path();
[[nodiscard]] std::filesystem::path built_fixture_path();

// True while the process exists and is not a zombie.
[[nodiscard]] bool pid_alive(pid_t pid);

// Waits until pid_alive(pid) is false.
[[nodiscard]] platform::Result<void> wait_for_pid_gone(pid_t pid, milliseconds timeout);

// Kills a process (SIGKILL) on destruction if it still exists: for servers that the shell
// leaves running on purpose.
class PidGuard {
public:
    explicit PidGuard(pid_t pid) : m_pid(pid) {}
    PidGuard(const PidGuard&) = delete;
    PidGuard& operator=(const PidGuard&) = delete;
    ~PidGuard();

private:
    pid_t m_pid;
};

// ---------------------------------------------------------------------------------------
// Xvfb

struct XvfbOptions {
    std::string screen = "1920x1080x24";
    milliseconds start_timeout = default_wait;
};

// A private X server on a free display, killed on destruction.
class Xvfb {
public:
    [[nodiscard]] static platform::Result<Xvfb> start(const XvfbOptions& options = {});

    Xvfb(Xvfb&& other) noexcept;
    Xvfb& operator=(Xvfb&& other) noexcept;
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;
    ~Xvfb();

    // ":N"
    [[nodiscard]] const std::string& display() const { return m_display; }
    [[nodiscard]] pid_t pid() const { return m_pid; }

private:
    Xvfb(pid_t pid, std::string display, std::filesystem::path log_path)
        : m_pid(pid), m_display(std::move(display)), m_log_path(std::move(log_path)) {}
    void stop();

    pid_t m_pid = -1;
    std::string m_display;
    std::filesystem::path m_log_path;
};

// One Xvfb for the whole test process, started on first use and stopped at exit.
[[nodiscard]] platform::Result<const Xvfb*> shared_xvfb();

// ---------------------------------------------------------------------------------------
// Install folder

enum class ServerFile {
    executable,     // server/tavrin-server, a copy of the fixture
    missing,        // no server/ folder at all
    not_executable, // the fixture copied without execute permission
};

struct InstallOptions {
    std::filesystem::path shell = built_shell_path();
    std::filesystem::path server = built_fixture_path();
    ServerFile server_file = ServerFile::executable;
    // Put into the folder's name, bytes as given: they need not be UTF-8.
    std::string folder_tag{};
};

// A fresh temporary folder laid out like an installed application:
// <root>/tavrin and <root>/server/tavrin-server, both copies (the shell resolves its own
// executable's folder, so a symlink would point it back into the build tree), with the webext/
// and updater/ folders found beside the shell.
class InstallDir {
public:
    [[nodiscard]] static platform::Result<InstallDir> create(const InstallOptions& options = {});

    InstallDir(InstallDir&& other) noexcept;
    InstallDir& operator=(InstallDir&& other) noexcept;
    InstallDir(const InstallDir&) = delete;
    InstallDir& operator=(const InstallDir&) = delete;
    ~InstallDir();

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    [[nodiscard]] std::filesystem::path shell_path() const { return m_root / "tavrin"; }
    [[nodiscard]] std::filesystem::path server_path() const {
        return m_root / "server" / "tavrin-server";
    }
    // A scratch file path inside the folder, e.g. for the fixture log.
    [[nodiscard]] std::filesystem::path file(std::string_view name) const { return m_root / name; }

private:
    explicit InstallDir(std::filesystem::path root) : m_root(std::move(root)) {}

    std::filesystem::path m_root;
};

// ---------------------------------------------------------------------------------------
// Child process

enum class StdinMode {
    null_device, // /dev/null: reads see end of file at once
    pipe,        // an empty pipe held open until close_stdin() or destruction
};

struct ProcessOptions {
    std::filesystem::path program{};
    std::vector<std::string> args{};
    std::filesystem::path cwd{}; // empty: the test's own
    // Added to (or replacing in) the test's environment.
    std::vector<std::pair<std::string, std::string>> env{};
    std::vector<std::string> env_remove{};
    StdinMode stdin_mode = StdinMode::null_device;
};

// The environment a GUI child needs on this Xvfb: DISPLAY, the X11 backend, no DMA-BUF
// renderer and no accessibility bus.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> display_env(const Xvfb& xvfb);

// A started program with its stdout and stderr captured byte for byte. It leads a process
// group of its own; destruction kills that whole group (SIGKILL), so no server or web
// process it started outlives the test. The child also dies with the thread that started it
// (PR_SET_PDEATHSIG), so start it from the test's own thread, not a short-lived helper.
class ShellProcess {
public:
    [[nodiscard]] static platform::Result<ShellProcess> start(const ProcessOptions& options);

    ShellProcess(ShellProcess&& other) noexcept;
    ShellProcess& operator=(ShellProcess&& other) noexcept;
    ShellProcess(const ShellProcess&) = delete;
    ShellProcess& operator=(const ShellProcess&) = delete;
    ~ShellProcess();

    [[nodiscard]] pid_t pid() const;

    // The exit code, or 128 + signal; nullopt if still running after `timeout`. Once it has
    // exited, waits briefly for the output readers so that the texts below are complete.
    [[nodiscard]] std::optional<int> wait_for_exit(milliseconds timeout);
    [[nodiscard]] bool running();

    [[nodiscard]] std::string stdout_text() const;
    [[nodiscard]] std::string stderr_text() const;

    // Waits until stderr (or stdout) contains `needle`.
    [[nodiscard]] platform::Result<void> wait_for_stderr(std::string_view needle,
                                                         milliseconds timeout) const;
    [[nodiscard]] platform::Result<void> wait_for_stdout(std::string_view needle,
                                                         milliseconds timeout) const;

    // Sends `signal` to the program only, or to its whole process group.
    void send_signal(int signal) const;
    void signal_group(int signal) const;

    // StdinMode::pipe only: closes the write end, so the child reads end of file.
    void close_stdin();

private:
    struct State;
    explicit ShellProcess(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// ---------------------------------------------------------------------------------------
// Fixture log

using LogRecord = nlohmann::json;
using RecordPredicate = std::function<bool(const LogRecord&)>;

struct FixtureConnection {
    std::uint64_t id = 0;
    pid_t pid = 0; // the fixture process that accepted it
    std::int64_t opened_ms = 0;
    std::optional<std::int64_t> closed_ms{};
    std::string closed_by{}; // "peer" or "server"; empty while open
    std::string bytes{};     // everything received, decoded
    std::vector<LogRecord> requests{};
};

// The JSON-lines log that the fixture writes to TAVRIN_FIXTURE_LOG. Every call rereads the
// file, so it always shows what the fixture has written so far.
class FixtureLog {
public:
    explicit FixtureLog(std::filesystem::path path) : m_path(std::move(path)) {}

    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }
    // The ("TAVRIN_FIXTURE_LOG", path) pair for ProcessOptions::env.
    [[nodiscard]] std::pair<std::string, std::string> env() const;

    // Complete lines only; a line still being written is left for the next read.
    [[nodiscard]] std::vector<LogRecord> records() const;
    [[nodiscard]] std::vector<LogRecord> events(std::string_view event) const;

    // The first record that matches, once there is one.
    [[nodiscard]] platform::Result<LogRecord>
    wait_for(const RecordPredicate& predicate, milliseconds timeout,
             std::string_view what = "a matching record") const;
    [[nodiscard]] platform::Result<LogRecord> wait_for_event(std::string_view event,
                                                             milliseconds timeout) const;
    // The body of what fixture page `page` posted to /report, once it has.
    [[nodiscard]] platform::Result<LogRecord> wait_for_report(std::string_view page,
                                                              milliseconds timeout) const;

    [[nodiscard]] std::optional<LogRecord> start_record() const;
    // The fixture's pid from its start record.
    [[nodiscard]] std::optional<pid_t> server_pid() const;
    [[nodiscard]] std::vector<FixtureConnection> connections() const;
    [[nodiscard]] std::vector<LogRecord> requests() const;

    // A one-line-per-record digest for failure messages.
    [[nodiscard]] std::string summary() const;

private:
    std::filesystem::path m_path;
};

// ---------------------------------------------------------------------------------------
// Loopback HTTP and TCP, for checking the fixture directly

struct HttpResponse {
    int status = 0;
    std::string head{};
    std::string body{};
};

// GET http://127.0.0.1:<port><path> with "Connection: close".
[[nodiscard]] platform::Result<HttpResponse> http_get(std::uint16_t port, std::string_view path,
                                                      milliseconds timeout = short_wait);

// One connect to 127.0.0.1:<port>, closed at once without data.
[[nodiscard]] platform::Result<void> tcp_connect(std::uint16_t port,
                                                 milliseconds timeout = short_wait);

// ---------------------------------------------------------------------------------------
// X11

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

[[nodiscard]] std::string to_string(const Rgb& colour);

struct WindowInfo {
    unsigned long id = 0;
    std::string title;       // _NET_WM_NAME, or WM_NAME when that is absent
    std::string wm_name;     // WM_NAME
    std::string net_wm_name; // _NET_WM_NAME
    std::string res_name;    // WM_CLASS, first part
    std::string res_class;   // WM_CLASS, second part
    std::string role;        // WM_WINDOW_ROLE; the shell sets the window's label
    int x = 0;               // in root coordinates
    int y = 0;
    unsigned width = 0;
    unsigned height = 0;
    bool mapped = false;
    bool override_redirect = false;
    // _MOTIF_WM_HINTS decorations when its flags carry them; nullopt means the default
    // (decorated).
    std::optional<unsigned long> motif_decorations;
    std::optional<unsigned long> net_wm_pid;
    bool accepts_delete = false; // WM_PROTOCOLS lists WM_DELETE_WINDOW
    // The icons of _NET_WM_ICON: each a width, a height and ARGB pixels, row by row.
    struct Icon {
        unsigned width = 0;
        unsigned height = 0;
        std::vector<std::uint32_t> argb;
    };
    std::vector<Icon> icons;

    [[nodiscard]] bool decorated() const { return !motif_decorations || *motif_decorations != 0; }
};

[[nodiscard]] std::string to_string(const WindowInfo& window);

using WindowPredicate = std::function<bool(const WindowInfo&)>;

[[nodiscard]] WindowPredicate with_role(std::string role);
[[nodiscard]] WindowPredicate with_title(std::string title);
// Matches either part of WM_CLASS.
[[nodiscard]] WindowPredicate with_class(std::string name);

enum class WindowScope {
    mapped, // what is on screen
    all,    // unmapped ones too
};

// The harness's own connection to an X server. Use it from one thread.
class XDisplay {
public:
    [[nodiscard]] static platform::Result<XDisplay> open(const std::string& display);

    XDisplay(XDisplay&& other) noexcept;
    XDisplay& operator=(XDisplay&& other) noexcept;
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay();

    // Top-level windows in stacking order, bottom first. Under a window manager the client
    // window inside each frame is reported.
    [[nodiscard]] std::vector<WindowInfo> list_windows(WindowScope scope = WindowScope::mapped);
    [[nodiscard]] std::optional<WindowInfo> window_info(unsigned long window);

    [[nodiscard]] platform::Result<WindowInfo> wait_for_window(const WindowPredicate& predicate,
                                                               milliseconds timeout,
                                                               std::string_view what = "a window");
    // Waits until no mapped window matches.
    [[nodiscard]] platform::Result<void> wait_for_window_gone(const WindowPredicate& predicate,
                                                              milliseconds timeout,
                                                              std::string_view what = "window");

    // Asks the window to close the way a window manager does: a WM_PROTOCOLS client message
    // carrying WM_DELETE_WINDOW. The window is not destroyed from here.
    [[nodiscard]] platform::Result<void> close_window(unsigned long window);

    // Input as a user gives it, through the XTest extension: a left click at a point of the
    // screen, a key by its keysym name ("Return", "Escape", "a") with optional modifiers held
    // ("ctrl"), and text typed key by key. The keyboard goes to the window with the input
    // focus, which set_focus gives (there is no window manager to do it).
    [[nodiscard]] platform::Result<void> click(int x, int y);
    [[nodiscard]] platform::Result<void> key(std::string_view keysym,
                                             std::vector<std::string> modifiers = {});
    [[nodiscard]] platform::Result<void> type_text(std::string_view text);
    [[nodiscard]] platform::Result<void> set_focus(unsigned long window);

    // The root window as a PNG file.
    [[nodiscard]] platform::Result<void> screenshot(const std::filesystem::path& path);
    [[nodiscard]] platform::Result<Rgb> pixel_at(int x, int y);

    // A digest of the mapped windows for failure messages.
    [[nodiscard]] std::string describe_windows();

private:
    struct State;
    explicit XDisplay(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// Every top-level window mapped or unmapped on a display from construction on, seen from a
// connection and a thread of its own, so that a window mapped for a moment is not missed between
// two polls.
class MapWatch {
public:
    struct Mapped {
        unsigned long window = 0;
        // Read as the map is seen; empty when the window was already gone by then.
        std::string role;
        std::int64_t t_ms = 0; // monotonic_ms() when the map was seen
        std::uint64_t seq = 0; // the order in which the X server reported maps and unmaps
    };
    // A window taken off screen: unmapped, or destroyed while mapped.
    struct Unmapped {
        unsigned long window = 0;
        std::int64_t t_ms = 0;
        std::uint64_t seq = 0;
    };

    [[nodiscard]] static platform::Result<std::unique_ptr<MapWatch>>
    start(const std::string& display);
    MapWatch(const MapWatch&) = delete;
    MapWatch& operator=(const MapWatch&) = delete;
    ~MapWatch();

    [[nodiscard]] std::vector<Mapped> maps() const;
    [[nodiscard]] std::vector<Unmapped> unmaps() const;
    // The first map of a window with this role, once there is one.
    [[nodiscard]] platform::Result<Mapped> wait_for_map(const std::string& role,
                                                        milliseconds timeout) const;

private:
    struct State;
    explicit MapWatch(std::unique_ptr<State> state);

    std::unique_ptr<State> m_state;
};

// The value of a set-up step the test cannot go on without; its failure ends the test with
// `what` and the error.
template <class T> T require(platform::Result<T> result, std::string_view what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
    return std::move(result).value();
}
inline void require(const platform::Result<void>& result, std::string_view what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
}

} // namespace tavrin::e2e
