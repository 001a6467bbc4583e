// The command bridge in the real shell: pages of the fixture server invoke commands and report
// what they got back to the fixture, which logs it.

#include "tests/e2e/harness.hpp"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

namespace tavrin::e2e {
namespace {

const std::filesystem::path kProductShell = TAVRIN_E2E_PRODUCT_SHELL;
const std::filesystem::path kBridgeProbe = TAVRIN_E2E_BRIDGE_PROBE;
constexpr milliseconds kEnds{60'000};
constexpr std::string_view kRefusal = " not allowed by ACL";

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        auto xvfb = shared_xvfb();
        ASSERT_TRUE(xvfb) << xvfb.error().message;
        m_xvfb = *xvfb;
        install("");
    }

    // A fresh install folder whose name holds `tag`.
    void install(const std::string& tag) {
        m_log.reset();
        m_dir.emplace(require(InstallDir::create({.shell = kProductShell, .folder_tag = tag}),
                              "install folder"));
        m_log.emplace(m_dir->file("fixture.log"));
    }

    // Starts the shell with `page` as the main window's page.
    void launch(std::string_view page, std::vector<std::pair<std::string, std::string>> env = {}) {
        ProcessOptions process{.program = m_dir->shell_path()};
        process.env = display_env(*m_xvfb);
        process.env.push_back(m_log->env());
        process.env.emplace_back("TAVRIN_FIXTURE_PAGE", std::string(page));
        for (auto& pair : env)
            process.env.push_back(std::move(pair));
        m_shell.emplace(require(ShellProcess::start(process), "start the shell"));
    }

    // The results a page reported, by case name.
    nlohmann::json report(std::string_view page) {
        auto record = m_log->wait_for_report(page, kEnds);
        if (!record)
            throw std::runtime_error(record.error().message + "\nshell stderr:\n" +
                                     m_shell->stderr_text());
        return (*record)["body"]["results"];
    }

    const Xvfb* m_xvfb = nullptr;
    std::optional<InstallDir> m_dir;
    std::optional<FixtureLog> m_log;
    std::optional<ShellProcess> m_shell;
};

std::string refusal(std::string_view key) {
    return "Command " + std::string(key) + std::string(kRefusal);
}

// WebKit takes the extension's folder as UTF-8 text; a folder name that is not still gets it.
TEST_F(Bridge, WorksFromAFolderWhoseNameIsNotUtf8) {
    install("\xff\xfe-");
    launch("table");
    const nlohmann::json results = report("table");
    EXPECT_EQ(results["version"], (nlohmann::json{{"ok", true}, {"value", "0.2.0"}}));
    EXPECT_EQ(m_shell->stderr_text(), "");
}

TEST_F(Bridge, MainWindowPageGetsAnswersRefusalsAndClearErrorsAndKeepsRunning) {
    launch("table");
    const nlohmann::json results = report("table");

    EXPECT_EQ(results["version"], (nlohmann::json{{"ok", true}, {"value", "0.2.0"}}));
    EXPECT_EQ(results["name"], (nlohmann::json{{"ok", true}, {"value", "Tavrin"}}));
    EXPECT_EQ(results["no_args"]["value"], "Tavrin") << "arguments default to an empty object";
    EXPECT_EQ(results["join"]["value"], "a/c");

    const std::map<std::string, std::string> refused = {
        {"exit", "plugin:process|exit"},    {"message", "plugin:dialog|message"},
        {"close", "plugin:window|close"},   {"other_case", "plugin:app|Version"},
        {"unknown", "plugin:nothing|here"},
    };
    for (const auto& [name, key] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(results[name], (nlohmann::json{{"ok", false}, {"error", refusal(key)}}));
    }

    // Admitted without a handler: a different error from the refusal.
    EXPECT_EQ(results["tray"]["error"], "command plugin:tray|new not found");
    for (const char* name : {"from_bytes", "from_path"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(results[name]["ok"].get<bool>());
        EXPECT_NE(results[name]["error"].get<std::string>().find("image decoding is not supported"),
                  std::string::npos);
    }
    EXPECT_EQ(results["menu"]["error"], "argument \"kind\" must be a menu kind");
    EXPECT_EQ(results["title"]["value"], "Tavrin");
    EXPECT_NE(results["scene"].value("error", "").find("means nothing on this platform"),
              std::string::npos);
    EXPECT_NE(results["open_ftp"].value("error", "").find("is not allowed to be opened"),
              std::string::npos);
    EXPECT_NE(results["bad_event"].value("error", "").find("event names may hold only"),
              std::string::npos);
    EXPECT_EQ(results["event"], (nlohmann::json{{"ok", true}, {"value", {{"n", 42}}}}));

    // Bad input: a clear rejection each.
    const std::map<std::string, std::string> bad = {
        {"not_object", "must be a JSON object"},
        {"string_args", "must be a JSON object"},
        {"huge", "larger than the bridge accepts"},
        {"deep", "nested deeper than the bridge accepts"},
        {"lone_surrogate", "not valid JSON"},
        {"no_channel", "channel 987654 does not exist"},
    };
    for (const auto& [name, text] : bad) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(results[name]["ok"].get<bool>()) << results[name];
        EXPECT_NE(results[name].value("error", "").find(text), std::string::npos) << results[name];
    }
    EXPECT_EQ(results["flood"]["value"], 5000);
    EXPECT_EQ(results["after_flood"]["value"], "Tavrin");
    EXPECT_TRUE(m_shell->running());
}

TEST_F(Bridge, JudgesEachFrameByItsOwnUrlAndTrueOrigin) {
    // Another loopback port, which the grants' pattern admits.
    auto peer =
        // It ends when its standard input does, so it gets one that stays open.
        require(ShellProcess::start({.program = m_dir->server_path(),
                                     .env = {m_log->env()},
                                     .stdin_mode = StdinMode::pipe}),
                "start the peer server");
    const auto announced = require(m_log->wait_for_event("announced", kEnds), "peer announcement");
    const std::string peer_port = std::to_string(announced.at("port").get<int>());
    launch("frames", {{"TAVRIN_FIXTURE_PEER_PORT", peer_port}});

    EXPECT_EQ(report("peer")["version"]["value"], "0.2.0");
    EXPECT_EQ(report("localhost")["version"]["error"], refusal("plugin:app|version"));
    const nlohmann::json frames = report("frames");
    EXPECT_EQ(frames["top"]["value"], "0.2.0");
    // pushState changes the path, not the origin: still the admitted page.
    EXPECT_EQ(frames["pushed"]["value"], "0.2.0");
    // These frames report the parent's origin or none; their URL is what is judged.
    for (const char* name : {"blank", "srcdoc", "data"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(frames[name]["error"], refusal("plugin:app|version")) << frames[name];
    }
    // Two frames on one host cannot merge their origins to reach each other's page API.
    EXPECT_EQ(frames["domain"]["error"], "SecurityError");
}

TEST_F(Bridge, FunctionsOfAnotherFrameSpeakForNobody) {
    launch("to_localhost");
    const nlohmann::json results = report("kept");
    // Kept from a frame that then navigated to an admitted origin: refused, not admitted.
    EXPECT_FALSE(results["kept"]["ok"].get<bool>()) << results["kept"];
    EXPECT_NE(results["kept"].value("error", "").find("no longer shown"), std::string::npos)
        << results["kept"];
    // Of a removed frame: rejected, and the web process still answers.
    EXPECT_FALSE(results["removed"]["ok"].get<bool>()) << results["removed"];
    EXPECT_EQ(results["alive"]["error"], refusal("plugin:app|version"));
}

TEST_F(Bridge, ListenersOfAPageThatWasLeftDoNotReachTheNextPage) {
    launch("renavigate");
    const nlohmann::json results = report("renavigate");
    EXPECT_EQ(results["own"], (nlohmann::json{{"ok", true}, {"value", 1}}));
    EXPECT_EQ(results["misdelivered"]["value"], nlohmann::json::array());
}

// A desktop whose only handler for https addresses appends each address to a file.
struct RecordingHandler {
    std::filesystem::path opened;
    std::vector<std::pair<std::string, std::string>> env;

    static RecordingHandler create(const std::filesystem::path& root) {
        namespace fs = std::filesystem;
        RecordingHandler handler{.opened = root / "opened.txt", .env = {}};
        fs::create_directories(root / "data" / "applications");
        fs::create_directories(root / "config");
        const fs::path script = root / "record-open";
        write_file(script,
                   "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + handler.opened.string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        write_file(root / "data" / "applications" / "record-open.desktop",
                   "[Desktop Entry]\nType=Application\nName=Record open\nExec=" + script.string() +
                       " %u\nMimeType=x-scheme-handler/https;\n");
        // mimeapps.list of the user's folder outranks every other association.
        const std::string defaults =
            "[Default Applications]\nx-scheme-handler/https=record-open.desktop\n";
        write_file(root / "config" / "mimeapps.list", defaults);
        handler.env = {{"XDG_DATA_HOME", (root / "data").string()},
                       // The system's folders stay: GTK needs its settings schemas there.
                       {"XDG_DATA_DIRS", (root / "data").string() + ":/usr/local/share:/usr/share"},
                       {"XDG_CONFIG_HOME", (root / "config").string()},
                       {"XDG_CONFIG_DIRS", (root / "config").string()}};
        return handler;
    }

    // The addresses handed over so far.
    [[nodiscard]] std::vector<std::string> addresses() const {
        std::ifstream in(opened);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    static void write_file(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
};

// The part of a window manager that maximises: Xvfb has none, and GTK only asks one (a
// _NET_WM_STATE message to the root window) and waits for the window's state property to say
// it happened. This answers those messages by setting or clearing that property.
class MaximiseResponder {
public:
    explicit MaximiseResponder(const std::string& display)
        : m_display(XOpenDisplay(display.c_str())) {
        if (!m_display) throw std::runtime_error("cannot open display " + display);
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
        m_thread = std::thread([this] { run(); });
    }
    MaximiseResponder(const MaximiseResponder&) = delete;
    MaximiseResponder& operator=(const MaximiseResponder&) = delete;
    ~MaximiseResponder() {
        m_stop = true;
        m_thread.join();
        XCloseDisplay(m_display);
    }

private:
    void run() {
        const Atom state = XInternAtom(m_display, "_NET_WM_STATE", False);
        const Atom maximised[2] = {XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_VERT", False),
                                   XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)};
        std::map<Window, bool> windows;
        while (!m_stop) {
            while (XPending(m_display) > 0) {
                XEvent event;
                XNextEvent(m_display, &event);
                if (event.type != ClientMessage || event.xclient.message_type != state ||
                    static_cast<Atom>(event.xclient.data.l[1]) != maximised[0])
                    continue;
                // 0 removes, 1 adds, 2 toggles.
                const long action = event.xclient.data.l[0];
                bool& on = windows[event.xclient.window];
                on = action == 2 ? !on : action == 1;
                if (on)
                    XChangeProperty(m_display, event.xclient.window, state, XA_ATOM, 32,
                                    PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(maximised), 2);
                else
                    XDeleteProperty(m_display, event.xclient.window, state);
                XFlush(m_display);
            }
            std::this_thread::sleep_for(milliseconds(10));
        }
    }

    Display* m_display;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(Bridge, PageScriptsOpenNewTabLinksOutsideRefuseDialogsAndMaximiseOnADoublePress) {
    const RecordingHandler handler = RecordingHandler::create(m_dir->file("desktop"));
    const MaximiseResponder window_manager(m_xvfb->display());
    launch("scripts", handler.env);
    const nlohmann::json results = report("scripts");

    // Taken over: a "_blank" https link, also when the click lands inside it.
    EXPECT_EQ(results["blank_https"]["value"], true);
    EXPECT_EQ(results["inner"]["value"], true);
    // Left to the page: no "_blank", or an address of another scheme.
    for (const char* name : {"plain_https", "blank_ftp", "blank_file"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(results[name]["value"], false);
    }
    EXPECT_EQ(results["location"]["value"], true) << "the page stayed where it was";
    const std::vector<std::string> expected = {"https://example.org/blank",
                                               "https://example.org/nested"};
    const auto deadline = std::chrono::steady_clock::now() + kEnds;
    while (handler.addresses().size() < expected.size() &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(milliseconds(50));
    std::vector<std::string> opened = handler.addresses();
    std::sort(opened.begin(), opened.end());
    EXPECT_EQ(opened, expected);

    // A native dialog would block the page, and its report would never come.
    EXPECT_EQ(results["alert"]["value"], true);
    EXPECT_EQ(results["confirm_promise"]["value"], true);
    EXPECT_EQ(results["confirm"]["error"], refusal("plugin:dialog|confirm"));

    EXPECT_EQ(results["after_single"]["value"], false) << "a single press does not maximise";
    EXPECT_EQ(results["after_double"]["value"], true);
}

// Asset pages under the shell's manifest, in windows the product shell gives no page of ours.
class BridgeProbe : public ::testing::Test {
protected:
    void SetUp() override {
        auto xvfb = shared_xvfb();
        ASSERT_TRUE(xvfb) << xvfb.error().message;
        ProcessOptions process{.program = kBridgeProbe, .args = {}};
        process.env = display_env(**xvfb);
        m_options = process;
    }

    void start(std::string scenario) {
        m_options.args = {std::move(scenario)};
        m_probe.emplace(require(ShellProcess::start(m_options), "start the probe"));
    }

    // The JSON of the report line "report <window> <name> ...", once it is printed.
    nlohmann::json reported(const std::string& window, const std::string& name) {
        const std::string prefix = "report " + window + " " + name + " ";
        auto printed = m_probe->wait_for_stdout(prefix, kEnds);
        if (!printed)
            throw std::runtime_error(printed.error().message + "\nstdout:\n" +
                                     m_probe->stdout_text() + "\nstderr:\n" +
                                     m_probe->stderr_text());
        // The line may still be arriving: wait for its end.
        const auto deadline = std::chrono::steady_clock::now() + kEnds;
        for (;;) {
            const std::string text = m_probe->stdout_text();
            const auto start = text.find(prefix) + prefix.size();
            const auto end = text.find('\n', start);
            if (end != std::string::npos)
                return nlohmann::json::parse(text.substr(start, end - start));
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the line \"" + prefix + "...\" never ended");
            std::this_thread::sleep_for(milliseconds(20));
        }
    }

    ProcessOptions m_options;
    std::optional<ShellProcess> m_probe;
};

// The engine reports our asset pages' origin as the asset scheme's, so they are Local.
TEST_F(BridgeProbe, AnAssetPageInTheMainWindowIsAdmittedAsLocal) {
    start("pages");
    const nlohmann::json local = reported("main", "local");
    EXPECT_EQ(local["origin"], "tavrin://localhost");
    EXPECT_EQ(local["version"], (nlohmann::json{{"ok", true}, {"value", "0.2.0"}}));
    EXPECT_EQ(local["dialog"]["error"], refusal("plugin:dialog|message"));
}

TEST_F(BridgeProbe, TheSplashWindowIsRefusedEveryGrantedKey) {
    start("pages");
    const nlohmann::json splash = reported("splash", "splash");
    EXPECT_EQ(splash.size(), 99U);
    for (const auto& [key, outcome] : splash.items()) {
        SCOPED_TRACE(key);
        EXPECT_EQ(outcome, (nlohmann::json{{"ok", false}, {"error", refusal(key)}}));
    }
}

TEST_F(BridgeProbe, EventsReachListenersAcrossWindowsByTarget) {
    start("events");
    // Native code to the pages of both windows.
    EXPECT_EQ(reported("main", "go"), (nlohmann::json{{"from", "native"}}));
    EXPECT_EQ(reported("other", "go"), (nlohmann::json{{"from", "native"}}));
    // One page to another window's page: to every window, then to "main" alone.
    EXPECT_EQ(reported("main", "greet"), (nlohmann::json{{"from", "other"}}));
    EXPECT_EQ(reported("main", "to-main"), (nlohmann::json{{"from", "other"}}));
    // "done" is emitted after the event for "main": had "other" received that one, its report
    // would come first.
    (void)reported("other", "done");
    EXPECT_EQ(m_probe->stdout_text().find("report other to-main"), std::string::npos);
}

} // namespace
} // namespace tavrin::e2e
