// The updater's page commands as a page reaches them: the handlers registered by the plugin,
// called with a caller's context, against a local HTTPS release server and an application
// folder of the test's own. Channel messages land in a backend that records them.

#include "platform/app/app.hpp"
#include "platform/app/backend.hpp"
#include "platform/plugins/updater.hpp"
#include "tests/support/headless_backend.hpp"
#include "tests/unit/updater/https_server.hpp"
#include "tests/unit/updater/test_support.hpp"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Result;
using updater_test::SignatureAlgorithm;
using updater_test::TarEntry;

// The callback id that with_channel puts into onEvent and that RecordingBackend keeps; messages
// for other callbacks are dropped.
constexpr std::uint32_t kChannel = 7;
// The exact rejection text for any command issued while another updater operation runs.
constexpr std::string_view kBusy = "another update operation is running";

// A backend without a toolkit: every thread counts as the main one; channel messages are kept.
struct RecordingBackend final : tavrin::testing::HeadlessBackend {
    // Static because the application owns the backend it creates, so the fixture reads the record
    // through the class. The mutex orders deliveries against reads in delivered().
    static inline std::mutex lock;
    static inline std::vector<json> delivered;

    void deliver(const std::string&, std::uint64_t, std::uint32_t callback,
                 const std::string& payload) override {
        const std::lock_guard guard(lock);
        // Each kept payload is parsed as JSON, so a malformed payload throws here.
        if (callback == kChannel) delivered.push_back(json::parse(payload));
    }
};

std::unique_ptr<platform::Backend> make_recording_backend(platform::BackendConfig) {
    const std::lock_guard guard(RecordingBackend::lock);
    // Cleared on each backend creation, so every start() begins with an empty record and a loop
    // that rebuilds the application sees only its own events.
    RecordingBackend::delivered.clear();
    return std::make_unique<RecordingBackend>();
}

// A loopback TCP listener that speaks no TLS: a connection to it stalls until it is closed.
class SilentListener {
public:
    // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname then
    // reads back.
    SilentListener() : m_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 4) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("the silent listener cannot listen");
        m_port = ntohs(address.sin_port);
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() { ::close(m_fd); }

    [[nodiscard]] std::string url() const {
        // Reported as https although no TLS is spoken, so a client's handshake waits for an answer
        // that never comes.
        return "https://127.0.0.1:" + std::to_string(m_port) + "/latest";
    }
    // The next connection, accepted; -1 when none comes within 30 s.
    [[nodiscard]] int accept() const {
        pollfd ready{.fd = m_fd, .events = POLLIN, .revents = 0};
        // Waits up to 30000 ms for a pending connection; a timeout or a poll error returns -1
        // without accepting.
        if (::poll(&ready, 1, 30'000) != 1) return -1;
        return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

class UpdaterCommands : public ::testing::Test {
protected:
    // Each test gets a fresh installed application under m_dir/app and an HTTPS server with no
    // answers yet; publish() fills those in.
    void SetUp() override {
        m_installed = m_dir.path() / "app";
        updater_test::make_installed_app(m_installed);
        fs::create_directory(m_dir.path() / "tls");
        // The server writes its CA and certificate into the tls folder, and start() hands that CA
        // to the plugin.
        m_server.emplace(m_dir.path() / "tls", std::map<std::string, updater_test::Answer>{});
    }

    // Builds the application with the updater plugin reading `endpoints`.
    void start(const std::vector<std::string>& endpoints) {
        platform::AppManifest manifest;
        // 0.2.0 is older than the 0.3.0 that publish() offers, so a check finds an update.
        manifest.package.version = platform::parse_semver("0.2.0").value();
        manifest.settings.plugins.emplace(
            "updater", json{{"endpoints", endpoints}, {"pubkey", m_keys.settings_text()}});
        // test_ca_file makes the client trust the test CA. The layout points installation at the
        // fixture's folder and lists two executables the new tree must contain.
        platform::plugins::UpdaterOptions options{
            .test_ca_file = m_server->ca_file(),
            .test_install_layout = platform::updater::InstallLayout{
                .install_dir = m_installed,
                .required_executables = {"tavrin", fs::path("server") / "tavrin-server"}}};
        platform::Builder builder;
        builder.plugin(platform::plugins::make_updater_plugin(std::move(options)));
        // The builder is consumed here; the factory installs RecordingBackend and clears its
        // record.
        auto built = std::move(builder).build(std::move(manifest), &make_recording_backend);
        ASSERT_TRUE(built) << built.error().message;
        m_app.emplace(std::move(built).value());
    }

    // Publishes a release whose archive holds `entries`; the served archive can differ from
    // the signed one.
    void publish(const std::vector<TarEntry>& entries, SignatureAlgorithm algorithm,
                 const updater_test::KeyPair& signer,
                 const std::vector<TarEntry>* served_entries = nullptr) {
        const fs::path archive = m_dir.path() / "update.tar.gz";
        updater_test::write_tar_gz(archive, entries);
        // Signing comes before the optional overwrite, so with served_entries the served archive
        // no longer matches its signature.
        const std::string signature = updater_test::sign(signer, archive, algorithm);
        if (served_entries != nullptr) updater_test::write_tar_gz(archive, *served_entries);
        // answer() replaces earlier entries, so publishing again within a test overrides the
        // previous release.
        m_server->answer("/update.tar.gz", {.body = updater_test::read_file(archive)});
        // The release names linux-x86_64 and points its url at the archive on the same server.
        m_server->answer("/latest", {.body = json{{"version", "0.3.0"},
                                                  {"platforms",
                                                   {{"linux-x86_64",
                                                     {{"url", m_server->url("/update.tar.gz")},
                                                      {"signature", signature}}}}}}
                                                 .dump()});
    }

    Result<json> invoke(std::string_view key, const json& args = json::object()) {
        const platform::Command* command =
            m_app->commands().find("plugin:updater|" + std::string(key));
        if (command == nullptr) return platform::Error{"no handler for " + std::string(key)};
        // Kept in a local for the whole call because the context holds only a pointer to it.
        const platform::ApplicationHandle handle = m_app->handle();
        const platform::CommandContext context{.app = &handle,
                                               .key = key,
                                               .window_label = "main",
                                               .webview_label = "main",
                                               .frame_url = "http://127.0.0.1:1/",
                                               .frame_id = 1};
        return command->run(context, args);
    }

    json checked_rid() {
        auto found = invoke("check");
        // A found update arrives as an object carrying rid. Any other answer or an error throws,
        // so the calling test fails at once.
        if (!found || !found->is_object())
            throw std::runtime_error("check found no update: " +
                                     (found ? found->dump() : found.error().message));
        return (*found)["rid"];
    }

    static json with_channel(json rid) {
        // onEvent becomes __CHANNEL__:7, which routes progress events to the callback that
        // RecordingBackend records.
        return {{"rid", std::move(rid)}, {"onEvent", "__CHANNEL__:" + std::to_string(kChannel)}};
    }

    static std::vector<json> delivered() {
        const std::lock_guard guard(RecordingBackend::lock);
        // Returns a copy taken under the lock.
        return RecordingBackend::delivered;
    }

    // What of an update lies beside the application folder: downloads and staging folders.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> found;
        // Only entries of m_dir whose names begin with .app. count; the tests expect none to
        // remain after success or failure.
        for (const auto& entry : fs::directory_iterator(m_dir.path()))
            if (entry.path().filename().string().starts_with(".app."))
                found.push_back(entry.path().filename().string());
        return found;
    }

    void expect_old_tree() const {
        // The untouched tree has tavrin reading "old shell" and no VERSION file, which the release
        // would add.
        EXPECT_EQ(updater_test::read_file(m_installed / "tavrin"), "old shell");
        EXPECT_FALSE(fs::exists(m_installed / "VERSION"));
    }

    // Declared first because members initialize in declaration order and m_keys uses its path.
    // Destruction runs in reverse, so the app and server go before the folder.
    updater_test::TempDir m_dir;
    updater_test::KeyPair m_keys = updater_test::make_key_pair(m_dir.path(), "release");
    fs::path m_installed;
    // Optional so the server can be built in SetUp, after its tls folder exists.
    std::optional<updater_test::HttpsServer> m_server;
    // Optional so tests can destroy the application and build another between start() calls.
    std::optional<platform::Application> m_app;
};

TEST_F(UpdaterCommands, CheckTriesTheNextEndpointWhenOneDoesNotAnswer) {
    publish(updater_test::application_entries("0.3.0"), SignatureAlgorithm::prehashed, m_keys);
    // A port with nothing listening: the connection is refused.
    std::string unreachable;
    {
        // The listener closes at the end of the block, so nothing listens on its port and
        // connecting is refused.
        const SilentListener closed;
        unreachable = closed.url();
    }
    // The first endpoint fails and the check moves on to the second, which answers.
    start({unreachable, m_server->url("/latest")});
    auto found = invoke("check");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ((*found)["version"], "0.3.0");

    // With no endpoint answering, the rejection says what each one did.
    m_app.reset();
    start({unreachable, unreachable});
    found = invoke("check");
    ASSERT_FALSE(found);
    EXPECT_TRUE(found.error().message.starts_with("the update check failed: "))
        << found.error().message;
    // With two failing endpoints the message joins their failures, so it holds at least one "; ".
    EXPECT_NE(found.error().message.find("; "), std::string::npos) << found.error().message;
}

TEST_F(UpdaterCommands, DownloadAndInstallReplacesTheFolderAndReportsProgress) {
    // Signed with the legacy algorithm here and the prehashed one elsewhere, so both are
    // exercised.
    publish(updater_test::application_entries("0.3.0"), SignatureAlgorithm::legacy, m_keys);
    start({m_server->url("/latest")});
    auto done = invoke("download_and_install", with_channel(checked_rid()));
    ASSERT_TRUE(done) << done.error().message;

    const std::vector<json> events = delivered();
    // Started, at least one chunk and Finished make three events at minimum.
    ASSERT_GE(events.size(), 3U);
    const std::uint64_t length = events.front()["data"]["contentLength"].get<std::uint64_t>();
    EXPECT_EQ(events.front()["event"], "Started");
    std::uint64_t received = 0;
    // Chunk events sit between the first and last event, and their lengths must add up to the
    // announced contentLength.
    for (std::size_t i = 1; i + 1 < events.size(); ++i)
        received += events[i]["data"]["chunkLength"].get<std::uint64_t>();
    EXPECT_EQ(received, length);
    EXPECT_EQ(events.back(), (json{{"event", "Finished"}}));

    // VERSION now holds 0.3.0, showing the folder was replaced by the release.
    EXPECT_EQ(updater_test::read_file(m_installed / "VERSION"), "0.3.0");
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterCommands, DownloadThatFailsVerificationIsDeletedAndNeverInstalled) {
    updater_test::TempDir other_folder;
    const auto other = updater_test::make_key_pair(other_folder.path(), "other");
    const auto release = updater_test::application_entries("0.3.0");
    const auto tampered = updater_test::application_entries("6.6.6");
    struct Case {
        const char* name;
        // A reference, like served below a pointer, to objects that outlive the loop.
        const updater_test::KeyPair& signer;
        const std::vector<TarEntry>* served;
    };
    for (const Case& c : {Case{"signed by another key", other, nullptr},
                          Case{"tampered payload", m_keys, &tampered}}) {
        SCOPED_TRACE(c.name);
        // In the tampered case the server sends the 6.6.6 archive while the signature covers
        // 0.3.0.
        publish(release, SignatureAlgorithm::prehashed, c.signer, c.served);
        start({m_server->url("/latest")});
        const json rid = checked_rid();
        auto downloaded = invoke("download", with_channel(rid));
        ASSERT_FALSE(downloaded);
        EXPECT_NE(downloaded.error().message.find("failed verification"), std::string::npos)
            << downloaded.error().message;
        // The rejected download leaves no file beside the application.
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
        for (const json& event : delivered())
            EXPECT_NE(event["event"], "Finished");

        // install refuses a rid whose download failed, and the old tree stays.
        auto installed = invoke("install", {{"rid", rid}});
        ASSERT_FALSE(installed);
        EXPECT_EQ(installed.error().message, "the update has not been downloaded and verified yet");
        expect_old_tree();
        // Each case builds its own application, and its new backend clears the record.
        m_app.reset();
    }
}

TEST_F(UpdaterCommands, InstallRefusesAnUpdateThatWasNotDownloaded) {
    publish(updater_test::application_entries("0.3.0"), SignatureAlgorithm::prehashed, m_keys);
    start({m_server->url("/latest")});
    // check alone downloads nothing, so install has no verified archive to use.
    auto installed = invoke("install", {{"rid", checked_rid()}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "the update has not been downloaded and verified yet");
    expect_old_tree();
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(UpdaterCommands, ASecondOperationWhileOneRunsIsRefused) {
    publish(updater_test::application_entries("0.3.0"), SignatureAlgorithm::prehashed, m_keys);
    // Kept alive for the whole test, so every check stalls on it first.
    const SilentListener stalling;
    // The stalling endpoint first: each check waits there until the test lets it go on.
    start({stalling.url(), m_server->url("/latest")});

    // Starts as an error, so a result the thread never assigns still fails the assertion.
    Result<json> first = platform::Error{"not run"};
    std::thread running([&] { first = invoke("check"); });
    // Closing the accepted connection makes the first endpoint fail, so this check goes on to the
    // server and finds the update.
    int connection = stalling.accept();
    ::close(connection);
    running.join();
    ASSERT_TRUE(first && first->is_object()) << (first ? first->dump() : first.error().message);
    const json rid = (*first)["rid"];

    Result<json> held = platform::Error{"not run"};
    // A second check now stalls at the silent listener and holds the updater.
    running = std::thread([&] { held = invoke("check"); });
    connection = stalling.accept();
    // A connection must have arrived, or the check would not yet be holding the updater.
    ASSERT_GE(connection, 0);
    // The check now holds the updater until its connection ends.
    for (const auto& [key, args] :
         std::vector<std::pair<std::string, json>>{{"check", json::object()},
                                                   {"download", with_channel(rid)},
                                                   {"install", {{"rid", rid}}},
                                                   {"download_and_install", with_channel(rid)}}) {
        SCOPED_TRACE(key);
        // Every command, including another check, is refused with kBusy while the stalled one
        // runs.
        auto refused = invoke(key, args);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().message, kBusy);
    }
    ::close(connection);
    // Closing the connection lets the held check reach the server and finish.
    running.join();
    EXPECT_TRUE(held) << held.error().message;
    // Released: the next operation runs (and fails for its own reason).
    auto installed = invoke("install", {{"rid", rid}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "the update has not been downloaded and verified yet");
    expect_old_tree();
}

} // namespace
