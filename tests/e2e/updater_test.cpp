// Self-update in the real shell: a page of the fixture checks a release server of the test's
// own (HTTPS with a test CA), downloads the signed archive of a newer shell with progress
// through a Channel and installs it over the shell's folder, which the shell then starts from.

#include "tests/e2e/harness.hpp"
#include "tests/unit/updater/https_server.hpp"
#include "tests/unit/updater/test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>

namespace tavrin::e2e {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kTestShell = TAVRIN_E2E_TEST_SHELL;
// The same shell built to answer version 0.3.0.
const fs::path kNextShell = TAVRIN_E2E_NEXT_SHELL;
constexpr milliseconds kEnds{120'000};

// The entries beside `folder` that belong to it: downloads and staging folders of an update.
std::vector<std::string> leftovers_beside(const fs::path& folder) {
    const std::string prefix = "." + folder.filename().string() + ".";
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder.parent_path()))
        if (entry.path().filename().string().starts_with(prefix))
            found.push_back(entry.path().filename().string());
    return found;
}

class Update : public ::testing::Test {
protected:
    void SetUp() override {
        auto xvfb = shared_xvfb();
        ASSERT_TRUE(xvfb) << xvfb.error().message;
        m_xvfb = *xvfb;
        // The log stays outside the application folder, which the update replaces.
        m_log.emplace(m_work.path() / "fixture.log");
    }

    ShellProcess launch(const fs::path& shell, std::string_view page,
                        std::vector<std::string> args = {}) {
        ProcessOptions process{.program = shell, .args = std::move(args)};
        process.env = display_env(*m_xvfb);
        process.env.push_back(m_log->env());
        process.env.emplace_back("TAVRIN_FIXTURE_PAGE", std::string(page));
        return require(ShellProcess::start(process), "start the shell");
    }

    json report(std::string_view page, ShellProcess& shell) {
        auto record = m_log->wait_for_report(page, kEnds);
        if (!record)
            throw std::runtime_error(record.error().message + "\nshell stderr:\n" +
                                     shell.stderr_text());
        return (*record)["body"]["results"];
    }

    updater_test::TempDir m_work;
    const Xvfb* m_xvfb = nullptr;
    std::optional<FixtureLog> m_log;
};

TEST_F(Update, PageChecksDownloadsWithProgressAndInstallsTheNewShellWhichThenStarts) {
    // The release: an application folder around the newer shell, packed and signed.
    const fs::path payload = m_work.path() / "tavrin-0.3.0.tar.gz";
    {
        const auto release = require(InstallDir::create({.shell = kNextShell}), "release folder");
        const std::string pack = "tar -C '" + release.root().string() + "' -cf - . | gzip -1 > '" +
                                 payload.string() + "'";
        ASSERT_EQ(std::system(pack.c_str()), 0) << pack;
    }
    const auto keys = updater_test::make_key_pair(m_work.path(), "release");
    const std::string signature =
        updater_test::sign(keys, payload, updater_test::SignatureAlgorithm::prehashed);
    const std::string payload_bytes = updater_test::read_file(payload);

    fs::create_directory(m_work.path() / "tls");
    updater_test::HttpsServer server(m_work.path() / "tls", {});
    server.answer("/tavrin-0.3.0.tar.gz", {.body = payload_bytes});
    server.answer(
        "/latest",
        {.body = json{{"version", "0.3.0"},
                      {"notes", "Newer"},
                      {"pub_date", "2025-03-01T10:00:00Z"},
                      {"platforms",
                       {{"linux-x86_64",
                         {{"url", server.url("/tavrin-0.3.0.tar.gz")}, {"signature", signature}}}}}}
                     .dump()});

    const auto installed = require(InstallDir::create({.shell = kTestShell}), "install folder");
    ShellProcess shell = launch(
        installed.shell_path(), "update",
        {"--update-endpoint=" + server.url("/latest?target={{target}}-{{arch}}&current_version="
                                           "{{current_version}}"),
         "--update-pubkey=" + keys.settings_text(), "--update-ca=" + server.ca_file().string()});
    const json results = report("update", shell);

    ASSERT_TRUE(results["check"]["ok"].get<bool>()) << results["check"];
    EXPECT_EQ(results["check"]["value"]["version"], "0.3.0");
    EXPECT_EQ(results["check"]["value"]["currentVersion"], "0.2.0");
    EXPECT_EQ(results["check"]["value"]["notes"], "Newer");
    EXPECT_EQ(results["download"], (json{{"ok", true}, {"value", nullptr}}));

    // Started with the length, chunks that add up to it, then Finished; nothing else.
    const json& events = results["events"];
    ASSERT_GE(events.size(), 3U) << events.dump().substr(0, 400);
    EXPECT_EQ(events.front(),
              (json{{"event", "Started"}, {"data", {{"contentLength", payload_bytes.size()}}}}));
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));
    std::uint64_t received = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        ASSERT_EQ(events[i]["event"], "Progress") << events[i];
        received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    }
    EXPECT_EQ(received, payload_bytes.size());

    EXPECT_EQ(results["install"], (json{{"ok", true}, {"value", nullptr}}));
    // The running shell is the old one and keeps answering.
    EXPECT_EQ(results["after"], (json{{"ok", true}, {"value", "0.2.0"}}));
    EXPECT_TRUE(shell.running());

    // The folder now holds the new tree, and nothing of the update is left beside it.
    // Compared as a whole, without printing megabytes when they differ.
    EXPECT_TRUE(updater_test::read_file(installed.shell_path()) ==
                updater_test::read_file(kNextShell))
        << installed.shell_path() << " is not the new shell";
    EXPECT_TRUE(fs::is_regular_file(installed.server_path()));
    EXPECT_TRUE(fs::is_directory(installed.root() / "webext"));
    EXPECT_TRUE(fs::is_regular_file(installed.root() / "updater" / "libtavrin-updater.so"));
    EXPECT_EQ(leftovers_beside(installed.root()), std::vector<std::string>{});

    // Started again from its folder, the shell is the new version.
    shell = launch(installed.shell_path(), "version");
    EXPECT_EQ(report("version", shell)["version"], (json{{"ok", true}, {"value", "0.3.0"}}));
}

TEST_F(Update, WithoutItsModuleTheCheckFailsWithTheLoaderReasonAndTheShellKeepsAnswering) {
    // A release that a working updater would find: only the missing module can fail the check.
    const auto keys = updater_test::make_key_pair(m_work.path(), "release");
    fs::create_directory(m_work.path() / "tls");
    updater_test::HttpsServer server(m_work.path() / "tls", {});
    server.answer("/latest", {.body = json{{"version", "0.3.0"},
                                           {"platforms",
                                            {{"linux-x86_64",
                                              {{"url", server.url("/tavrin-0.3.0.tar.gz")},
                                               {"signature", "untrusted comment: unused"}}}}}}
                                          .dump()});

    const auto installed = require(InstallDir::create({.shell = kTestShell}), "install folder");
    ASSERT_TRUE(fs::is_regular_file(installed.root() / "updater" / "libtavrin-updater.so"));
    fs::remove_all(installed.root() / "updater");
    ShellProcess shell = launch(installed.shell_path(), "update",
                                {"--update-endpoint=" + server.url("/latest"),
                                 "--update-pubkey=" + keys.settings_text(),
                                 "--update-ca=" + server.ca_file().string()});
    const json results = report("update", shell);

    ASSERT_FALSE(results["check"]["ok"].get<bool>()) << results["check"];
    const std::string error = results["check"]["error"].get<std::string>();
    EXPECT_TRUE(error.starts_with("updater module not available: ")) << error;
    // The loader's own words, naming the file it looked for beside the executable.
    EXPECT_NE(error.find((installed.root() / "updater" / "libtavrin-updater.so").string()),
              std::string::npos)
        << error;
    EXPECT_FALSE(results.contains("download"));
    EXPECT_EQ(results["after"], (json{{"ok", true}, {"value", "0.2.0"}}));
    EXPECT_TRUE(shell.running());
}

} // namespace
} // namespace tavrin::e2e
