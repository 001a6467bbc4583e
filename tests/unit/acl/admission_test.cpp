/*
 * Checks admit, which takes a CommandAccessTable and an Invocation (command, window and webview
 * labels, page origin). It returns the grants that apply to that page, or a refusal message. The
 * fixture gives plugin:demo|run three allows that differ by origin and window pattern,
 * plugin:demo|wipe an allow on every window and a deny on "main", and plugin:demo|panel an allow
 * by webview label only. Further cases cover commands that need no grant and a remote-origin
 * pattern whose match cannot finish.
 */
#include "platform/acl/admission.hpp"

#include "platform/acl/origin.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::acl::admit;
using platform::acl::CommandAccessTable;
using platform::acl::CommandGrant;
using platform::acl::Invocation;
using platform::acl::InvocationOrigin;
using platform::acl::kChannelFetchCommand;
using platform::acl::LabelPattern;
using platform::acl::LocalOrigin;
using platform::acl::PageOrigin;

// Calls value() without checking, so every pattern text used in these tests must compile.
std::vector<LabelPattern> labels(std::initializer_list<std::string_view> texts) {
    std::vector<LabelPattern> out;
    for (std::string_view text : texts)
        out.push_back(LabelPattern::compile(text).value());
    return out;
}

// Webview patterns default to none, so most grants here apply by window label alone. No scope is
// attached.
CommandGrant grant(InvocationOrigin origin, std::initializer_list<std::string_view> windows,
                   std::initializer_list<std::string_view> webviews = {}) {
    return CommandGrant{.origin = std::move(origin),
                        .window_patterns = labels(windows),
                        .webview_patterns = labels(webviews),
                        .scope_id = std::nullopt};
}

InvocationOrigin loopback() {
    return platform::acl::compile_remote_origin("http://127.0.0.1:*/*").value();
}

// Both labels are "main", and the origin is local unless the caller passes a remote one.
Invocation from_main(std::string_view command, PageOrigin origin = PageOrigin::local()) {
    return Invocation{
        .command = command, .webview_label = "main", .window_label = "main", .origin = origin};
}

// The exact message admit returns for every refusal in this file, whether the command is unknown,
// denied or unmatched.
std::string refusal(std::string_view command) {
    return "Command " + std::string(command) + " not allowed by ACL";
}

class Admission : public testing::Test {
protected:
    // The order of these pushes matters: the test below expects the admitted grants in table
    // order, with the grants that do not apply left out.
    Admission() {
        m_table.allowed_commands["plugin:demo|run"].push_back(grant(LocalOrigin{}, {"main"}));
        m_table.allowed_commands["plugin:demo|run"].push_back(grant(loopback(), {"main"}));
        m_table.allowed_commands["plugin:demo|run"].push_back(grant(LocalOrigin{}, {"m*"}));

        m_table.allowed_commands["plugin:demo|wipe"].push_back(grant(LocalOrigin{}, {"*"}));
        m_table.denied_commands["plugin:demo|wipe"].push_back(grant(LocalOrigin{}, {"main"}));

        m_table.allowed_commands["plugin:demo|panel"].push_back(
            grant(LocalOrigin{}, {}, {"panel-*"}));
    }

    CommandAccessTable m_table;
};

TEST_F(Admission, ReturnsOnlyTheGrantsThatApplyToThePage) {
    auto local = admit(m_table, from_main("plugin:demo|run"));
    ASSERT_TRUE(local) << local.error().message;
    ASSERT_EQ(local->size(), 2u);
    EXPECT_EQ((*local)[0].window_patterns[0].text(), "main");
    EXPECT_EQ((*local)[1].window_patterns[0].text(), "m*");

    auto remote =
        admit(m_table, from_main("plugin:demo|run", PageOrigin::remote("http://127.0.0.1:4000/")));
    ASSERT_TRUE(remote) << remote.error().message;
    ASSERT_EQ(remote->size(), 1u);
    EXPECT_EQ(std::get<platform::acl::RemoteOrigin>((*remote)[0].origin).pattern_text,
              "http://127.0.0.1:*/*");
}

// Window "main" matches both the "*" allow and the "main" deny, and the deny decides.
TEST_F(Admission, ADenyThatAppliesWinsOverAnAllow) {
    auto from_main_window = admit(m_table, from_main("plugin:demo|wipe"));
    ASSERT_FALSE(from_main_window);
    EXPECT_EQ(from_main_window.error().message, refusal("plugin:demo|wipe"));

    // The deny names only "main"; elsewhere the allow stands.
    Invocation elsewhere = from_main("plugin:demo|wipe");
    // With both labels set to "tools", the deny on "main" no longer applies and the "*" allow
    // admits the call.
    elsewhere.window_label = "tools";
    elsewhere.webview_label = "tools";
    EXPECT_TRUE(admit(m_table, elsewhere));
}

// The panel grant has no window patterns, so window "main" matters not at all. Webview "panel-3"
// matches "panel-*", but webview "main" matches nothing and is refused.
TEST_F(Admission, AWebViewLabelAloneCanCarryTheGrant) {
    Invocation invocation = from_main("plugin:demo|panel");
    invocation.webview_label = "panel-3";
    EXPECT_TRUE(admit(m_table, invocation));
    invocation.webview_label = "main";
    EXPECT_FALSE(admit(m_table, invocation));
}

// A command with no table entry is refused. "splash" matches neither "main" nor "m*", so a command
// that has grants is refused there too.
TEST_F(Admission, UnknownCommandsAndUnknownWindowsAreRefused) {
    auto unknown = admit(m_table, from_main("plugin:demo|other"));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, refusal("plugin:demo|other"));

    Invocation splash = from_main("plugin:demo|run");
    splash.window_label = "splash";
    splash.webview_label = "splash";
    auto refused = admit(m_table, splash);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, refusal("plugin:demo|run"));
}

// The channel fetch is admitted with an empty grant list even for unknown labels, a remote origin
// and an empty table.
TEST_F(Admission, TheChannelFetchNeedsNoGrant) {
    Invocation fetch{.command = kChannelFetchCommand,
                     .webview_label = "splash",
                     .window_label = "splash",
                     .origin = PageOrigin::remote("https://elsewhere.example/")};
    auto admitted = admit(m_table, fetch);
    ASSERT_TRUE(admitted);
    EXPECT_TRUE(admitted->empty());
    EXPECT_TRUE(admit(CommandAccessTable{}, fetch));
}

// "greet" has no plugin prefix. From a local page it is admitted with no grants, and from a remote
// page it is refused. Setting app_commands_need_grant removes the local exemption until a grant is
// added.
TEST_F(Admission, AppCommandsFromOurOwnPagesNeedNoGrantUnlessTheTableSaysSo) {
    auto local = admit(m_table, from_main("greet"));
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->empty());

    auto remote = admit(m_table, from_main("greet", PageOrigin::remote("http://127.0.0.1:4000/")));
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error().message, refusal("greet"));

    m_table.app_commands_need_grant = true;
    EXPECT_FALSE(admit(m_table, from_main("greet")));
    m_table.allowed_commands["greet"].push_back(grant(LocalOrigin{}, {"main"}));
    EXPECT_TRUE(admit(m_table, from_main("greet")));
}

// On this page URL the pattern cannot finish matching: nested alternatives over a long run of
// "a" take more steps than the match limit allows.
constexpr std::string_view kCrawlingOrigin = "http://127.0.0.1:*/((?:a|aa)*[bc])";

// A match that cannot finish counts against the caller on both sides. The undecided allow on run
// does not admit, and for wipe the undecided deny refuses even though the loopback allow matches.
// For comparison, "aab" matches the pattern, so run is admitted and wipe denied, while "x" does
// not match, so the deny does not apply and the loopback allow admits wipe.
TEST(AdmissionUndecided, AMatchThatCannotFinishNeitherAdmitsNorEscapesADeny) {
#ifdef _WIN32
    GTEST_SKIP() << "the Windows build's std::regex has no match limit: this match never ends";
#endif
    const InvocationOrigin crawling = platform::acl::compile_remote_origin(kCrawlingOrigin).value();
    CommandAccessTable table;
    table.allowed_commands["plugin:demo|run"].push_back(grant(crawling, {"main"}));
    table.allowed_commands["plugin:demo|wipe"].push_back(grant(loopback(), {"main"}));
    table.denied_commands["plugin:demo|wipe"].push_back(grant(crawling, {"main"}));

    // Sixty "a" with no closing "b" or "c": the pattern can never succeed here, yet it keeps
    // trying the ways to split the run between "a" and "aa".
    const std::string stuck = "http://127.0.0.1:4000/" + std::string(60, 'a');
    const auto run = admit(table, from_main("plugin:demo|run", PageOrigin::remote(stuck)));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().message, refusal("plugin:demo|run"));
    const auto wipe = admit(table, from_main("plugin:demo|wipe", PageOrigin::remote(stuck)));
    ASSERT_FALSE(wipe);
    EXPECT_EQ(wipe.error().message, refusal("plugin:demo|wipe"));

    // Where the pattern answers, it decides as usual.
    EXPECT_TRUE(admit(
        table, from_main("plugin:demo|run", PageOrigin::remote("http://127.0.0.1:4000/aab"))));
    EXPECT_FALSE(admit(
        table, from_main("plugin:demo|wipe", PageOrigin::remote("http://127.0.0.1:4000/aab"))));
    EXPECT_TRUE(
        admit(table, from_main("plugin:demo|wipe", PageOrigin::remote("http://127.0.0.1:4000/x"))));
}

} // namespace
