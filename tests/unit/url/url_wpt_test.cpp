// Runs the URL parser conformance data of the web-platform-tests project
// (url/resources/urltestdata.json, BSD-3-Clause, copied verbatim into data/) the way its
// JavaScript harness does: parse the input against the base (if any), then either expect a
// failure or compare href and each component as the URL API reports it.

#include "platform/url/url.hpp"

#include "wpt_json.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using platform::url::parse_url;
using platform::url::Url;
using Json = nlohmann::json;

std::string with_delimiter(const char* delimiter, const std::string& value) {
    return value.empty() ? value : delimiter + value;
}

void check_entry(const Json& entry) {
    std::optional<Url> base;
    if (entry.contains("base") && !entry.at("base").is_null()) {
        auto parsed = parse_url(entry.at("base").get<std::string>());
        if (!parsed) {
            EXPECT_TRUE(entry.value("failure", false)) << "base does not parse";
            return;
        }
        base = std::move(parsed).value();
    }
    const auto url = parse_url(entry.at("input").get<std::string>(), base ? &*base : nullptr);
    if (entry.value("failure", false)) {
        EXPECT_FALSE(url) << "parsed as " << url->href;
        return;
    }
    ASSERT_TRUE(url) << url.error().message;
    EXPECT_EQ(url->href, entry.at("href").get<std::string>());
    EXPECT_EQ(url->protocol + ":", entry.at("protocol").get<std::string>());
    EXPECT_EQ(url->username, entry.at("username").get<std::string>());
    EXPECT_EQ(url->password, entry.at("password").get<std::string>());
    EXPECT_EQ(url->hostname, entry.at("hostname").get<std::string>());
    EXPECT_EQ(url->hostname + with_delimiter(":", url->port), entry.at("host").get<std::string>());
    EXPECT_EQ(url->port, entry.at("port").get<std::string>());
    EXPECT_EQ(url->pathname, entry.at("pathname").get<std::string>());
    EXPECT_EQ(with_delimiter("?", url->search), entry.at("search").get<std::string>());
    EXPECT_EQ(with_delimiter("#", url->hash), entry.at("hash").get<std::string>());
}

TEST(UrlConformance, MatchesWebPlatformTestData) {
    const Json data = wpt::load(URL_TEST_DATA_DIR "/urltestdata.json");
    std::size_t cases = 0;
    for (const auto& entry : data) {
        if (entry.is_string()) continue; // a comment
        ++cases;
        SCOPED_TRACE("input " + entry.at("input").dump() + " base " +
                     entry.value("base", Json()).dump());
        check_entry(entry);
    }
    EXPECT_EQ(cases, 891u);
}

} // namespace
