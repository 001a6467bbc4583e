/*
 * Tests three gatekeeping checks of the bridge layer with case tables. judge_frame decides from a
 * frame's URL and reported origin whether the frame is the local asset page or has a URL to trust.
 * parse_arguments accepts call arguments only as bounded JSON objects. The shell open check admits
 * only a few address schemes. Each row runs under SCOPED_TRACE, so a failure names its case.
 */
#include "platform/app/bridge.hpp"

#include "platform/plugins/builtin.hpp"

#include <gtest/gtest.h>

namespace platform {
namespace {

// In these cases a URL is echoed back only when the origin equals that URL's own scheme, host and
// port. The asset page with the asset origin is marked local and gets no URL. Inheriting about:
// frames, an opaque "null" origin, an empty origin, another port and an unparsable URL get
// neither.
TEST(JudgeFrame, TrustsAUrlOnlyWhenItsOriginIsTheFramesTrueOrigin) {
    struct Case {
        const char* name;
        const char* url;
        const char* origin;
        bool local;
        const char* judged_url;
    };
    const Case cases[] = {
        {"loopback page", "http://127.0.0.1:8000/a?b#c", "http://127.0.0.1:8000", false,
         "http://127.0.0.1:8000/a?b#c"},
        {"default port", "http://127.0.0.1/", "http://127.0.0.1", false, "http://127.0.0.1/"},
        {"asset page", "tavrin://localhost/index.html", "tavrin://localhost", true, ""},
        {"asset url, other origin", "tavrin://localhost/index.html", "null", false, ""},
        {"sandboxed frame", "http://127.0.0.1:8000/", "null", false, ""},
        {"no origin", "http://127.0.0.1:8000/", "", false, ""},
        {"origin of another port", "http://127.0.0.1:8000/", "http://127.0.0.1:9000", false, ""},
        {"about:blank inherits", "about:blank", "http://127.0.0.1:8000", false, ""},
        {"srcdoc inherits", "about:srcdoc", "http://127.0.0.1:8000", false, ""},
        {"data frame", "data:text/html,x", "null", false, ""},
        {"unparsable", "http://[bad/", "http://[bad", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JudgedFrame judged = judge_frame(c.url, c.origin);
        EXPECT_EQ(judged.local, c.local);
        EXPECT_EQ(judged.url, c.judged_url);
    }
}

// A refusal is matched by a fragment of its message, not the full text. The depth row opens 129
// arrays. The size row holds a string of kMaxArgumentBytes characters plus 9 bytes of wrapper, so
// it is over the limit.
TEST(ParseArguments, AcceptsObjectsWithinTheLimitsOnly) {
    EXPECT_TRUE(parse_arguments(R"({"a": [1, {"b": "c"}]})"));
    const std::pair<std::string, std::string> refused[] = {
        {"[1, 2]", "must be a JSON object"},
        {"\"text\"", "must be a JSON object"},
        {"{\"a\": ", "not valid JSON"},
        {R"({"a": "\ud800"})", "not valid JSON"},
        {std::string(129, '[') + std::string(129, ']'), "nested deeper"},
        {"{\"a\": \"" + std::string(kMaxArgumentBytes, 'x') + "\"}", "larger than"},
    };
    for (const auto& [text, message] : refused) {
        SCOPED_TRACE(text.substr(0, 40));
        auto parsed = parse_arguments(text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find(message), std::string::npos)
            << parsed.error().message;
    }
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parse_arguments("{\"a\": \"" + std::string(200, '[') + "\"}"));
}

// Only lower-case http and https with a host, and mailto and tel with text after the colon, pass.
// A leading space, an upper-case scheme and an empty authority all fail, so the text is checked
// exactly as given.
TEST(ShellOpenCheck, AllowsMailTelAndWebAddressesOnly) {
    for (const char* allowed :
         {"https://example.org", "http://a.b/c", "mailto:someone@x.org", "tel:12345"})
        EXPECT_TRUE(plugins::passes_open_check(allowed)) << allowed;
    for (const char* refused :
         {"ftp://example.org/f", "file:///etc/passwd", "https://", "mailto:", "javascript:alert(1)",
          " https://example.org", "HTTPS://x.org", "https:///x"})
        EXPECT_FALSE(plugins::passes_open_check(refused)) << refused;
}

} // namespace
} // namespace platform
