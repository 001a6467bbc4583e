/*
 * Checks the command access table built for the main window and the admission decisions made
 * against it. Every test shares one lazily built table. The expected keys are written once in
 * kExpectedKeys and expanded into "plugin:module|command" strings for comparison. The tests check
 * the grant layout of each key, check that the other parts of the table stay empty, and check that
 * capability resolution reports errors and keeps deny entries. A parameterised suite then drives
 * admit with varied page origins, window labels and keys, and a final sweep runs every granted key
 * from the "main" and "splash" windows.
 */
#include "src/manifest/grants.hpp"

#include "platform/acl/admission.hpp"
#include "src/manifest/catalogue.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

using platform::acl::CommandAccessTable;
using platform::acl::Invocation;
using platform::acl::LocalOrigin;
using platform::acl::PageOrigin;
using platform::acl::RemoteOrigin;

// Builds the table on the first call as a function-local static, so the build runs once and every
// later test reuses that instance. A build failure is recorded through ADD_FAILURE in whichever
// test calls this first, with the error's message attached.
const CommandAccessTable& table() {
    static const CommandAccessTable built = [] {
        auto result = tavrin::build_access_table();
        if (!result) ADD_FAILURE() << result.error().message;
        return std::move(result).value();
    }();
    return built;
}

// What the main window's pages may invoke, module by module: the one place the keys are
// written out, to check what the catalogue resolves to.
const std::vector<std::pair<std::string, std::vector<std::string>>> kExpectedKeys = {
    {"app",
     {"bundle_type", "framework_version", "identifier", "name", "register_listener",
      "remove_listener", "supports_multiple_windows", "version"}},
    {"dialog", {"open"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append",
      "create_default",
      "get",
      "insert",
      "is_checked",
      "is_enabled",
      "items",
      "new",
      "popup",
      "prepend",
      "remove",
      "remove_at",
      "set_accelerator",
      "set_as_app_menu",
      "set_as_help_menu_for_nsapp",
      "set_as_window_menu",
      "set_as_windows_menu_for_nsapp",
      "set_checked",
      "set_enabled",
      "set_icon",
      "set_text",
      "text"}},
    {"path",
     {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
      "resolve_directory"}},
    {"process", {"restart"}},
    {"resources", {"close"}},
    {"shell", {"open"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
      "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
      "set_title", "set_tooltip", "set_visible"}},
    {"updater", {"check", "download", "download_and_install", "install"}},
    {"webview",
     {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
      "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
      "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
      "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
      "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
      "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
      "scale_factor",       "scene_identifier",   "theme",           "title"}},
};

// Joins each module name to each of its commands in list order, so {"dialog", {"open"}} gives
// "plugin:dialog|open". The first test compares this vector to the table's keys element by element
// and also requires the table's keys to be strictly ascending, so kExpectedKeys must be kept in
// byte order when entries are added.
std::vector<std::string> expected_keys() {
    std::vector<std::string> keys;
    for (const auto& [module, commands] : kExpectedKeys) {
        for (const std::string& command : commands)
            keys.push_back("plugin:" + module + "|" + command);
    }
    return keys;
}

// Reads the keys in the map's own iteration order, so the comparison checks both which keys exist
// and the order they come in. The pairwise EXPECT_LT loop also rules out duplicate keys. The fixed
// count and the first and last keys pin the ends independently of kExpectedKeys, in case that list
// drifts along with the table.
TEST(MainGrants, ResolveToTheNinetyNineKeysInByteOrder) {
    std::vector<std::string> keys;
    for (const auto& [key, grants] : table().allowed_commands)
        keys.push_back(key);
    EXPECT_EQ(keys, expected_keys());
    // This is an ASSERT so that front() and back() below are never called on an empty vector.
    ASSERT_EQ(keys.size(), 99u);
    EXPECT_EQ(keys.front(), "plugin:app|bundle_type");
    EXPECT_EQ(keys.back(), "plugin:window|title");
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_LT(keys[i - 1], keys[i]);
}

TEST(MainGrants, EveryKeyHasAnAssetGrantThenALoopbackGrantOfItsOwn) {
    std::set<const platform::url::UrlPattern*> url_patterns;
    for (const auto& [key, grants] : table().allowed_commands) {
        SCOPED_TRACE(key);
        // This is an ASSERT so that grants[0] and grants[1] below are in range.
        ASSERT_EQ(grants.size(), 2u);
        EXPECT_TRUE(std::holds_alternative<LocalOrigin>(grants[0].origin));
        // This is an ASSERT because std::get on the next line throws if the variant holds another
        // alternative.
        ASSERT_TRUE(std::holds_alternative<RemoteOrigin>(grants[1].origin));
        const auto& remote = std::get<RemoteOrigin>(grants[1].origin);
        EXPECT_EQ(remote.pattern_text, "http://127.0.0.1:*/*");
        ASSERT_NE(remote.pattern, nullptr);
        url_patterns.insert(remote.pattern.get());
        // Both grants carry the same scoping: the single window pattern "main", no web view
        // patterns and no scope id. That is why any window label other than "main" is refused in
        // the cases below.
        for (const auto& grant : grants) {
            ASSERT_EQ(grant.window_patterns.size(), 1u);
            EXPECT_EQ(grant.window_patterns[0].text(), "main");
            EXPECT_TRUE(grant.webview_patterns.empty());
            EXPECT_FALSE(grant.scope_id.has_value());
        }
    }
    EXPECT_EQ(url_patterns.size(), 99u);
}

// Apart from the allowed map, the table holds only a catalogue of 14 entries. Deny entries, scopes
// and both scope caches are empty, and app commands are not marked as needing a grant; the "greet"
// cases further down depend on that flag.
TEST(MainGrants, TheRestOfTheTableIsEmpty) {
    EXPECT_EQ(table().catalogue.size(), 14u);
    EXPECT_TRUE(table().denied_commands.empty());
    EXPECT_TRUE(table().command_scopes.empty());
    EXPECT_TRUE(table().global_scopes.empty());
    EXPECT_TRUE(table().command_scope_cache.empty());
    EXPECT_TRUE(table().global_scope_cache.entries.empty());
    EXPECT_FALSE(table().app_commands_need_grant);
}

// Resolving the main capability directly against a freshly built catalogue must give the same
// keys, in the same order, as the allowed map of the built table.
TEST(MainGrants, ResolveMainCapabilityGivesTheSameKeys) {
    auto grants = tavrin::resolve_main_capability(tavrin::build_permission_catalogue());
    ASSERT_TRUE(grants) << grants.error().message;
    std::vector<std::string> keys;
    for (const auto& [key, list] : *grants)
        keys.push_back(key);
    EXPECT_EQ(keys, expected_keys());
}

using Texts = std::span<const std::string_view>;

// Fills a Capability with designated initialisers in member order. The three spans are passed
// through as given, local pages are always on and web view patterns are always empty.
tavrin::Capability capability(Texts windows, Texts remote_origins, Texts permissions) {
    return {.window_patterns = windows,
            .webview_patterns = {},
            .local_pages = true,
            .remote_origins = remote_origins,
            .permissions = permissions};
}

// Each case moves one input away from a capability that would resolve: an unknown permission id, a
// bare "default", a window pattern with an unclosed "[", or an origin whose URL pattern does not
// compile. The first two messages are compared whole. The last two only require the offending text
// to be quoted or the message to start with a fixed prefix.
TEST(CapabilityResolution, FailsOnWhatTheCatalogueOrPatternsDoNotAllow) {
    const auto catalogue = tavrin::build_permission_catalogue();
    constexpr std::string_view kMain[] = {"main"};
    constexpr std::string_view kBadWindow[] = {"main["};
    constexpr std::string_view kBadOrigin[] = {"http://127.0.0.1:*/(unclosed"};
    constexpr std::string_view kUnknown[] = {"core:path:nope"};
    constexpr std::string_view kBare[] = {"default"};
    constexpr std::string_view kGood[] = {"core:path:allow-join"};

    auto unknown = tavrin::resolve_capability(capability(kMain, {}, kUnknown), catalogue);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "unknown permission \"core:path:nope\"");

    auto bare = tavrin::resolve_capability(capability(kMain, {}, kBare), catalogue);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error().message, "permission \"default\" names no manifest");

    auto bad_window = tavrin::resolve_capability(capability(kBadWindow, {}, kGood), catalogue);
    ASSERT_FALSE(bad_window);
    EXPECT_NE(bad_window.error().message.find("\"main[\""), std::string::npos);

    auto bad_origin = tavrin::resolve_capability(capability(kMain, kBadOrigin, kGood), catalogue);
    ASSERT_FALSE(bad_origin);
    EXPECT_TRUE(bad_origin.error().message.starts_with(
        "invalid remote origin \"http://127.0.0.1:*/(unclosed\": "))
        << bad_origin.error().message;
}

// Listing "core:path:default" yields eight allowed keys, and "core:path:deny-join" yields one
// denied key for "plugin:path|join". A table built from just these two maps then refuses join from
// a local page in "main" while admitting dirname, which has no deny entry.
TEST(CapabilityResolution, DenyEntriesLandInTheDeniedMap) {
    const auto catalogue = tavrin::build_permission_catalogue();
    constexpr std::string_view kMain[] = {"main"};
    constexpr std::string_view kPermissions[] = {"core:path:default", "core:path:deny-join"};
    auto resolved = tavrin::resolve_capability(capability(kMain, {}, kPermissions), catalogue);
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(resolved->allowed.size(), 8u);
    ASSERT_EQ(resolved->denied.size(), 1u);
    EXPECT_EQ(resolved->denied.begin()->first, "plugin:path|join");

    CommandAccessTable denying;
    denying.allowed_commands = resolved->allowed;
    denying.denied_commands = resolved->denied;
    EXPECT_FALSE(platform::acl::admit(denying, Invocation{.command = "plugin:path|join",
                                                          .webview_label = "main",
                                                          .window_label = "main",
                                                          .origin = PageOrigin::local()}));
    EXPECT_TRUE(platform::acl::admit(denying, Invocation{.command = "plugin:path|dirname",
                                                         .webview_label = "main",
                                                         .window_label = "main",
                                                         .origin = PageOrigin::local()}));
}

// Describes one admission case: a name used in the generated test name, the label used for both
// the window and the web view, the page's origin, the command key, and whether admit should
// succeed.
struct PageCase {
    std::string_view what;
    std::string_view window; // also the web view's label, as in the shell's windows
    PageOrigin origin;
    std::string_view command;
    bool admitted;
};

// gtest finds this overload by argument-dependent lookup in this namespace. It prints a failing
// parameter as its name, key and label instead of a raw byte dump.
void PrintTo(const PageCase& c, std::ostream* os) {
    *os << c.what << ": " << c.command << " from \"" << c.window << "\"";
}

class MainWindowAdmission : public testing::TestWithParam<PageCase> {};

// Every refusal must carry exactly the message "Command <key> not allowed by ACL", for example
// "Command plugin:process|exit not allowed by ACL", whatever part of the check refused it.
TEST_P(MainWindowAdmission, FollowsTheGrants) {
    const PageCase& c = GetParam();
    auto result = platform::acl::admit(table(), Invocation{.command = c.command,
                                                           .webview_label = c.window,
                                                           .window_label = c.window,
                                                           .origin = c.origin});
    EXPECT_EQ(result.has_value(), c.admitted);
    if (!result) {
        EXPECT_EQ(result.error().message,
                  "Command " + std::string(c.command) + " not allowed by ACL");
    }
}

// Used wherever only the origin or the window varies; it is one of the four granted updater keys.
constexpr std::string_view kUpdate = "plugin:updater|download_and_install";

PageOrigin remote(std::string_view url) {
    return PageOrigin::remote(url);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MainWindowAdmission,
    testing::Values(
        // The local server, on any port, path, query or fragment.
        PageCase{"loopback", "main", remote("http://127.0.0.1:49152/"), kUpdate, true},
        PageCase{"low port", "main", remote("http://127.0.0.1:1/"), kUpdate, true},
        PageCase{"deep page", "main", remote("http://127.0.0.1:8080/a/b/c.html?x=1&y=2#top"),
                 kUpdate, true},
        PageCase{"no path", "main", remote("http://127.0.0.1:8080"), kUpdate, true},
        PageCase{"no port", "main", remote("http://127.0.0.1/"), kUpdate, true},
        PageCase{"default port", "main", remote("http://127.0.0.1:80/"), kUpdate, true},
        PageCase{"upper-case scheme", "main", remote("HTTP://127.0.0.1:8080/"), kUpdate, true},
        PageCase{"short IPv4 form", "main", remote("http://127.1:8080/"), kUpdate, true},
        PageCase{"user info before the host", "main", remote("http://user:pw@127.0.0.1:8080/"),
                 kUpdate, true},
        // Anything that is not http on 127.0.0.1.
        PageCase{"https", "main", remote("https://127.0.0.1:8080/"), kUpdate, false},
        PageCase{"localhost", "main", remote("http://localhost:8080/"), kUpdate, false},
        PageCase{"other loopback address", "main", remote("http://127.0.0.2:8080/"), kUpdate,
                 false},
        PageCase{"IPv6 loopback", "main", remote("http://[::1]:8080/"), kUpdate, false},
        PageCase{"another host", "main", remote("http://example.com/"), kUpdate, false},
        PageCase{"loopback as user info", "main", remote("http://127.0.0.1@evil.example/"), kUpdate,
                 false},
        PageCase{"loopback as host prefix", "main", remote("http://127.0.0.1.evil.example/"),
                 kUpdate, false},
        PageCase{"loopback in the query", "main", remote("http://evil.example/?http://127.0.0.1/"),
                 kUpdate, false},
        PageCase{"unparsable URL", "main", remote("http://127.0.0.1:99999/"), kUpdate, false},
        PageCase{"not a URL", "main", remote("127.0.0.1:8080"), kUpdate, false},
        PageCase{"data URL", "main", remote("data:text/html,hi"), kUpdate, false},
        // Our own assets, only in the main window.
        PageCase{"asset page", "main", PageOrigin::local(), kUpdate, true},
        PageCase{"splash from assets", "splash", PageOrigin::local(), kUpdate, false},
        PageCase{"splash on loopback", "splash", remote("http://127.0.0.1:8080/"), kUpdate, false},
        PageCase{"Main window label", "Main", PageOrigin::local(), kUpdate, false},
        // Keys are exact, and only the granted ones pass.
        PageCase{"key in other case", "main", PageOrigin::local(), "plugin:updater|Check", false},
        PageCase{"module in other case", "main", PageOrigin::local(), "plugin:Updater|check",
                 false},
        PageCase{"dialog message", "main", PageOrigin::local(), "plugin:dialog|message", false},
        PageCase{"dialog confirm", "main", PageOrigin::local(), "plugin:dialog|confirm", false},
        PageCase{"dialog open", "main", PageOrigin::local(), "plugin:dialog|open", true},
        PageCase{"process exit", "main", remote("http://127.0.0.1:8080/"), "plugin:process|exit",
                 false},
        PageCase{"process restart", "main", remote("http://127.0.0.1:8080/"),
                 "plugin:process|restart", true},
        PageCase{"window close", "main", remote("http://127.0.0.1:8080/"), "plugin:window|close",
                 false},
        PageCase{"window drag", "main", remote("http://127.0.0.1:8080/"),
                 "plugin:window|start_dragging", false},
        PageCase{"window double-click maximise", "main", remote("http://127.0.0.1:8080/"),
                 "plugin:window|internal_toggle_maximize", true},
        PageCase{"webview print", "main", PageOrigin::local(), "plugin:webview|print", false},
        PageCase{"app hide", "main", PageOrigin::local(), "plugin:app|app_hide", false},
        // The two commands that need no grant.
        PageCase{"channel fetch, splash", "splash", remote("http://example.com/"),
                 platform::acl::kChannelFetchCommand, true},
        PageCase{"app command from assets", "splash", PageOrigin::local(), "greet", true},
        PageCase{"app command from loopback", "main", remote("http://127.0.0.1:8080/"), "greet",
                 false}),
    [](const testing::TestParamInfo<PageCase>& param_info) {
        // Turns "what" into the test name suffix by replacing every byte that is not a letter or
        // digit with '_', so "short IPv4 form" becomes "short_IPv4_form". The cast to unsigned
        // char keeps isalnum defined for bytes above 127. Names must stay distinct after this
        // mapping.
        std::string name;
        for (char c : param_info.param.what)
            name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
        return name;
    });

// For every granted key, a local page in "main" is admitted with exactly one matching grant, the
// local-origin one, because the loopback grant does not match a local page. The same key from
// "splash" is refused whether that page is local or on loopback.
TEST(MainWindowAdmission, AssetPagesReachEveryKeyAndTheSplashNone) {
    for (const auto& [key, grants] : table().allowed_commands) {
        SCOPED_TRACE(key);
        auto main_page = platform::acl::admit(table(), {.command = key,
                                                        .webview_label = "main",
                                                        .window_label = "main",
                                                        .origin = PageOrigin::local()});
        ASSERT_TRUE(main_page);
        ASSERT_EQ(main_page->size(), 1u);
        EXPECT_TRUE(std::holds_alternative<LocalOrigin>((*main_page)[0].origin));
        // Both origins are tried, so a refusal cannot come from the origin alone and must come
        // from the window label.
        for (PageOrigin origin : {PageOrigin::local(), remote("http://127.0.0.1:8080/")}) {
            EXPECT_FALSE(platform::acl::admit(table(), {.command = key,
                                                        .webview_label = "splash",
                                                        .window_label = "splash",
                                                        .origin = origin}));
        }
    }
}

} // namespace
