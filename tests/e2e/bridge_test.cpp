// The command bridge in the real shell: pages of the fixture server invoke commands and report
// what they got back to the fixture, which logs it.

#include "tests/e2e/harness.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tavrin::e2e {
namespace {

const std::filesystem::path kProductShell = TAVRIN_E2E_PRODUCT_SHELL;
constexpr milliseconds kEnds{60'000};
constexpr std::string_view kRefusal = " not allowed by ACL";

template <class T> T require(platform::Result<T> result, std::string_view what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().message);
    return std::move(result).value();
}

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
        auto record = m_log->wait_for(
            [page](const LogRecord& r) {
                return r.value("event", "") == "report" && r.contains("body") &&
                       r["body"].is_object() && r["body"].value("page", "") == page;
            },
            kEnds, "the report of page " + std::string(page));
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
        require(ShellProcess::start({.program = m_dir->server_path(), .env = {m_log->env()}}),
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

} // namespace
} // namespace tavrin::e2e
