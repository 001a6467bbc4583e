// The real shell under Xvfb against the fixture server: start-up, the splash, the supervisor's
// hand-over to the main window, its failures, and the server's end.

#include "tests/e2e/harness.hpp"
#include "tests/fixtures/fixture_page.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

namespace tavrin::e2e {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kProductShell = TAVRIN_E2E_PRODUCT_SHELL;
const std::filesystem::path kTestShell = TAVRIN_E2E_TEST_SHELL;
const std::filesystem::path kProbe = TAVRIN_E2E_PROBE;
// A run that should end by itself does so well within this.
constexpr milliseconds kEnds{60'000};

std::string test_name() {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Keeps a screenshot of the screen for people to look at; never fails a test.
void keep_screenshot(XDisplay& x, std::string_view tag) {
    std::filesystem::path folder = std::filesystem::path(TAVRIN_E2E_SCREENSHOTS);
    std::filesystem::create_directories(folder);
    (void)x.screenshot(folder / (test_name() + "-" + std::string(tag) + ".png"));
}

// Waits until the screen shows `colour` at (x, y); false when it never does.
bool wait_for_colour(XDisplay& x, int px, int py, Rgb colour) {
    const auto until = std::chrono::steady_clock::now() + kEnds;
    while (std::chrono::steady_clock::now() < until) {
        if (auto pixel = x.pixel_at(px, py); pixel && *pixel == colour) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

struct LaunchOptions {
    std::string script; // TAVRIN_FIXTURE_SCRIPT; empty: the demo
    std::filesystem::path shell = kTestShell;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    ServerFile server_file = ServerFile::executable;
    bool with_display = true;
    std::string folder_tag; // InstallOptions::folder_tag
    std::vector<std::pair<std::string, std::string>> env{};
};

class Shell : public ::testing::Test {
protected:
    void SetUp() override {
        auto xvfb = shared_xvfb();
        ASSERT_TRUE(xvfb) << xvfb.error().message;
        m_xvfb = *xvfb;
        auto x = XDisplay::open(m_xvfb->display());
        ASSERT_TRUE(x) << x.error().message;
        m_x.emplace(std::move(x).value());
    }

    void launch(const LaunchOptions& options) {
        m_dir.emplace(require(InstallDir::create(InstallOptions{.shell = options.shell,
                                                                .server_file = options.server_file,
                                                                .folder_tag = options.folder_tag}),
                              "install folder"));
        m_log.emplace(m_dir->file("fixture.log"));
        ProcessOptions process{
            .program = m_dir->shell_path(), .args = options.args, .cwd = options.cwd};
        if (options.with_display) {
            process.env = display_env(*m_xvfb);
        } else {
            process.env_remove = {"DISPLAY", "WAYLAND_DISPLAY"};
        }
        process.env.push_back(m_log->env());
        process.env.insert(process.env.end(), options.env.begin(), options.env.end());
        if (!options.script.empty())
            process.env.emplace_back("TAVRIN_FIXTURE_SCRIPT", options.script);
        m_shell.emplace(require(ShellProcess::start(process), "start the shell"));
    }

    // The server the shell started, from the fixture's own start record.
    pid_t server_pid() {
        require(m_log->wait_for_event("start", kEnds), "the fixture's start record");
        auto pid = m_log->server_pid();
        if (!pid) throw std::runtime_error("no server pid");
        m_server_guard.emplace(*pid);
        return *pid;
    }

    WindowInfo wait_window(std::string role) {
        return require(m_x->wait_for_window(with_role(role), kEnds, role + " window"),
                       "wait for the " + role + " window");
    }

    int wait_exit() {
        auto status = m_shell->wait_for_exit(kEnds);
        if (!status) {
            ADD_FAILURE() << "the shell did not end; stderr:\n" << m_shell->stderr_text();
            throw std::runtime_error("no exit");
        }
        return *status;
    }

    std::uint16_t announced_port() {
        auto record = require(m_log->wait_for_event("announced", kEnds), "announcement");
        return record.at("port").get<std::uint16_t>();
    }

    const Xvfb* m_xvfb = nullptr;
    std::optional<XDisplay> m_x;
    std::optional<InstallDir> m_dir;
    std::optional<FixtureLog> m_log;
    std::optional<ShellProcess> m_shell;
    std::optional<PidGuard> m_server_guard;
};

// --- the whole start and end ---

TEST_F(Shell, HandsOverFromSplashToMainWindowAndKillsTheServerWhenMainCloses) {
    launch({.shell = kProductShell});
    const pid_t server = server_pid();
    WindowInfo main = wait_window("main");
    require(m_x->wait_for_window_gone(with_role("splash"), kEnds, "splash"), "splash closes");
    require(m_log->wait_for([](const LogRecord& r) { return r.value("event", "") == "request"; },
                            kEnds, "the main window's request"),
            "main window request");
    EXPECT_EQ(main.width, 1440u);
    EXPECT_EQ(main.height, 900u);
    EXPECT_EQ(main.title, "Tavrin");
    EXPECT_TRUE(main.decorated());
    const Rgb demo{fixture::demo_page_red, fixture::demo_page_green, fixture::demo_page_blue};
    EXPECT_TRUE(wait_for_colour(*m_x, main.x + 10, main.y + 10, demo)) << "the page never showed";
    keep_screenshot(*m_x, "main");

    // One probe: opened and closed by the shell with no data, before the page's connections.
    auto connections = m_log->connections();
    ASSERT_FALSE(connections.empty()) << m_log->summary();
    EXPECT_EQ(connections[0].bytes, "") << m_log->summary();
    EXPECT_EQ(connections[0].closed_by, "peer") << m_log->summary();
    EXPECT_TRUE(connections[0].requests.empty());
    auto requests = m_log->requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].value("method", ""), "GET");
    EXPECT_EQ(requests[0].value("path", ""), "/");

    require(m_x->close_window(main.id), "close the main window");
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(wait_for_pid_gone(server, kEnds)) << "the server outlived the main window";
    EXPECT_EQ(m_shell->stderr_text(), "");
}

// Arguments that the test shell would act on: a 1 ms deadline would fail this slow server's
// start, a bad version the manifest. The product runs as if it had none, and passes none on.
TEST_F(Shell, IgnoresItsCommandLine) {
    launch({.script = "bind;announce;sleep:1500;listen;serve",
            .shell = kProductShell,
            .args = {"--deadline-ms=1", "--bad-version", "x y"}});
    server_pid();
    WindowInfo main = wait_window("main");
    EXPECT_EQ(m_log->start_record()->at("argv"),
              nlohmann::json::array({m_dir->server_path().string()}));
    require(m_x->close_window(main.id), "close the main window");
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(m_shell->stderr_text(), "");
}

TEST_F(Shell, SplashShowsTheEmbeddedPageCentredWithoutDecorations) {
    launch({.script = "sleep:600000", .shell = kProductShell});
    server_pid();
    WindowInfo splash = wait_window("splash");
    EXPECT_EQ(splash.width, 220u);
    EXPECT_EQ(splash.height, 220u);
    EXPECT_FALSE(splash.decorated());
    EXPECT_EQ(splash.title, "Tavrin");
    EXPECT_EQ(splash.x, (1920 - 220) / 2);
    EXPECT_EQ(splash.y, (1080 - 220) / 2);

    // The window carries the compiled-in 32x32 icon: transparent corners, the tile's colour
    // in the middle of each edge.
    const WindowInfo::Icon* icon = nullptr;
    for (const auto& candidate : splash.icons)
        if (candidate.width == 32 && candidate.height == 32) icon = &candidate;
    ASSERT_NE(icon, nullptr) << splash.icons.size() << " icons";
    for (unsigned at : {0u, 31u, 32u * 31u, 32u * 32u - 1u})
        EXPECT_EQ(icon->argb[at] >> 24, 0u);
    for (unsigned at : {16u, 32u * 31u + 16u, 32u * 16u, 32u * 16u + 31u})
        EXPECT_EQ(icon->argb[at], 0xFF1A1D21u) << at;

    // The page's dark background shows once the asset page has loaded.
    EXPECT_TRUE(wait_for_colour(*m_x, splash.x + 4, splash.y + 4, Rgb{0x12, 0x14, 0x16}));
    // The logo sits in the middle of the page, light on the dark background.
    keep_screenshot(*m_x, "splash");
    int light = 0;
    for (int dy = 62; dy < 158; dy += 4) {
        for (int dx = 62; dx < 158; dx += 4) {
            auto pixel = m_x->pixel_at(splash.x + dx, splash.y + dy);
            if (pixel && pixel->red > 0xC0 && pixel->green > 0xC0 && pixel->blue > 0xC0) ++light;
        }
    }
    EXPECT_GT(light, 10) << "no logo in the middle of the splash";
}

// --- no window on screen before its page can paint ---

// The main window's page is held back by the server: the window goes on screen only once its
// page has arrived, not blank for the whole load.
TEST_F(Shell, MainWindowGoesOnScreenOnceItsPageHasArrived) {
    auto watch = require(MapWatch::start(m_xvfb->display()), "watch the maps");
    launch({.shell = kProductShell, .env = {{"TAVRIN_FIXTURE_PAGE_DELAY_MS", "1000"}}});
    server_pid();
    const auto mapped = require(watch->wait_for_map("main", kEnds), "the main window maps");
    const auto sent = require(m_log->wait_for_event("page_sent", kEnds), "the page is sent");
    EXPECT_GE(mapped.t_ms, sent.at("t_ms").get<std::int64_t>()) << m_log->summary();
    WindowInfo main = wait_window("main");
    const Rgb demo{fixture::demo_page_red, fixture::demo_page_green, fixture::demo_page_blue};
    EXPECT_TRUE(wait_for_colour(*m_x, main.x + 10, main.y + 10, demo)) << "the page never showed";
    require(m_x->close_window(main.id), "close the main window");
    EXPECT_EQ(wait_exit(), 0);
}

// The splash is closed as the main window is opened, but the main page is held back: the splash
// stays on screen until the main window is, so there is no moment with no window at all.
TEST_F(Shell, TheSplashStaysOnScreenUntilTheMainWindowIs) {
    auto watch = require(MapWatch::start(m_xvfb->display()), "watch the maps");
    launch({.script = "bind;listen;sleep:1000;announce;serve",
            .shell = kProductShell,
            .env = {{"TAVRIN_FIXTURE_PAGE_DELAY_MS", "1000"}}});
    const auto splash = require(watch->wait_for_map("splash", kEnds), "the splash maps");
    const auto main = require(watch->wait_for_map("main", kEnds), "the main window maps");
    require(m_x->wait_for_window_gone(with_role("splash"), kEnds), "the splash goes");
    std::optional<MapWatch::Unmapped> splash_gone;
    for (const auto& unmapped : watch->unmaps())
        if (unmapped.window == splash.window) splash_gone = unmapped;
    ASSERT_TRUE(splash_gone) << "the splash's unmap was not seen";
    EXPECT_GT(splash_gone->seq, main.seq)
        << "the splash went " << main.t_ms - splash_gone->t_ms << " ms before the main window came";
    require(m_x->close_window(wait_window("main").id), "close the main window");
    EXPECT_EQ(wait_exit(), 0);
}

TEST_F(Shell, ClosingTheSplashBeforeTheMainWindowEndsWithStatusZeroAndLeavesTheServer) {
    // A server that would end with its input could not show that the shell left it running.
    launch({.script = "outlive_stdin;sleep:600000", .shell = kProductShell});
    const pid_t server = server_pid();
    WindowInfo splash = wait_window("splash");
    require(m_x->close_window(splash.id), "close the splash");
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(pid_alive(server));
}

// --- start-up failures ---

TEST_F(Shell, MissingOrUnstartableServerIsFatal) {
    struct Case {
        ServerFile file;
        std::string error;
    };
    for (const auto& c : {Case{ServerFile::missing, "No such file or directory"},
                          Case{ServerFile::not_executable, "Permission denied"}}) {
        launch({.shell = kProductShell, .server_file = c.file});
        EXPECT_EQ(wait_exit(), 101);
        const std::string err = m_shell->stderr_text();
        EXPECT_NE(err.find("could not start tavrin-server: "), std::string::npos) << err;
        EXPECT_NE(err.find(c.error), std::string::npos) << err;
    }
}

TEST_F(Shell, StartUpFailuresEndWithStatus101) {
    struct Case {
        LaunchOptions options;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{.args = {"--bad-version"}},
         {"could not build the application manifest: ",
          "failed to create the generated application context\n"}},
        {{.args = {"--bad-pubkey"}}, {"error while running Tavrin: ", "updater"}},
        {{.shell = kProductShell, .with_display = false}, {"error while running Tavrin: "}},
    };
    for (const auto& c : cases) {
        launch(c.options);
        EXPECT_EQ(wait_exit(), 101);
        const std::string err = m_shell->stderr_text();
        for (const auto& text : c.expected)
            EXPECT_NE(err.find(text), std::string::npos) << err;
        EXPECT_TRUE(m_log->records().empty()) << "the server was started";
    }
}

// --- what the server gets ---

TEST_F(Shell, ServerRunsInTheShellsDirectoryWithItsEnvironmentAndAnOpenEmptyStdin) {
    const auto elsewhere =
        std::filesystem::temp_directory_path() / ("tavrin-cwd-" + std::to_string(::getpid()));
    std::filesystem::create_directories(elsewhere);
    launch({.shell = kProductShell, .cwd = elsewhere});
    server_pid();
    wait_window("main");

    auto start = *m_log->start_record();
    EXPECT_EQ(std::filesystem::path(start.at("cwd").get<std::string>()),
              std::filesystem::canonical(elsewhere));
    EXPECT_EQ(start.at("argv"), nlohmann::json::array({m_dir->server_path().string()}));

    // Exactly the shell's own environment.
    std::ifstream environ_file("/proc/" + std::to_string(m_shell->pid()) + "/environ");
    std::stringstream raw;
    raw << environ_file.rdbuf();
    nlohmann::json shell_env = nlohmann::json::object();
    std::string entry;
    while (std::getline(raw, entry, '\0')) {
        auto eq = entry.find('=');
        if (eq != std::string::npos) shell_env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    EXPECT_EQ(start.at("env"), shell_env);
    EXPECT_NE(start.at("stdin").dump().find("pipe"), std::string::npos) << start.dump();
    EXPECT_TRUE(m_log->events("stdin_data").empty());

    // Exactly its three pipes: what the fixture held before opening anything, and, seen from
    // outside, nothing but those and what the fixture opens itself (its log, sockets, event
    // descriptors). The shell holds descriptors without close-on-exec (WebKit's /dev/urandom).
    const auto& given = start.at("descriptors");
    EXPECT_EQ(given.size(), 3u) << given.dump();
    for (const char* fd : {"0", "1", "2"})
        EXPECT_TRUE(given.value(fd, "").starts_with("pipe:")) << given.dump();
    const std::string fd_folder = "/proc/" + std::to_string(*m_log->server_pid()) + "/fd";
    for (const auto& descriptor : std::filesystem::directory_iterator(fd_folder)) {
        const int fd = std::stoi(descriptor.path().filename().string());
        const std::string target = std::filesystem::read_symlink(descriptor.path()).string();
        if (fd <= 2) {
            EXPECT_TRUE(target.starts_with("pipe:")) << fd << " -> " << target;
        } else {
            EXPECT_TRUE(target == m_log->path().string() || target.starts_with("socket:") ||
                        target.starts_with("anon_inode:"))
                << fd << " -> " << target;
        }
    }
    EXPECT_TRUE(m_log->events("stdin_eof").empty());

    // However the shell ends, the server then sees the end of its standard input.
    m_shell->send_signal(SIGKILL);
    require(m_log->wait_for_event("stdin_eof", kEnds), "end of the server's stdin");
    std::filesystem::remove_all(elsewhere);
}

// --- the supervisor's failures ---

TEST_F(Shell, ServerExitingBeforeAnnouncingEndsWithStatusOne) {
    // Longer than the splash may stay unpainted off screen: it is up while the shell waits, and
    // stays until the end.
    launch({.script = "sleep:3000;exit:3"});
    wait_window("splash");
    EXPECT_EQ(wait_exit(), 1);
    EXPECT_EQ(m_shell->stderr_text(),
              "server exited before reporting a port: Terminated { code: Some(3), signal: None }\n"
              "the local server did not start in time\n");
}

// The product's 90 s deadline is longer than the test waits for the end: the exit is noticed
// while probing, not at the deadline.
TEST_F(Shell, ServerExitingAfterAnnouncingEndsWithStatusOneWithoutWaitingForTheDeadline) {
    launch({.script = "bind;announce;sleep:300;err:going\n;exit:3", .shell = kProductShell});
    EXPECT_EQ(wait_exit(), 1);
    EXPECT_EQ(m_shell->stderr_text(), "[server] going\n\n"
                                      "server exited before accepting a connection on port " +
                                          std::to_string(announced_port()) +
                                          ": Terminated { code: Some(3), signal: None }\n"
                                          "the local server did not start in time\n");
}

TEST_F(Shell, NoUsableAnnouncementBeforeTheDeadlineEndsWithStatusOne) {
    struct Case {
        std::string name;
        std::string script;
        bool relayed_announcement;
    };
    const Case cases[] = {
        {"silent", "sleep:600000", false},
        {"announces but never listens", "bind;announce;sleep:600000", false},
        {"announces on stderr", "bind;announce_err;sleep:600000", true},
        // Port 0 is taken and probed to the end: the valid announcement after it is ignored.
        {"announces port 0", "out:TAVRIN_PORT=0\\n;bind;announce;listen;serve", false},
        // The announcement ends a line cut at the reader's limit: only a piece, no line.
        {"announces at the end of an over-long line",
         "bind;out_repeat:1048576:x;announce;listen;serve", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        launch({.script = c.script, .args = {"--deadline-ms=2000"}});
        server_pid();
        EXPECT_EQ(wait_exit(), 1);
        EXPECT_GE(std::chrono::steady_clock::now() - started, 2000ms) << "gave up early";
        std::string expected = "the local server did not start in time\n";
        if (c.relayed_announcement)
            expected =
                "[server] TAVRIN_PORT=" + std::to_string(announced_port()) + "\n\n" + expected;
        EXPECT_EQ(m_shell->stderr_text(), expected);
        for (const auto& connection : m_log->connections())
            EXPECT_EQ(connection.bytes, "") << "the shell only probes";
        EXPECT_TRUE(m_log->events("request").empty()) << "a main window was opened";
    }
}

// --- the supervisor's successes ---

TEST_F(Shell, FirstValidAnnouncementOpensTheMainWindow) {
    struct Case {
        std::string name;
        std::string script;
        std::vector<std::string> args;
    };
    const Case cases[] = {
        {"invalid lines first",
         "bind;out:TAVRIN_PORT=\\n;out:TAVRIN_PORT=+\\n;out:TAVRIN_PORT=-80\\n;"
         "out:TAVRIN_PORT=65536\\n;out:tavrin_port=80\\n;out:TAVRIN_PORT:80\\n;out:hello\\n;"
         "announce:  TAVRIN_PORT= +00{port} \\r\\n;listen;serve",
         {}},
        {"two announcements", "bind;announce;out:TAVRIN_PORT=1\\n;listen;serve", {}},
        // The first piece of a cut line would read as port 0.
        {"after an over-long line of zeros",
         "bind;out:TAVRIN_PORT=;out_repeat:1100000:0;out:\\n;announce;listen;serve",
         {}},
        {"listens late, before the deadline",
         "bind;announce;sleep:2500;listen;serve",
         {"--deadline-ms=10000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch({.script = c.script, .args = c.args});
        server_pid();
        WindowInfo main = wait_window("main");
        require(m_log->wait_for_event("request", kEnds), "the main window's request");
        require(m_x->close_window(main.id), "close the main window");
        EXPECT_EQ(wait_exit(), 0);
        EXPECT_EQ(m_shell->stderr_text(), "");
    }
}

// Errors are relayed while the shell waits for the server, probing included; later
// announcements are ordinary dropped lines then. Nothing is shown once the main window is open.
TEST_F(Shell, RelaysServerErrorsUntilTheMainWindowOpens) {
    launch(
        {.script =
             "bind;err:first\\n;err:second\\r\\n;err:third\\r;sleep:200;err:bad\\xff\\n;sleep:300;"
             "announce;sleep:300;err:probing\\n;out:TAVRIN_PORT=1\\n;sleep:300;listen;"
             "sleep:3000;err:late\\n;serve"});
    server_pid();
    WindowInfo main = wait_window("main");
    require(m_log->wait_for(
                [](const LogRecord& r) {
                    return r.value("event", "") == "output" && r.value("text", "") == "late\\n";
                },
                kEnds, "the late error line"),
            "late error line");
    require(m_x->close_window(main.id), "close the main window");
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_EQ(m_shell->stderr_text(), "[server] first\n\n"
                                      "[server] second\r\n\n"
                                      "[server] third\r\n"
                                      "[server] bad\xEF\xBF\xBD\n\n"
                                      "[server] probing\n\n");
}

// Far more than the pipes and the one-event queue hold, on both streams, while the shell still
// waits for the server (probing) and after the main window is open.
TEST_F(Shell, HeavyOutputAfterTheAnnouncementNeverStallsTheServer) {
    struct Case {
        std::string name;
        std::string script;
        // A standard-error line that must have been shown: the flood could not have finished
        // with it unread. The last pipe's worth may come after the main window, unshown.
        std::string relayed;
    };
    const Case cases[] = {
        {"before listening", "bind;announce;flood:400000;listen;serve", "[server] flood 2000 x"},
        {"after the main window opened", "bind;announce;listen;flood:20000000;serve", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launch({.script = c.script});
        server_pid();
        WindowInfo main = wait_window("main");
        auto done = require(m_log->wait_for_event("flood_done", kEnds), "the server's output");
        EXPECT_EQ(done.at("complete"), true);
        require(m_x->close_window(main.id), "close the main window");
        EXPECT_EQ(wait_exit(), 0);
        if (!c.relayed.empty()) {
            EXPECT_NE(m_shell->stderr_text().find(c.relayed), std::string::npos);
        }
    }
}

// --- the framework layer and the window-event hook, through a probe program ---

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

std::ptrdiff_t index_of(const std::vector<std::string>& all, std::string_view line,
                        std::size_t occurrence = 1) {
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i] == line && --occurrence == 0) return static_cast<std::ptrdiff_t>(i);
    return -1;
}

class Probe : public Shell {
protected:
    void start_probe(std::vector<std::string> args,
                     std::vector<std::pair<std::string, std::string>> env = {}) {
        ProcessOptions process{.program = kProbe, .args = std::move(args)};
        process.env = display_env(*m_xvfb);
        for (auto& pair : env)
            process.env.push_back(std::move(pair));
        m_shell.emplace(require(ShellProcess::start(process), "start the probe"));
    }
};

TEST_F(Probe, OpensAssetAndExternalPagesAndEndsWhenTheLastWindowIsClosed) {
    // The fixture in its demo mode is the external page's server.
    m_dir.emplace(require(InstallDir::create(), "install folder"));
    m_log.emplace(m_dir->file("fixture.log"));
    // Its input stays open, as the shell keeps it, or it would end at once.
    auto server = require(ShellProcess::start({.program = m_dir->server_path(),
                                               .env = {m_log->env()},
                                               .stdin_mode = StdinMode::pipe}),
                          "start the fixture");
    const std::string url = "http://127.0.0.1:" + std::to_string(announced_port()) + "/";

    start_probe({"windows", url});
    require(m_shell->wait_for_stdout("loaded asset tavrin://localhost/page.html", kEnds),
            "asset page");
    require(m_shell->wait_for_stdout("loaded external " + url, kEnds), "external page");
    EXPECT_NE(m_shell->stdout_text().find("duplicate label refused: yes"), std::string::npos);
    WindowInfo asset = require(m_x->wait_for_window(with_role("asset"), kEnds), "asset window");
    WindowInfo external = require(m_x->wait_for_window(with_role("external"), kEnds), "external");
    EXPECT_EQ(asset.width, 300u);
    EXPECT_EQ(asset.height, 200u);
    EXPECT_EQ(asset.x, (1920 - 300) / 2);
    EXPECT_TRUE(wait_for_colour(*m_x, asset.x + 150, asset.y + 100, Rgb{0x20, 0xa0, 0x40}));
    const Rgb demo{fixture::demo_page_red, fixture::demo_page_green, fixture::demo_page_blue};
    EXPECT_TRUE(wait_for_colour(*m_x, external.x + 10, external.y + 10, demo));
    keep_screenshot(*m_x, "windows");

    require(m_x->close_window(asset.id), "close the asset window");
    require(m_shell->wait_for_stdout("event asset destroyed", kEnds), "asset destroyed");
    EXPECT_TRUE(m_shell->running()) << "one window is still open";
    require(m_x->close_window(external.id), "close the external window");
    EXPECT_EQ(wait_exit(), 0);

    auto out = lines(m_shell->stdout_text());
    EXPECT_LT(index_of(out, "event asset close-requested"), index_of(out, "event asset destroyed"));
    EXPECT_LT(index_of(out, "event external close-requested"),
              index_of(out, "event external destroyed"));
    // Sizes are reported from the first layout on, for a window its hooks can already find.
    EXPECT_GE(index_of(out, "event asset resized 300x200"), 0) << m_shell->stdout_text();
    EXPECT_EQ(m_shell->stdout_text().find("(unknown)"), std::string::npos);
}

TEST_F(Probe, InitialisesPluginsInOrderAfterTheFrameworksSetsThenRunsSetupOnce) {
    start_probe({"startup"});
    EXPECT_EQ(wait_exit(), 7);
    EXPECT_EQ(
        m_shell->stdout_text(),
        "built with 0 window hooks\n"
        "init first null\n"
        "init second {\"answer\":42}\n"
        "init third null\n"
        "running\n"
        "setup first second third path event window webview app resources image menu channel \n");
}

TEST_F(Probe, APluginThatFailsToInitialiseFailsTheBuild) {
    start_probe({"startup", "fail"});
    EXPECT_EQ(wait_exit(), 101);
    const std::string out = m_shell->stdout_text();
    EXPECT_EQ(out.find("init third"), std::string::npos) << out;
    EXPECT_NE(out.find("build failed: PluginInitialization(\"second\", RecordingError"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("setup"), std::string::npos) << out;
}

TEST_F(Probe, RunsPluginPageScriptsInEveryPage) {
    start_probe({"windows", "about:blank"}, {{"PROBE_PAINT", "1"}});
    require(m_shell->wait_for_stdout("loaded asset", kEnds), "asset page");
    WindowInfo asset = require(m_x->wait_for_window(with_role("asset"), kEnds), "asset window");
    EXPECT_TRUE(wait_for_colour(*m_x, asset.x + 150, asset.y + 150, Rgb{0xa0, 0x20, 0x40}))
        << "the plugin's script did not run in the page";
}

TEST_F(Probe, RequestExitFromAnotherThreadEndsWithItsStatus) {
    start_probe({"exit-from-thread"});
    EXPECT_EQ(wait_exit(), 1);
}

TEST_F(Probe, WindowHookKillsTheServerOnlyWhenMainIsDestroyedAndOnlyOnce) {
    m_dir.emplace(require(InstallDir::create(), "install folder"));
    m_log.emplace(m_dir->file("fixture.log"));
    start_probe({"hook", m_dir->server_path().string()},
                {m_log->env(), {"TAVRIN_FIXTURE_SCRIPT", "sleep:600000"}});
    const pid_t server = server_pid();
    EXPECT_EQ(wait_exit(), 0);

    auto out = lines(m_shell->stdout_text());
    const auto terminated =
        index_of(out, "server terminated: Terminated { code: None, signal: Some(9) }");
    ASSERT_GE(terminated, 0) << m_shell->stdout_text();
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [](const std::string& line) { return line.starts_with("server"); }),
              1);
    EXPECT_GT(index_of(out, "slot empty"), index_of(out, "destroyed main"));
    EXPECT_EQ(index_of(out, "slot holds the server"), -1);
    // Not for "Main", "main2" or a refused close request; right after the real destruction.
    EXPECT_GT(terminated, index_of(out, "destroyed main"));
    EXPECT_GT(index_of(out, "destroyed main"), index_of(out, "refused close of main"));
    EXPECT_GT(index_of(out, "destroyed main"), index_of(out, "destroyed main2"));
    EXPECT_LT(terminated, index_of(out, "reopening main"));
    // The second destruction of "main" finds the slot empty.
    EXPECT_GE(index_of(out, "destroyed main", 2), 0);
    EXPECT_TRUE(wait_for_pid_gone(server, kEnds));
    EXPECT_EQ(m_shell->stderr_text(), "");
}

// The kill fails on a server that ended by itself; the hook still empties the slot, says
// nothing and the run goes on to its end.
TEST_F(Probe, WindowHookIgnoresAServerThatHasAlreadyExited) {
    start_probe({"hook", "/bin/true"});
    EXPECT_EQ(wait_exit(), 0);
    auto out = lines(m_shell->stdout_text());
    const auto terminated =
        index_of(out, "server terminated: Terminated { code: Some(0), signal: None }");
    ASSERT_GE(terminated, 0) << m_shell->stdout_text();
    const auto destroyed = index_of(out, "destroyed main");
    EXPECT_LT(terminated, destroyed);
    EXPECT_GT(index_of(out, "slot empty"), destroyed);
    EXPECT_EQ(index_of(out, "slot holds the server"), -1);
    EXPECT_GE(index_of(out, "destroyed main", 2), 0) << "the run stopped early";
    EXPECT_EQ(m_shell->stderr_text(), "");
}

// --- where the shell is installed ---

// The folder's name holds bytes that are not UTF-8: the shell must launch the server by the
// path's bytes, not by a text in which they became U+FFFD (a file that does not exist).
TEST_F(Shell, StartsItsServerFromAFolderWhoseNameIsNotUtf8) {
    launch({.shell = kProductShell, .folder_tag = "\xff\xfe-"});
    const pid_t server = server_pid();
    WindowInfo main = wait_window("main");
    require(m_x->close_window(main.id), "close the main window");
    EXPECT_EQ(wait_exit(), 0);
    EXPECT_TRUE(wait_for_pid_gone(server, kEnds));
    EXPECT_EQ(m_shell->stderr_text(), "");
}

} // namespace
} // namespace tavrin::e2e
