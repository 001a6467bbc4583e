/*
 * Tests https_get and https_download against a loopback HttpsServer shared by the whole suite.
 * SetUpTestSuite writes a 300 KiB payload, signs it with a fresh key using the prehashed
 * algorithm, and registers answers for the payload, a tampered copy, a truncated body, a release
 * description, a server error and a redirect to plain http. options() trusts only the server's CA
 * and bounds each transfer at 30 seconds. The tests cover progress callbacks, verification of the
 * downloaded file, parsing a fetched release, failed transfers and refusal of an untrusted server.
 */
#include "platform/updater/http.hpp"

#include "platform/updater/minisign.hpp"
#include "platform/updater/release.hpp"
#include "tests/unit/updater/https_server.hpp"
#include "tests/unit/updater/test_support.hpp"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using platform::updater::HttpOptions;
using platform::updater::https_download;
using platform::updater::https_get;
using updater_test::Answer;

class Https : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<updater_test::TempDir>();
        s_keys = updater_test::make_key_pair(s_dir->path(), "release");
        updater_test::write_file(s_dir->path() / "payload", std::string(300 * 1024, 'u'));
        s_signature = updater_test::sign(s_keys, s_dir->path() / "payload",
                                         updater_test::SignatureAlgorithm::prehashed);
        const std::string payload = updater_test::read_file(s_dir->path() / "payload");
        // Paths map to answers, and an unknown path such as /missing gets the server's 404.
        std::map<std::string, Answer> answers = {
            {"/payload", {.body = payload}},
            {"/tampered", {.body = payload.substr(1) + "x"}},
            {"/truncated", {.body = payload.substr(0, 1000), .truncate = true}},
            {"/release", {.body = R"({"version": "0.3.0", "platforms": {"linux-x86_64":
                 {"url": "https://127.0.0.1/payload", "signature": "s"}}})"}},
            {"/fails", {.status = 500, .body = "oops"}},
            {"/to-http",
             {.status = 302, .extra_headers = "Location: http://127.0.0.1:1/payload\r\n"}},
        };
        s_server = std::make_unique<updater_test::HttpsServer>(s_dir->path(), std::move(answers));
    }
    static void TearDownTestSuite() {
        // The server goes first, since its certificate files live in s_dir.
        s_server.reset();
        s_dir.reset();
    }

    static HttpOptions options() {
        HttpOptions out;
        out.ca_file = s_server->ca_file();
        // Bounds each transfer, so a stalled transfer fails the test instead of hanging it.
        out.total_timeout = std::chrono::seconds(30);
        return out;
    }

    static inline std::unique_ptr<updater_test::TempDir> s_dir;
    static inline std::unique_ptr<updater_test::HttpsServer> s_server;
    static inline updater_test::KeyPair s_keys;
    static inline std::string s_signature;
};

TEST_F(Https, DownloadsWithProgressAndTheSignatureHolds) {
    const fs::path file = s_dir->path() / "downloaded";
    std::optional<std::uint64_t> announced;
    std::size_t received = 0;
    const auto done =
        https_download(s_server->url("/payload"), file, options(),
                       {.started = [&](std::optional<std::uint64_t> length) { announced = length; },
                        .chunk = [&](std::size_t length) { received += length; }});
    ASSERT_TRUE(done) << done.error().message;
    // 300 * 1024 is 307200, the Content-Length the server announced.
    EXPECT_EQ(announced, std::optional<std::uint64_t>(300 * 1024));
    EXPECT_EQ(received, 300U * 1024U);
    const auto signature = platform::updater::parse_minisign_signature(s_signature);
    ASSERT_TRUE(signature);
    // Checks the file on disk against the signature made from the original payload.
    EXPECT_TRUE(platform::updater::verify_minisign_file(s_keys.key(), *signature, file));
}

TEST_F(Https, TheReleaseDescriptionArrivesOverVerifiedTls) {
    const auto answer = https_get(s_server->url("/release?target=linux-x86_64"), options(), 4096);
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 200);
    const auto release = platform::updater::read_release(answer->status, answer->body,
                                                         {"linux", "x86_64"}, {0, 2, 0, {}, {}});
    ASSERT_TRUE(release) << release.error().message;
    ASSERT_TRUE(release->has_value());
    EXPECT_EQ(to_string((*release)->version), "0.3.0");
}

TEST_F(Https, FailedTransfersAreErrorsAndTamperedPayloadsFailVerification) {
    struct Case {
        const char* name;
        std::string path;
        const char* reason;
    };
    // The redirect case expects the client to refuse the http target, and the truncated case to
    // report the bytes never sent.
    const Case cases[] = {
        {"404", "/missing", "HTTP status 404"},
        {"500", "/fails", "HTTP status 500"},
        {"redirect to http", "/to-http", "Protocol \"http\" not supported or disabled"},
        {"truncated", "/truncated", "bytes remaining"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes to the same path, and each one must still come back as an error.
        const auto done =
            https_download(s_server->url(c.path), s_dir->path() / "failed", options(), {});
        ASSERT_FALSE(done);
        EXPECT_NE(done.error().message.find(c.reason), std::string::npos) << done.error().message;
    }
    const fs::path file = s_dir->path() / "tampered";
    // The tampered transfer itself succeeds; only verification tells it apart.
    ASSERT_TRUE(https_download(s_server->url("/tampered"), file, options(), {}));
    const auto signature = platform::updater::parse_minisign_signature(s_signature);
    EXPECT_FALSE(platform::updater::verify_minisign_file(s_keys.key(), *signature, file));
}

TEST_F(Https, AServerTheSystemDoesNotTrustIsRefused) {
    // Default options carry no ca_file, so the test CA is not trusted and the handshake fails on
    // the certificate.
    HttpOptions system_roots;
    const auto answer = https_get(s_server->url("/release"), system_roots, 4096);
    ASSERT_FALSE(answer);
    EXPECT_NE(answer.error().message.find("certificate"), std::string::npos)
        << answer.error().message;
}

} // namespace
