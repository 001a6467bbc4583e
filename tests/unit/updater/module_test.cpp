// The updater module's loader and its calls across the boundary: what it refuses to load, and
// that answers, error texts and our callbacks' exceptions come back whole.

#include "platform/updater/module.hpp"

#include "platform/updater/module_abi.hpp"
#include "tests/unit/updater/https_server.hpp"
#include "tests/unit/updater/test_support.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

namespace fs = std::filesystem;
using platform::updater::UpdaterModule;

// The module path comes from the TAVRIN_UPDATER_MODULE macro; the fixture loads this real module
// for each test.
const fs::path kModule = TAVRIN_UPDATER_MODULE;

struct RefusedModule {
    const char* name;
    fs::path file;
    // Part of the error message after "updater module not available: ".
    std::string reason;
};

// Each case fails for a different cause: the file cannot be opened, it is not a shared object, it
// lacks the entry symbol, or its entry reports an interface version one above kModuleAbi. Reasons
// are searched for, not matched whole, so only that part of the message is fixed.
TEST(UpdaterModuleLoader, RefusesFilesThatAreNotAModuleOfThisBuildWithTheReason) {
    updater_test::TempDir dir;
    updater_test::write_file(dir.path() / "text.so", "not a shared object\n");
    const RefusedModule cases[] = {
        {"missing file", dir.path() / "absent.so", "No such file or directory"},
        {"not a shared object", dir.path() / "text.so", "text.so"},
        {"no entry", TAVRIN_FAKE_MODULE_WITHOUT_ENTRY, platform::updater::kModuleEntryName},
        {"other interface version", TAVRIN_FAKE_MODULE_OTHER_ABI,
         "has interface version " + std::to_string(platform::updater::kModuleAbi + 1) +
             ", expected " + std::to_string(platform::updater::kModuleAbi)},
    };
    for (const RefusedModule& c : cases) {
        SCOPED_TRACE(c.name);
        const auto opened = UpdaterModule::open(c.file);
        ASSERT_FALSE(opened);
        const std::string& message = opened.error().message;
        EXPECT_TRUE(message.starts_with("updater module not available: ")) << message;
        EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    }
}

// std::optional lets the module and server be built in SetUp; being declared after m_dir, they are
// destroyed before m_dir removes the folder holding the CA files.
class UpdaterModuleCalls : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = UpdaterModule::open(kModule);
        ASSERT_TRUE(opened) << opened.error().message;
        m_module.emplace(std::move(opened).value());
        m_server.emplace(m_dir.path(), std::map<std::string, updater_test::Answer>{});
        // Points the module's HTTPS requests at the CA that signed the test server's certificate.
        m_options.ca_file = m_server->ca_file();
    }

    updater_test::TempDir m_dir;
    std::optional<UpdaterModule> m_module;
    std::optional<updater_test::HttpsServer> m_server;
    platform::updater::HttpOptions m_options;
};

TEST_F(UpdaterModuleCalls, AnswersAndErrorMessagesArriveWhole) {
    // Larger than one TLS record and with NUL bytes: it arrives in pieces and is not C text.
    std::string body(200'000, 'x');
    body[10] = '\0';
    body[150'000] = '\0';
    m_server->answer("/body", {.status = 203, .body = body});
    // The size limit passed is exactly the body's 200000 bytes, so a body that just fits must be
    // accepted.
    const auto answer = m_module->https_get(m_server->url("/body"), m_options, body.size());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->status, 203);
    // Compared as a boolean so a mismatch prints the length instead of two 200000-byte strings.
    EXPECT_TRUE(answer->body == body) << "a body of " << answer->body.size() << " bytes";

    const fs::path missing = m_dir.path() / "missing";
    // The target folder does not exist; the check is that the error text, path included, crosses
    // the boundary unchanged.
    const auto installed = m_module->install_archive(
        m_dir.path() / "update.tar.gz", {.install_dir = missing, .required_executables = {}});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message,
              "the application folder " + missing.string() + " is not a folder");
}

TEST_F(UpdaterModuleCalls, ACallbackThatThrowsHasItsExceptionRethrownOnceTheModuleReturns) {
    m_server->answer("/payload", {.body = std::string(100'000, 'p')});
    int chunks = 0;
    const platform::updater::DownloadProgress progress{
        .started = {},
        .chunk =
            [&chunks](std::size_t) {
                ++chunks;
                throw std::runtime_error("the page went away");
            },
    };
    // The (void) drops the nodiscard result; only the exception, of the same type thrown in the
    // callback, matters here.
    EXPECT_THROW((void)m_module->https_download(m_server->url("/payload"), m_dir.path() / "payload",
                                                m_options, progress),
                 std::runtime_error);
    // Once thrown, our callbacks are not run again for the rest of that call.
    EXPECT_EQ(chunks, 1);
}

} // namespace
