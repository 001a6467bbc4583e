/*
 * Tests of the release check. expand_endpoint fills the {{target}}, {{arch}} and
 * {{current_version}} placeholders of an endpoint and must give an https URL. read_release turns
 * an HTTP status and body into one of three outcomes: an error, no update, or the release for this
 * platform. Its result has two layers: the outer one fails on bad answers, and the inner optional
 * is empty when nothing is newer than kCurrent, 0.2.0.
 */
#include "platform/updater/release.hpp"

#include <gtest/gtest.h>

namespace {

using platform::SemVer;
using platform::updater::expand_endpoint;
using platform::updater::read_release;
using platform::updater::UpdateTarget;

const SemVer kCurrent{.major = 0, .minor = 2, .patch = 0, .pre_release = {}, .build = {}};
// The key looked up under "platforms" is target and arch joined by a dash, "linux-x86_64" here, as
// the missing-platform error text shows.
const UpdateTarget kLinux{"linux", "x86_64"};

TEST(UpdateEndpoint, FillsThePlaceholdersAsWrittenOrPercentEncoded) {
    const auto plain = expand_endpoint(
        "https://releases.example.org/api/v1/releases/latest?target={{target}}-{{arch}}"
        "&current_version={{current_version}}&channel=stable",
        {"windows", "x86_64"}, kCurrent);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(*plain, "https://releases.example.org/api/v1/releases/latest"
                      "?target=windows-x86_64&current_version=0.2.0&channel=stable");

    // Placeholders are also found with percent-encoded braces in either letter case:
    // "%7B%7Btarget%7D%7D" becomes "linux" and "%7b%7barch%7d%7d" becomes "x86_64".
    const auto encoded = expand_endpoint(
        "https://example.org/%7B%7Btarget%7D%7D/%7b%7barch%7d%7d?v={{current_version}}", kLinux,
        kCurrent);
    ASSERT_TRUE(encoded) << encoded.error().message;
    EXPECT_EQ(*encoded, "https://example.org/linux/x86_64?v=0.2.0");
}

TEST(UpdateEndpoint, EncodesValuesSoTheyCannotAddQueryParameters) {
    // The version text is "1.0.0-rc+b": '+' becomes %2B while '-' and '.' stay. In the target,
    // '&', '=' and '#' become %26, %3D and %23, so the value cannot start a new parameter or a
    // fragment.
    const SemVer odd{.major = 1, .minor = 0, .patch = 0, .pre_release = {"rc"}, .build = {"b"}};
    const auto url = expand_endpoint("https://example.org/?v={{current_version}}&t={{target}}",
                                     {"a&channel=beta#x", "x86_64"}, odd);
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(*url, "https://example.org/?v=1.0.0-rc%2Bb&t=a%26channel%3Dbeta%23x");
}

TEST(UpdateEndpoint, RefusesAnythingButHttps) {
    // A plain http endpoint, text that is not a URL, and another scheme are all refused.
    for (const char* endpoint :
         {"http://example.org/?v={{current_version}}", "not a url", "file:///etc/passwd"}) {
        SCOPED_TRACE(endpoint);
        EXPECT_FALSE(expand_endpoint(endpoint, kLinux, kCurrent));
    }
}

// Only the linux-x86_64 entry should be picked for kLinux; the windows entry, with its own URL and
// signature, must be passed over.
constexpr const char* kRelease = R"({
  "version": "0.3.0", "notes": "Faster subtitles", "pub_date": "2025-03-01T10:00:00Z",
  "platforms": {
    "linux-x86_64": {"url": "https://example.org/tavrin-0.3.0.tar.gz", "signature": "sig"},
    "windows-x86_64": {"url": "https://example.org/tavrin-0.3.0.msi", "signature": "sig2"}
  }})";

TEST(ReleaseDescription, ANewerVersionForThisPlatformIsAnUpdate) {
    const auto release = read_release(200, kRelease, kLinux, kCurrent);
    ASSERT_TRUE(release) << release.error().message;
    ASSERT_TRUE(release->has_value());
    // to_string is found through SemVer's namespace by argument-dependent lookup.
    EXPECT_EQ(to_string((*release)->version), "0.3.0");
    EXPECT_EQ((*release)->notes, "Faster subtitles");
    EXPECT_EQ((*release)->date, "2025-03-01T10:00:00Z");
    EXPECT_EQ((*release)->url, "https://example.org/tavrin-0.3.0.tar.gz");
    EXPECT_EQ((*release)->signature, "sig");
}

// A 204 with an empty body is no update. So is an equal, older or pre-release version, since
// 0.2.0-rc.1 sorts before 0.2.0, and build metadata is ignored, so 0.2.0+build.7 counts as equal.
// These bodies have empty platforms, which for a newer version would be an error.
TEST(ReleaseDescription, NoContentOrAVersionNotNewerIsNoUpdate) {
    struct Case {
        const char* name;
        long status;
        std::string body;
    };
    const Case cases[] = {
        {"204", 204, ""},
        {"same version", 200, R"({"version": "0.2.0", "platforms": {}})"},
        {"older", 200, R"({"version": "0.1.9", "platforms": {}})"},
        {"pre-release of the same", 200, R"({"version": "0.2.0-rc.1", "platforms": {}})"},
        {"only build metadata differs", 200, R"({"version": "0.2.0+build.7", "platforms": {}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto release = read_release(c.status, c.body, kLinux, kCurrent);
        ASSERT_TRUE(release) << release.error().message;
        EXPECT_FALSE(release->has_value());
    }
}

// Each non-success status tried here is an error naming it, whatever the body. Bodies that lack
// several things show which is reported first: a bad or non-string version wins even though
// platforms is also missing. A download URL that is not https is refused here too, apart from the
// endpoint check.
TEST(ReleaseDescription, BadAnswersAreErrorsNamingWhatIsWrong) {
    struct Case {
        const char* name;
        long status;
        std::string body;
        const char* reason;
    };
    const Case cases[] = {
        {"404", 404, "not found", "HTTP status 404"},
        {"500", 500, "", "HTTP status 500"},
        {"malformed JSON", 200, R"({"version": "0.3.0",)", "not valid JSON"},
        {"not an object", 200, "[1]", "not a JSON object"},
        {"no version", 200, R"({"platforms": {}})", "no \"version\""},
        {"bad version", 200, R"({"version": "v0.3"})", "\"v0.3\" is not a semantic version"},
        {"version not a string", 200, R"({"version": 3})", "\"version\""},
        {"no platforms", 200, R"({"version": "0.3.0"})", "no \"platforms\""},
        {"missing platform", 200,
         R"({"version": "0.3.0", "platforms": {"windows-x86_64": {"url": "https://e/x", "signature": "s"}}})",
         "no entry for the platform linux-x86_64"},
        {"no signature", 200,
         R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "https://e/x"}}})",
         "no \"signature\" of platform linux-x86_64"},
        {"http download", 200,
         R"({"version": "0.3.0", "platforms": {"linux-x86_64": {"url": "http://e/x", "signature": "s"}}})",
         "not an https URL"},
        {"notes not text", 200,
         R"({"version": "0.3.0", "notes": 1, "platforms": {"linux-x86_64": {"url": "https://e/x", "signature": "s"}}})",
         "\"notes\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto release = read_release(c.status, c.body, kLinux, kCurrent);
        ASSERT_FALSE(release);
        EXPECT_NE(release.error().message.find(c.reason), std::string::npos)
            << release.error().message;
    }
}

} // namespace
