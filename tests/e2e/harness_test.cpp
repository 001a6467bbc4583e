/*
 * End-to-end tests of the test harness itself. They start virtual X servers, build throwaway
 * install folders around the compiled fixture program, run that fixture under scripts, and check
 * its stdout, stderr, exit status and JSON-lines event log. Most tests share one lazily started
 * Xvfb through xvfb(). Each fixture test builds a FixtureRun, which bundles an install folder, its
 * log file and the started process, then calls start() before reading output or the log. Scripted
 * cases live in one parameterised suite, and ProbeWindow, a bare Xlib client, gives the window
 * tests a known window to find, sample and close.
 */
#include "tests/e2e/harness.hpp"

#include "tests/fixtures/fixture_page.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

// Last: Xlib's macros (None, Bool, Status) clash with names inside GoogleTest's headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavrin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Stops the test with the harness's own message when a step fails.
#define ASSERT_OK(expression)                                                                      \
    do {                                                                                           \
        const auto& assert_ok_result = (expression);                                               \
        ASSERT_TRUE(assert_ok_result.has_value()) << assert_ok_result.error().message;             \
    } while (false)

// Returns the Xvfb shared by every test that calls it, started on first use. A failure is reported
// and then aborts the whole binary, because ASSERT cannot be used in a function that returns a
// value.
[[nodiscard]] const Xvfb& xvfb() {
    // Static initialisation runs the lambda exactly once; later calls reuse the stored pointer.
    static const Xvfb* server = [] {
        auto shared = shared_xvfb();
        if (!shared) {
            ADD_FAILURE() << shared.error().message;
            std::abort();
        }
        return *shared;
    }();
    return *server;
}

// Builds an install folder in which the fixture binary fills both the shell slot and the server
// slot. server_file chooses whether the server copy is executable, missing or not executable, and
// the InstallDir test checks all three. It aborts on failure, as xvfb() does, for the same reason.
[[nodiscard]] InstallDir fixture_install(ServerFile server_file = ServerFile::executable) {
    // The fixture stands in for the shell too: these tests must not need the shell built.
    auto dir = InstallDir::create({.shell = built_fixture_path(),
                                   .server = built_fixture_path(),
                                   .server_file = server_file});
    if (!dir) {
        ADD_FAILURE() << dir.error().message;
        std::abort();
    }
    return std::move(dir).value();
}

// Members initialise in declaration order, so dir exists before log names fixture.jsonl inside it.
// process stays empty until start() succeeds.
struct FixtureRun {
    InstallDir dir = fixture_install();
    FixtureLog log{dir.file("fixture.jsonl")};
    std::optional<ShellProcess> process;

    // Starts the fixture with `script` (nullopt: the default one) in the install folder. Its
    // standard input stays open, as the shell keeps it: the fixture ends at its end.
    [[nodiscard]] platform::Result<void> start(std::optional<std::string> script,
                                               StdinMode stdin_mode = StdinMode::pipe) {
        // The script variable is removed from the inherited environment so a value set in the test
        // process cannot reach the fixture. The default-mode test sets one on purpose. The script,
        // if there is one, is then added back explicitly.
        ProcessOptions options{.program = dir.server_path(),
                               .cwd = dir.root(),
                               .env = display_env(xvfb()),
                               .env_remove = {"TAVRIN_FIXTURE_SCRIPT"},
                               .stdin_mode = stdin_mode};
        // Adds the log's environment entry, which is how the fixture's events reach the file that
        // log reads.
        options.env.push_back(log.env());
        if (script) options.env.emplace_back("TAVRIN_FIXTURE_SCRIPT", *script);
        auto started = ShellProcess::start(options);
        // On failure process stays empty, and callers stop through ASSERT_OK before they
        // dereference it.
        if (!started) return started.error();
        process.emplace(std::move(started).value());
        return {};
    }

    // Waits for the fixture's "bound" event and returns the port it names. A timeout records a
    // non-fatal failure and yields 0, so the caller keeps going and later steps fail with their
    // own messages.
    [[nodiscard]] std::uint16_t bound_port() const {
        const auto bound = log.wait_for_event("bound", default_wait);
        EXPECT_TRUE(bound.has_value()) << bound.error().message;
        return bound ? bound->at("port").get<std::uint16_t>() : 0;
    }
};

// Replaces every six-character "{port}" marker with the decimal port, searching again from the
// start after each replacement. The digits never form a marker, so the loop ends. Example:
// "TAVRIN_PORT={port}\n" with 4321 becomes "TAVRIN_PORT=4321\n".
[[nodiscard]] std::string replace_port(std::string text, std::uint16_t port) {
    for (auto at = text.find("{port}"); at != std::string::npos; at = text.find("{port}"))
        text.replace(at, 6, std::to_string(port));
    return text;
}

// Both servers live only inside the inner scope. After the scope ends, the first server's process
// must be gone, so destroying an Xvfb has to stop its process.
TEST(Xvfb, TwoServersGetTheirOwnDisplaysAndStopOnDestruction) {
    pid_t first_pid = 0;
    {
        auto first = Xvfb::start();
        auto second = Xvfb::start();
        ASSERT_OK(first);
        ASSERT_OK(second);
        EXPECT_NE(first->display(), second->display());
        EXPECT_TRUE(first->display().starts_with(":"));
        ASSERT_OK(XDisplay::open(first->display()));
        ASSERT_OK(XDisplay::open(second->display()));
        first_pid = first->pid();
    }
    EXPECT_FALSE(pid_alive(first_pid));
}

// Copies must be real files that can be executed, not symlinks. Leaving the scope must delete the
// whole folder. The other two ServerFile modes keep the shell but either omit the server file or
// withhold its execute permission.
TEST(InstallDir, CopiesBothProgramsAndRemovesItself) {
    fs::path root;
    {
        const InstallDir dir = fixture_install();
        root = dir.root();
        for (const auto& path : {dir.shell_path(), dir.server_path()}) {
            EXPECT_FALSE(fs::is_symlink(path)) << path;
            EXPECT_EQ(::access(path.c_str(), X_OK), 0) << path;
        }
        // Equal sizes show the server slot holds a full copy of the fixture, not a truncated one.
        EXPECT_EQ(fs::file_size(dir.server_path()), fs::file_size(built_fixture_path()));
    }
    EXPECT_FALSE(fs::exists(root));

    const InstallDir missing = fixture_install(ServerFile::missing);
    EXPECT_TRUE(fs::exists(missing.shell_path()));
    EXPECT_FALSE(fs::exists(missing.root() / "server"));

    const InstallDir plain = fixture_install(ServerFile::not_executable);
    EXPECT_TRUE(fs::exists(plain.server_path()));
    EXPECT_NE(::access(plain.server_path().c_str(), X_OK), 0);
}

// Default mode, with no script: announce the port, listen, serve the demo page, and log each
// connection along with the start record.
TEST(FixtureServer, DefaultModeServesTheDemoPageAndLogsEveryConnection) {
    // Would end the fixture at once if the harness failed to drop it from the environment.
    ::setenv("TAVRIN_FIXTURE_SCRIPT", "exit:9", 1);
    FixtureRun run;
    ASSERT_OK(run.start(std::nullopt));
    // The announcement is a single stdout line, so waiting for its newline guarantees the whole
    // port number has arrived before it is parsed.
    ASSERT_OK(run.process->wait_for_stdout("\n", default_wait));
    const std::string announcement = run.process->stdout_text();
    ASSERT_TRUE(announcement.starts_with("TAVRIN_PORT=")) << announcement;
    // substr(12) skips the twelve characters of "TAVRIN_PORT=". For "TAVRIN_PORT=40123\n", stoi
    // stops at the newline and gives 40123.
    const auto port = static_cast<std::uint16_t>(std::stoi(announcement.substr(12)));
    // Announcing and listening are separate events, and connecting before "listening" can be
    // refused, as the next test shows.
    ASSERT_OK(run.log.wait_for_event("listening", default_wait));

    const auto page = http_get(port, "/");
    ASSERT_OK(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<title>" + std::string(fixture::demo_page_title) + "</title>"),
              std::string::npos);
    EXPECT_NE(page->body.find("Tavrin's demo server"), std::string::npos);
    const auto missing = http_get(port, "/nothing-here?x=1");
    ASSERT_OK(missing);
    EXPECT_EQ(missing->status, 404);
    // What the shell's readiness probe looks like: connect, then close without a byte.
    ASSERT_OK(tcp_connect(port));
    // The two GETs came first, so the bare connection is the third, with id 3. Waiting for its
    // close event keeps the connection list below from changing mid-check.
    ASSERT_OK(run.log.wait_for(
        [](const LogRecord& record) {
            return record["event"] == "connection_close" && record["id"] == 3;
        },
        default_wait, "the probe's connection_close"));

    // There must be exactly three connections, in order: the page, the 404, and the probe. The
    // probe sent no bytes, made no requests, and was closed by the client side ("peer").
    const auto connections = run.log.connections();
    ASSERT_EQ(connections.size(), 3U);
    EXPECT_TRUE(connections[0].bytes.starts_with("GET / HTTP/1.1\r\nHost: 127.0.0.1:"));
    ASSERT_EQ(connections[0].requests.size(), 1U);
    EXPECT_EQ(connections[0].requests[0]["path"], "/");
    EXPECT_EQ(connections[0].requests[0]["status"], 200);
    EXPECT_EQ(connections[1].requests.at(0)["path"], "/nothing-here?x=1");
    EXPECT_EQ(connections[1].requests.at(0)["status"], 404);
    EXPECT_EQ(connections[2].bytes, "");
    EXPECT_TRUE(connections[2].requests.empty());
    EXPECT_EQ(connections[2].closed_by, "peer");
    // Every connection must have been closed, and closed no earlier than it opened.
    for (const auto& connection : connections) {
        ASSERT_TRUE(connection.closed_ms.has_value());
        EXPECT_LE(connection.opened_ms, *connection.closed_ms);
    }

    // The start record echoes what the fixture saw: argv, working folder, environment and stdin
    // state. Each must match what start() passed, and the script variable must be absent.
    const auto start = run.log.start_record();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->at("argv"), LogRecord::array({run.dir.server_path().string()}));
    EXPECT_EQ(start->at("cwd"), run.dir.root().string());
    EXPECT_EQ(start->at("env").at("DISPLAY"), xvfb().display());
    EXPECT_EQ(start->at("env").at("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    EXPECT_FALSE(start->at("env").contains("TAVRIN_FIXTURE_SCRIPT"));
    EXPECT_EQ(start->at("stdin"), "pipe,idle");
    EXPECT_EQ(run.log.server_pid(), run.process->pid());
    // The test compares t_ms against monotonic_ms(), so t_ms must fall inside the last
    // default_wait before now.
    const auto now = monotonic_ms();
    EXPECT_LE(start->at("t_ms").get<std::int64_t>(), now);
    EXPECT_GT(start->at("t_ms").get<std::int64_t>(), now - default_wait.count());

    // SIGTERM counts as a clean stop for the fixture: the exit status is 0, and the exit event
    // names the signal.
    run.process->send_signal(SIGTERM);
    EXPECT_EQ(run.process->wait_for_exit(default_wait), 0);
    const auto exit = run.log.wait_for_event("exit", short_wait);
    ASSERT_OK(exit);
    EXPECT_EQ(exit->at("signal"), SIGTERM);
}

// The script binds and announces but never listens, so a connect must be refused. wait_stdin then
// holds the fixture until its stdin is closed.
TEST(FixtureServer, BoundSocketRefusesUntilListenAndStdinEndUnblocksTheWait) {
    FixtureRun run;
    ASSERT_OK(run.start("bind;announce;wait_stdin", StdinMode::pipe));
    const std::uint16_t port = run.bound_port();
    ASSERT_OK(
        run.process->wait_for_stdout("TAVRIN_PORT=" + std::to_string(port) + "\n", default_wait));
    const auto refused = tcp_connect(port);
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().message.find("refused"), std::string::npos)
        << refused.error().message;

    const auto start = run.log.start_record();
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(start->at("stdin"), "pipe,idle");
    EXPECT_TRUE(run.process->running());
    EXPECT_TRUE(run.log.events("stdin_eof").empty());

    // Closing stdin is the only thing that ends wait_stdin. The exit must follow with exactly one
    // stdin_eof event and no stdin_data events.
    run.process->close_stdin();
    EXPECT_EQ(run.process->wait_for_exit(default_wait), 0);
    EXPECT_EQ(run.log.events("stdin_eof").size(), 1U);
    EXPECT_TRUE(run.log.events("stdin_data").empty());
}

// One scripted run: its name, the script, the expected exit status, and the exact expected stdout
// and stderr.
struct ScriptCase {
    const char* name;
    std::string script;
    int status;
    std::string out; // "{port}" stands for the bound port
    std::string err;
};

// Keeps the test's name, not a byte dump, in failure reports and ctest's test list.
void PrintTo(const ScriptCase& script_case, std::ostream* out) {
    *out << script_case.name;
}

class FixtureScript : public testing::TestWithParam<ScriptCase> {};

// Runs one script to its end and compares both streams byte for byte against the case's expected
// text.
TEST_P(FixtureScript, WritesExactlyWhatTheScriptSays) {
    const ScriptCase& c = GetParam();
    FixtureRun run;
    ASSERT_OK(run.start(c.script));
    EXPECT_EQ(run.process->wait_for_exit(default_wait), c.status);
    std::string out = c.out;
    std::string err = c.err;
    // When the script bound a port, the port from the first bound event replaces the markers in
    // both expected texts. Cases without bind keep their text as written.
    if (const auto bound = run.log.events("bound"); !bound.empty()) {
        out = replace_port(out, bound[0]["port"].get<std::uint16_t>());
        err = replace_port(err, bound[0]["port"].get<std::uint16_t>());
    }
    EXPECT_EQ(run.process->stdout_text(), out);
    EXPECT_EQ(run.process->stderr_text(), err);
    const auto exits = run.log.events("exit");
    // Status 2 marks the two scripts below that the fixture rejects. Only the other runs must log
    // exactly one exit event carrying their status.
    if (c.status != 2) {
        ASSERT_EQ(exits.size(), 1U) << run.log.summary();
        EXPECT_EQ(exits[0]["code"], c.status);
    }
}

// Each case's name becomes its test name. Expected text containing a NUL uses the s suffix, so the
// std::string keeps its full length instead of stopping at the NUL. Repeat shows that a count of 0
// writes nothing. A fixed announce text needs no bind, but a bare announce uses the {port}
// template and fails without one.
INSTANTIATE_TEST_SUITE_P(
    Scripts, FixtureScript,
    testing::Values(
        ScriptCase{"Escapes", R"(out:a\;b\\c\t\x00\xff\n;err:E\r\n;out:\q)", 0,
                   "a;b\\c\t\0\xff\n\\q"s, "E\r\n"},
        ScriptCase{"DefaultAnnouncement", "bind;announce", 0, "TAVRIN_PORT={port}\n", ""},
        ScriptCase{"AnnouncementTemplate", R"(bind;announce:  TAVRIN_PORT= +00{port} \r\n)", 0,
                   "  TAVRIN_PORT= +00{port} \r\n", ""},
        ScriptCase{"AnnouncementOnStderr", "bind;announce_err", 0, "", "TAVRIN_PORT={port}\n"},
        ScriptCase{"Repeat", R"(out_repeat:3:a\;b\n;out_repeat:0:x)", 0, "a;b\na;b\na;b\n", ""},
        ScriptCase{"FixedPortTextNeedsNoBind", R"(announce:TAVRIN_PORT=8080\n;exit:3)", 3,
                   "TAVRIN_PORT=8080\n", ""},
        ScriptCase{"UnknownAction", "out:x;bogus;out:y", 2, "x",
                   "tavrin-fixture: unknown action \"bogus\"\n"},
        ScriptCase{"PortWithoutBind", "announce", 2, "",
                   "tavrin-fixture: \"announce\" with {port} needs \"bind\" first\n"}),
    [](const testing::TestParamInfo<ScriptCase>& param) { return std::string(param.param.name); });

// The server contract: no server outlives its shell, whatever it is doing when the shell goes.
TEST(FixtureServer, EndsAtTheEndOfItsInputInEveryModeUnlessTheScriptSaysOtherwise) {
    struct Case {
        std::optional<std::string> script;
        int status;
        std::optional<std::string> out{}; // unchecked where the end comes at any moment
    };
    // Every case starts with stdin on /dev/null, so the fixture meets end-of-file at once and must
    // exit with the listed status whatever its script is doing. Only outlive_stdin lets the script
    // run on, here until exit:4.
    const Case cases[] = {
        {std::nullopt, 0},
        {"bind;listen;serve", 0},
        {"sleep:600000", 0},
        {"bind;wait_stdin", 0},
        {R"(outlive_stdin;sleep:300;out:still here\n;exit:4)", 4, "still here\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script.value_or("(default)"));
        FixtureRun run;
        // /dev/null: end-of-file at once.
        ASSERT_OK(run.start(c.script, StdinMode::null_device));
        EXPECT_EQ(run.process->wait_for_exit(default_wait), c.status);
        if (c.out) {
            EXPECT_EQ(run.process->stdout_text(), *c.out);
        }
        EXPECT_EQ(run.log.events("stdin_eof").size(), 1U) << run.log.summary();
        const auto exits = run.log.events("exit");
        ASSERT_EQ(exits.size(), 1U) << run.log.summary();
        EXPECT_EQ(exits[0]["code"], c.status);
    }
}

// Both streams together carry 600,000 bytes, more than the pipes can buffer. The run only finishes
// if the harness drains stdout and stderr while the fixture writes. A flood_done event with
// complete=true shows every write went through.
TEST(FixtureServer, FloodWritesEveryByteOnBothStreamsThenLogs) {
    constexpr std::size_t bytes = 300'000; // several pipe buffers' worth
    FixtureRun run;
    ASSERT_OK(run.start("flood:" + std::to_string(bytes) + ";exit:0"));
    EXPECT_EQ(run.process->wait_for_exit(default_wait), 0);
    EXPECT_EQ(run.process->stdout_text().size(), bytes);
    EXPECT_EQ(run.process->stderr_text().size(), bytes);
    EXPECT_TRUE(run.process->stdout_text().starts_with("flood 0 xxx"));
    const auto done = run.log.events("flood_done");
    ASSERT_EQ(done.size(), 1U);
    EXPECT_EQ(done[0]["complete"], true);
}

// A plain Xlib client standing in for a GTK window, on a connection of its own.
class ProbeWindow {
public:
    // Background pixel value. The window test expects pixel_at to return its three bytes as red
    // 0x2b, green 0x57 and blue 0x97.
    static constexpr unsigned long background = 0x2b5797;

    // Opens its own display connection, so its requests and events are separate from the XDisplay
    // under test. If opening fails, it returns early and ok() is false. The other members need an
    // open display.
    explicit ProbeWindow(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
        if (m_display == nullptr) return;
        XSetWindowAttributes attributes{};
        attributes.background_pixel = background;
        // A 300x200 window at 100,50 covers x 100..399 and y 50..249. So 250,150 falls inside it
        // and 50,20 falls outside, as the pixel checks assume.
        m_window = XCreateWindow(m_display, DefaultRootWindow(m_display), 100, 50, 300, 200, 0,
                                 CopyFromParent, InputOutput, nullptr, CWBackPixel, &attributes);
        XStoreName(m_display, m_window, "Probe");
        const Atom utf8 = XInternAtom(m_display, "UTF8_STRING", False);
        // The UTF-8 _NET_WM_NAME differs from WM_NAME, so the test can tell that title prefers it.
        set_string("_NET_WM_NAME", utf8, "Probe \xc3\xa9");
        set_string("WM_WINDOW_ROLE", XA_STRING, "splash");
        XClassHint hint{const_cast<char*>("probe"), const_cast<char*>("Probe")};
        XSetClassHint(m_display, m_window, &hint);
        const long motif[5] = {1L << 1, 0, 0, 0, 0}; // decorations given, and none
        const Atom hints = XInternAtom(m_display, "_MOTIF_WM_HINTS", False);
        // Five 32-bit items, with flags bit 1 set and decorations 0. window_info reads these into
        // the fields the test expects to count as undecorated.
        XChangeProperty(m_display, m_window, hints, hints, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(motif), 5);
        m_delete = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
        m_protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
        // Listing WM_DELETE_WINDOW in WM_PROTOCOLS is what makes XDisplay::close_window accept
        // this window.
        XSetWMProtocols(m_display, m_window, &m_delete, 1);
        XMapWindow(m_display, m_window);
        // XSync ensures the window and all its properties exist on the server before the
        // constructor returns, so another connection can find it at once.
        XSync(m_display, False);
    }
    ProbeWindow(const ProbeWindow&) = delete;
    ProbeWindow& operator=(const ProbeWindow&) = delete;
    ~ProbeWindow() {
        if (m_display != nullptr) XCloseDisplay(m_display);
    }

    [[nodiscard]] bool ok() const { return m_display != nullptr; }

    // True once a WM_DELETE_WINDOW client message has arrived.
    [[nodiscard]] bool wait_for_delete(milliseconds timeout) {
        // Polls until the deadline. XCheckTypedWindowEvent never blocks and removes only
        // ClientMessage events for this window. Client messages are delivered without any input
        // selection.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            XEvent event{};
            while (XCheckTypedWindowEvent(m_display, m_window, ClientMessage, &event)) {
                // Matches the shape close_window sends: type WM_PROTOCOLS, format 32, and
                // WM_DELETE_WINDOW as the first item. Other client messages are consumed and
                // ignored.
                if (event.xclient.message_type == m_protocols && event.xclient.format == 32 &&
                    static_cast<Atom>(event.xclient.data.l[0]) == m_delete)
                    return true;
            }
            std::this_thread::sleep_for(milliseconds{20});
        }
        return false;
    }

    // The sync makes the destruction visible to other connections before the call returns. The
    // display itself stays open until the destructor runs.
    void destroy() {
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }

private:
    // Replaces the property with the string's bytes in 8-bit format. No trailing NUL is stored,
    // and the size must fit in an int.
    void set_string(const char* name, Atom type, const std::string& value) {
        XChangeProperty(m_display, m_window, XInternAtom(m_display, name, False), type, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(value.data()),
                        static_cast<int>(value.size()));
    }

    // Null when opening failed. Otherwise the destructor owns and closes it.
    Display* m_display;
    Window m_window = None;
    Atom m_delete = None;
    Atom m_protocols = None;
};

TEST(XWindows, SeesAClientWindowClosesItAndReadsItsPixels) {
    auto x = XDisplay::open(xvfb().display());
    ASSERT_OK(x);
    ProbeWindow probe(xvfb().display());
    ASSERT_TRUE(probe.ok());

    // with_role finds the window by WM_WINDOW_ROLE, which ProbeWindow set to "splash".
    const auto window = x->wait_for_window(with_role("splash"), default_wait, "the probe window");
    ASSERT_OK(window);
    EXPECT_EQ(window->title, "Probe \xc3\xa9");
    EXPECT_EQ(window->wm_name, "Probe");
    EXPECT_EQ(window->res_name, "probe");
    EXPECT_EQ(window->res_class, "Probe");
    EXPECT_EQ(window->x, 100);
    EXPECT_EQ(window->y, 50);
    EXPECT_EQ(window->width, 300U);
    EXPECT_EQ(window->height, 200U);
    EXPECT_FALSE(window->decorated());
    EXPECT_TRUE(window->accepts_delete);
    EXPECT_TRUE(with_class("Probe")(*window));
    // title holds the UTF-8 _NET_WM_NAME, so matching against the plain WM_NAME text must fail.
    EXPECT_FALSE(with_title("Probe")(*window));

    // 250,150 lies inside the probe window and 50,20 outside it. pixel_at(1920, 0) failing
    // requires a screen at most 1920 pixels wide.
    const Rgb expected{0x2b, 0x57, 0x97};
    ASSERT_OK(x->pixel_at(250, 150));
    EXPECT_EQ(to_string(x->pixel_at(250, 150).value()), to_string(expected));
    EXPECT_NE(to_string(x->pixel_at(50, 20).value()), to_string(expected));
    EXPECT_FALSE(x->pixel_at(1920, 0).has_value());

    const fs::path shot =
        fs::temp_directory_path() / ("tavrin-shot-" + std::to_string(::getpid()) + ".png");
    ASSERT_OK(x->screenshot(shot));
    // ImageMagick, when present, proves the file decodes and holds the same pixel.
    const std::string command =
        "convert '" + shot.string() + "' -format '%[hex:p{250,150}]' info: 2>/dev/null";
    // If convert is missing or fails, pclose reports non-zero and the check is skipped. Its hex
    // output is compared on the first six characters only.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[64] = {};
        const std::string answer = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
        if (::pclose(pipe) == 0) {
            EXPECT_EQ(answer.substr(0, 6), "2B5797") << answer;
        }
    }
    fs::remove(shot);

    // close_window only sends the request. The probe must receive it, yet the window stays until
    // the probe destroys it.
    ASSERT_OK(x->close_window(window->id));
    EXPECT_TRUE(probe.wait_for_delete(default_wait));
    // The harness only asks; the window is still there until its owner acts.
    EXPECT_TRUE(x->window_info(window->id).has_value());
    probe.destroy();
    ASSERT_OK(x->wait_for_window_gone(with_role("splash"), default_wait, "the probe window"));
    // Once the window is destroyed, window_info finds nothing, so a second close must fail.
    EXPECT_FALSE(x->close_window(window->id).has_value());
}

// The xclose tool exits 1 when no window has the role and does not touch the probe. It exits 0
// after sending a delete to the window matching both class and role.
TEST(XClose, SendsDeleteToTheMatchingWindowOnly) {
    ProbeWindow probe(xvfb().display());
    ASSERT_TRUE(probe.ok());
    // Prepends --display so every run targets the shared server. A start failure yields nullopt,
    // which also fails the caller's EXPECT_EQ.
    const auto run_xclose = [](std::vector<std::string> args) {
        args.insert(args.begin(), {"--display", xvfb().display()});
        auto process = ShellProcess::start({.program = TAVRIN_E2E_XCLOSE_PATH, .args = args});
        EXPECT_TRUE(process.has_value()) << process.error().message;
        return process ? process->wait_for_exit(default_wait) : std::nullopt;
    };
    EXPECT_EQ(run_xclose({"--role", "main"}), 1);
    EXPECT_FALSE(probe.wait_for_delete(milliseconds{200}));
    EXPECT_EQ(run_xclose({"--wait", "10000", "--class", "probe", "--role", "splash"}), 0);
    EXPECT_TRUE(probe.wait_for_delete(default_wait));
}

} // namespace
} // namespace tavrin::e2e
