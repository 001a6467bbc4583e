// Restart, the file-open dialog and menus in the real shell: pages of the fixture server invoke
// them, the test plays the user through X (XTest), and the pages report what they got.

#include "tests/e2e/harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

namespace tavrin::e2e {
namespace {

const std::filesystem::path kProductShell = TAVRIN_E2E_PRODUCT_SHELL;
constexpr milliseconds kEnds{60'000};
// The fixture ends when its standard input reaches end of file, as the real server does.
constexpr std::string_view kServerEndingOnEof = "bind;announce;listen;wait_stdin";

bool is_report_of(const LogRecord& r, std::string_view page) {
    return r.value("event", "") == "report" && r.contains("body") && r["body"].is_object() &&
           r["body"].value("page", "") == page;
}

class Pages : public ::testing::Test {
protected:
    void SetUp() override {
        auto xvfb = shared_xvfb();
        ASSERT_TRUE(xvfb) << xvfb.error().message;
        m_xvfb = *xvfb;
        m_x.emplace(require(XDisplay::open(m_xvfb->display()), "open the display"));
        m_dir.emplace(require(InstallDir::create({.shell = kProductShell}), "install folder"));
        m_log.emplace(m_dir->file("fixture.log"));
    }

    void launch(std::string_view page, std::vector<std::pair<std::string, std::string>> env = {}) {
        ProcessOptions process{.program = m_dir->shell_path()};
        process.env = display_env(*m_xvfb);
        for (auto& pair : env)
            process.env.push_back(std::move(pair));
        process.env.push_back(m_log->env());
        process.env.emplace_back("TAVRIN_FIXTURE_PAGE", std::string(page));
        process.env.emplace_back("TAVRIN_FIXTURE_SCRIPT", std::string(kServerEndingOnEof));
        m_shell.emplace(require(ShellProcess::start(process), "start the shell"));
    }

    LogRecord report_record(std::string_view page) {
        auto record = m_log->wait_for_report(page, kEnds);
        if (!record)
            throw std::runtime_error(record.error().message + "\nshell stderr:\n" +
                                     m_shell->stderr_text());
        return *record;
    }
    nlohmann::json report(std::string_view page) { return report_record(page)["body"]["results"]; }

    // The main window of the shell with process id `pid`.
    WindowInfo main_window_of(pid_t pid) {
        return require(m_x->wait_for_window(
                           [pid](const WindowInfo& w) {
                               return w.role == "main" &&
                                      w.net_wm_pid == static_cast<unsigned long>(pid);
                           },
                           kEnds, "the main window of " + std::to_string(pid)),
                       "main window");
    }

    // The chooser loads folders in the background and ignores an answer meanwhile: answers
    // again until the page has reported.
    template <class Answer> void answer_until_reported(std::string_view page, Answer answer) {
        for (int attempt = 0; attempt < 30; ++attempt) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            answer();
            if (m_log->wait_for_report(page, std::chrono::milliseconds(1000))) return;
        }
    }

    void click_inside(const WindowInfo& window) {
        require(m_x->click(window.x + static_cast<int>(window.width) / 2,
                           window.y + static_cast<int>(window.height) / 2),
                "click");
    }

    const Xvfb* m_xvfb = nullptr;
    std::optional<XDisplay> m_x;
    std::optional<InstallDir> m_dir;
    std::optional<FixtureLog> m_log;
    std::optional<ShellProcess> m_shell;
};

// --- restart ---

TEST_F(Pages, RestartRejectsWhenTheExecutableCannotStartThenStartsANewInstance) {
    launch("restart");
    const pid_t old_shell = m_shell->pid();
    const WindowInfo old_main = main_window_of(old_shell);
    (void)report_record("restart-ready");
    const pid_t old_server = require(
        [&]() -> platform::Result<pid_t> {
            if (auto pid = m_log->server_pid()) return *pid;
            return platform::Error{"no server start record"};
        }(),
        "old server");

    // Unstartable: the call rejects and this instance carries on.
    std::filesystem::permissions(m_dir->shell_path(), std::filesystem::perms::owner_read);
    click_inside(old_main);
    const nlohmann::json refused = report("restart-1");
    EXPECT_FALSE(refused["restart"]["ok"].get<bool>()) << refused;
    EXPECT_NE(refused["restart"].value("error", "").find("could not restart the application"),
              std::string::npos)
        << refused;
    EXPECT_TRUE(m_shell->running());
    EXPECT_TRUE(pid_alive(old_server));

    std::filesystem::permissions(m_dir->shell_path(), std::filesystem::perms::owner_all);
    click_inside(old_main);
    EXPECT_EQ(m_shell->wait_for_exit(kEnds), 0) << m_shell->stderr_text();

    // A second server, started by the new instance, serves the new main window.
    const LogRecord new_ready = report_record("restart-ready");
    auto new_start = m_log->wait_for(
        [old_server](const LogRecord& r) {
            return r.value("event", "") == "start" && r.value("pid", 0) != old_server;
        },
        kEnds, "a second server");
    ASSERT_TRUE(new_start) << new_start.error().message;
    const pid_t new_server = (*new_start)["pid"].get<pid_t>();
    (void)new_ready;
    ASSERT_TRUE(m_log->wait_for(
        [new_server](const LogRecord& r) {
            return is_report_of(r, "restart-ready") && r.value("pid", 0) == new_server;
        },
        kEnds, "the new main window's page from the new server"));
    // The new server was started without arguments, in the same folder, with the environment.
    EXPECT_EQ((*new_start)["argv"].size(), 1u);
    EXPECT_EQ((*new_start)["env"].value("TAVRIN_FIXTURE_PAGE", ""), "restart");

    // The old server was not killed: it saw end of file and ended by itself.
    auto eof = m_log->wait_for(
        [old_server](const LogRecord& r) {
            return r.value("event", "") == "stdin_eof" && r.value("pid", 0) == old_server;
        },
        kEnds, "end of file at the old server");
    EXPECT_TRUE(eof) << m_log->summary();
    EXPECT_TRUE(wait_for_pid_gone(old_server, kEnds));

    // The new instance runs the usual life: closing its main window ends it and its server.
    const WindowInfo new_main =
        require(m_x->wait_for_window(
                    [old_shell](const WindowInfo& w) {
                        return w.role == "main" && w.net_wm_pid &&
                               *w.net_wm_pid != static_cast<unsigned long>(old_shell);
                    },
                    kEnds, "the new main window"),
                "new main window");
    const pid_t new_shell = static_cast<pid_t>(*new_main.net_wm_pid);
    require(m_x->close_window(new_main.id), "close the new main window");
    EXPECT_TRUE(wait_for_pid_gone(new_shell, kEnds));
    EXPECT_TRUE(wait_for_pid_gone(new_server, kEnds));
}

// --- the file-open dialog ---

TEST_F(Pages, FileDialogAnswersWithWhatTheUserPicksInTheRealChooser) {
    const std::filesystem::path folder = m_dir->file("pick");
    std::filesystem::create_directories(folder);
    for (const char* name : {"a.txt", "b.txt", "c.png"})
        std::ofstream(folder / name) << name;
    launch("dialog", {{"TAVRIN_FIXTURE_FOLDER", folder.string()}});

    const nlohmann::json bad = report("dialog-bad");
    EXPECT_EQ(bad["bad_title"]["error"], "option \"title\" must be a string");
    EXPECT_NE(bad["bad_filters"].value("error", "").find("extensions"), std::string::npos) << bad;

    auto chooser = [&](const std::string& title) {
        const WindowInfo window = require(
            m_x->wait_for_window(with_title(title), kEnds, "the chooser " + title), "chooser");
        require(m_x->set_focus(window.id), "focus the chooser");
        return window;
    };

    // A path typed into the chooser's location, then Return.
    chooser("Pick one");
    // The location entry first: keys typed while the chooser is still switching to it are lost.
    require(m_x->key("l", {"ctrl"}), "open the location entry");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    require(m_x->type_text((folder / "b.txt").string()), "type a path");
    answer_until_reported("dialog-typed", [&] { require(m_x->key("Return"), "Return"); });
    EXPECT_EQ(report("dialog-typed")["typed"],
              (nlohmann::json{{"ok", true}, {"value", (folder / "b.txt").string()}}));

    chooser("Pick none");
    answer_until_reported("dialog-cancelled", [&] { require(m_x->key("Escape"), "Escape"); });
    EXPECT_EQ(report("dialog-cancelled")["cancelled"],
              (nlohmann::json{{"ok", true}, {"value", nullptr}}));

    // Everything the filter shows, selected at once: the two texts, not the picture.
    chooser("Pick texts");
    answer_until_reported("dialog-texts", [&] {
        require(m_x->key("a", {"ctrl"}), "select all");
        require(m_x->key("Return"), "Return");
    });
    EXPECT_EQ(
        report("dialog-texts")["texts"],
        (nlohmann::json{{"ok", true},
                        {"value", {(folder / "a.txt").string(), (folder / "b.txt").string()}}}));
    EXPECT_TRUE(m_shell->running());
}

// --- menus ---

TEST_F(Pages, MenusBuildInOrderRefuseBadInputAndReportActivationsFromTheRealWidgets) {
    launch("menus");
    const WindowInfo main = main_window_of(m_shell->pid());
    const nlohmann::json built = report("menu-built");

    EXPECT_EQ(built["deep"]["value"], "deep");
    EXPECT_EQ(built["order"]["value"], (nlohmann::json{"a", "b", "c", "d"}));
    EXPECT_EQ(built["after_remove"]["value"], (nlohmann::json{"a", "c", "d"}));
    const std::map<std::string, std::string> refused = {
        {"twice", "is already in a menu"},
        {"cycle", "would contain itself"},
        {"unknown", "resource 999999 does not exist"},
        {"image_as_menu", "is not of the expected kind"},
        {"bad_accelerator", "is not an accelerator"},
        {"bad_icon", "argument \"icon\": resource"},
        {"closed", "does not exist"},
    };
    for (const auto& [name, text] : refused) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(built[name]["ok"].get<bool>()) << built[name];
        EXPECT_NE(built[name].value("error", "").find(text), std::string::npos) << built[name];
    }
    EXPECT_EQ(built["nsapp"], (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(built["icon"], (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    ASSERT_EQ(built["window_menu"], (nlohmann::json{{"ok", true}, {"value", nullptr}}));

    // The bar's first entry, "Tools", sits at the window's top left; its items are chosen
    // with the keyboard, which the open menu holds.
    auto choose = [&](int downs, std::string_view page) {
        answer_until_reported(page, [&] {
            require(m_x->click(main.x + 20, main.y + 12), "open Tools");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            for (int i = 0; i < downs; ++i)
                require(m_x->key("Down"), "Down");
            require(m_x->key("Return"), "Return");
        });
        return report(page);
    };
    const nlohmann::json hello = choose(1, "menu-event-1");
    EXPECT_EQ(hello["event"]["value"], (nlohmann::json{{"menuId", "root"}, {"itemId", "hello"}}));
    EXPECT_EQ(hello["flag"]["value"], false);

    const nlohmann::json flag = choose(2, "menu-event-2");
    EXPECT_EQ(flag["event"]["value"], (nlohmann::json{{"menuId", "root"}, {"itemId", "flag"}}));
    EXPECT_EQ(flag["flag"]["value"], true) << "a check item keeps the state its user gave it";

    // The page pops up a menu of its own in the window; its item reaches the page too.
    EXPECT_EQ(report("menu-popup")["popup"], (nlohmann::json{{"ok", true}, {"value", nullptr}}));
    require(m_x->wait_for_window([](const WindowInfo& w) { return w.override_redirect; }, kEnds,
                                 "the popup menu"),
            "popup");
    answer_until_reported("menu-event-3", [&] {
        require(m_x->key("Down"), "Down");
        require(m_x->key("Return"), "Return");
    });
    EXPECT_EQ(report("menu-event-3")["event"]["value"],
              (nlohmann::json{{"menuId", "ctx"}, {"itemId", "popped"}}));

    // Close Window closes it as its user would: the hook kills the server, the shell ends.
    const pid_t server = require(
        [&]() -> platform::Result<pid_t> {
            if (auto pid = m_log->server_pid()) return *pid;
            return platform::Error{"no server start record"};
        }(),
        "server");
    require(m_x->click(main.x + 20, main.y + 12), "open Tools");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (int i = 0; i < 4; ++i)
        require(m_x->key("Down"), "Down");
    require(m_x->key("Return"), "Return");
    EXPECT_EQ(m_shell->wait_for_exit(kEnds), 0) << m_shell->stderr_text();
    EXPECT_TRUE(wait_for_pid_gone(server, kEnds));
}

} // namespace
} // namespace tavrin::e2e
