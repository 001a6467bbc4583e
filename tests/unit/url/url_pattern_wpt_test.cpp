// Runs the URL Pattern conformance data of the web-platform-tests project
// (urlpattern/resources/urlpatterntestdata.json, BSD-3-Clause, copied verbatim into data/)
// the way its JavaScript harness does: construct the pattern, compare each component's pattern
// string, then compare test() and exec() against the expected match.

#include "platform/url/pattern/url_pattern.hpp"

#include "wpt_json.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <string>

namespace {

using platform::url::parse_url;
using platform::url::UrlPattern;
using platform::url::UrlPatternComponentResult;
using platform::url::UrlPatternInit;
using platform::url::UrlPatternOptions;
using platform::url::UrlPatternResult;
using Json = nlohmann::json;

constexpr std::array<const char*, 8> components{"protocol", "username", "password", "hostname",
                                                "port",     "pathname", "search",   "hash"};

UrlPatternInit init_from_json(const Json& object) {
    UrlPatternInit init;
    auto take = [&](const char* key, std::optional<std::string>& slot) {
        if (object.contains(key)) slot = object.at(key).get<std::string>();
    };
    take("protocol", init.protocol);
    take("username", init.username);
    take("password", init.password);
    take("hostname", init.hostname);
    take("port", init.port);
    take("pathname", init.pathname);
    take("search", init.search);
    take("hash", init.hash);
    take("baseURL", init.base_url);
    return init;
}

// Mirrors `new URLPattern(...entry.pattern)`; nullopt where the JavaScript call throws for a
// reason of argument types rather than of the pattern.
std::optional<platform::Result<UrlPattern>> construct(const Json& args) {
    UrlPatternOptions options;
    if (args.empty()) return UrlPattern::create(UrlPatternInit{}, options);
    const Json& first = args[0];
    if (first.is_object()) {
        if (args.size() >= 2 && args[1].is_object()) {
            options.ignore_case = args[1].value("ignoreCase", false);
        } else if (args.size() >= 2) {
            return std::nullopt; // init plus base URL
        }
        return UrlPattern::create(init_from_json(first), options);
    }
    std::optional<std::string> base;
    if (args.size() >= 2 && args[1].is_string()) base = args[1].get<std::string>();
    if (args.size() >= 2 && args[1].is_object()) {
        if (args.size() >= 3) return std::nullopt; // options passed where the base URL goes
        options.ignore_case = args[1].value("ignoreCase", false);
    }
    if (args.size() >= 3 && args[2].is_object())
        options.ignore_case = args[2].value("ignoreCase", false);
    const auto input = first.get<std::string>();
    return base ? UrlPattern::create(input, std::string_view(*base), options)
                : UrlPattern::create(input, std::nullopt, options);
}

const std::string& pattern_component(const UrlPattern& pattern, std::string_view name) {
    if (name == "protocol") return pattern.protocol();
    if (name == "username") return pattern.username();
    if (name == "password") return pattern.password();
    if (name == "hostname") return pattern.hostname();
    if (name == "port") return pattern.port();
    if (name == "pathname") return pattern.pathname();
    if (name == "search") return pattern.search();
    return pattern.hash();
}

const UrlPatternComponentResult& result_component(const UrlPatternResult& result,
                                                  std::string_view name) {
    if (name == "protocol") return result.protocol;
    if (name == "username") return result.username;
    if (name == "password") return result.password;
    if (name == "hostname") return result.hostname;
    if (name == "port") return result.port;
    if (name == "pathname") return result.pathname;
    if (name == "search") return result.search;
    return result.hash;
}

std::string url_component(const platform::url::Url& url, std::string_view name) {
    if (name == "protocol") return url.protocol;
    if (name == "hostname") return url.hostname;
    if (name == "port") return url.port;
    if (name == "pathname") return url.pathname;
    if (name == "search") return url.search;
    return url.hash;
}

bool in_list(const Json& entry, const char* key, std::string_view component) {
    if (!entry.contains(key)) return false;
    for (const auto& item : entry.at(key)) {
        if (item.get<std::string>() == component) return true;
    }
    return false;
}

// The harness's rule for a component pattern string the entry does not spell out.
std::string expected_pattern_string(const Json& entry, std::string_view component) {
    const Json& expected_obj = entry.value("expected_obj", Json::object());
    if (expected_obj.is_object() && expected_obj.contains(component)) {
        return expected_obj.at(std::string(component)).get<std::string>();
    }
    const Json& args = entry.at("pattern");
    std::optional<std::string> base_url;
    if (!args.empty() && args[0].is_object() && args[0].contains("baseURL")) {
        base_url = args[0].at("baseURL").get<std::string>();
    } else if (args.size() > 1 && args[1].is_string()) {
        base_url = args[1].get<std::string>();
    }
    static const std::map<std::string, std::vector<std::string>, std::less<>> earlier{
        {"protocol", {}},
        {"hostname", {"protocol"}},
        {"port", {"protocol", "hostname"}},
        {"username", {}},
        {"password", {}},
        {"pathname", {"protocol", "hostname", "port"}},
        {"search", {"protocol", "hostname", "port", "pathname"}},
        {"hash", {"protocol", "hostname", "port", "pathname", "search"}},
    };
    if (in_list(entry, "exactly_empty_components", component)) return "";
    const bool object_pattern = !args.empty() && args[0].is_object();
    if (object_pattern && args[0].contains(component) &&
        !args[0].at(std::string(component)).get<std::string>().empty()) {
        return args[0].at(std::string(component)).get<std::string>();
    }
    if (object_pattern) {
        for (const auto& other : earlier.find(component)->second) {
            if (args[0].contains(other)) return "*";
        }
    }
    if (base_url && component != "username" && component != "password") {
        const auto base = parse_url(*base_url);
        if (base) return url_component(*base, component);
    }
    return "*";
}

platform::Result<std::optional<UrlPatternResult>> run_exec(const UrlPattern& pattern,
                                                           const Json& inputs) {
    if (inputs.empty()) return pattern.exec(UrlPatternInit{});
    if (inputs[0].is_object()) return pattern.exec(init_from_json(inputs[0]));
    const auto input = inputs[0].get<std::string>();
    if (inputs.size() > 1)
        return pattern.exec(input, std::string_view(inputs[1].get<std::string>()));
    return pattern.exec(input);
}

platform::Result<bool> run_test(const UrlPattern& pattern, const Json& inputs) {
    if (inputs.empty()) return pattern.test(UrlPatternInit{});
    if (inputs[0].is_object()) return pattern.test(init_from_json(inputs[0]));
    const auto input = inputs[0].get<std::string>();
    if (inputs.size() > 1)
        return pattern.test(input, std::string_view(inputs[1].get<std::string>()));
    return pattern.test(input);
}

void check_entry(const Json& entry) {
    const auto constructed = construct(entry.at("pattern"));
    if (!constructed) return;
    const auto& pattern = *constructed;
    if (entry.value("expected_obj", Json()) == "error") {
        EXPECT_FALSE(pattern.has_value()) << "constructing should fail";
        return;
    }
    ASSERT_TRUE(pattern.has_value()) << pattern.error().message;

    // Entries without inputs only state how the hostname is canonicalised.
    if (!entry.contains("inputs")) {
        const Json& match = entry.at("expected_match");
        EXPECT_EQ(pattern->hostname(), match.at("hostname").at("input").get<std::string>());
        return;
    }
    for (const char* component : components) {
        EXPECT_EQ(pattern_component(*pattern, component), expected_pattern_string(entry, component))
            << "pattern string of " << component;
    }

    const Json& inputs = entry.at("inputs");
    const Json& expected_match = entry.at("expected_match");
    if (expected_match == "error") return; // init plus base URL: not expressible here
    const auto tested = run_test(*pattern, inputs);
    ASSERT_TRUE(tested) << "test(): " << tested.error().message;
    EXPECT_EQ(*tested, !expected_match.is_null()) << "test()";
    const auto executed = run_exec(*pattern, inputs);
    ASSERT_TRUE(executed) << "exec(): " << executed.error().message;
    const auto& result = *executed;
    if (expected_match.is_null()) {
        EXPECT_FALSE(result.has_value()) << "exec() should not match";
        return;
    }
    ASSERT_TRUE(result.has_value()) << "exec() should match";
    for (const char* component : components) {
        std::string expected_input;
        std::map<std::string, std::optional<std::string>> expected_groups;
        if (expected_match.contains(component)) {
            const Json& expected = expected_match.at(component);
            expected_input = expected.at("input").get<std::string>();
            for (const auto& [name, value] : expected.at("groups").items()) {
                expected_groups[name] =
                    value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
            }
        } else if (!in_list(entry, "exactly_empty_components", component)) {
            expected_groups["0"] = "";
        }
        const auto& actual = result_component(*result, component);
        EXPECT_EQ(actual.input, expected_input) << "exec() input of " << component;
        EXPECT_EQ(actual.groups, expected_groups) << "exec() groups of " << component;
    }
}

TEST(UrlPatternConformance, MatchesWebPlatformTestData) {
    const Json data = wpt::load(URL_TEST_DATA_DIR "/urlpatterntestdata.json");
    ASSERT_FALSE(data.empty());
    for (const auto& entry : data) {
        SCOPED_TRACE("pattern " + entry.at("pattern").dump() + " inputs " +
                     entry.value("inputs", Json()).dump());
        check_entry(entry);
    }
}

} // namespace
