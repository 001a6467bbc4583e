/*
 * Checks the permission catalogue that build_permission_catalogue returns, built once and shared
 * by every test. kShapes gives the fourteen expected manifests in the catalogue's iteration order,
 * each with its count of distinct commands, its entry count, its first and last entry identifiers,
 * and its default group members. The tests compare the keys, these shapes, the allow/deny naming
 * rule for entries with its dialog exception, the default groups, and where the framework-version
 * entry sorts among its neighbours.
 */
#include "src/manifest/catalogue.hpp"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using platform::acl::PermissionCatalogue;
using platform::acl::PermissionEntry;
using platform::acl::PermissionManifest;
using Strings = std::vector<std::string>;

// A function-local static: built on the first call, then reused by every later test.
const PermissionCatalogue& catalogue() {
    static const PermissionCatalogue built = tavrin::build_permission_catalogue();
    return built;
}

// Commands counts distinct command names across both lists of every entry. First_entry and
// last_entry are the smallest and largest identifiers in map order, and they stay empty when there
// are no entries.
struct ManifestShape {
    std::string key;
    std::size_t commands;
    std::size_t entries;
    std::string first_entry;
    std::string last_entry;
    Strings default_members; // in stored order
};

// Most manifests have twice as many entries as commands, one allow and one deny for each. Dialog
// has 3 commands and 10 entries, because ask and confirm add four entries that all name message.
// Core has no entries, only a default group.
const std::vector<ManifestShape> kShapes = {
    {"core",
     0,
     0,
     "",
     "",
     {"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
      "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
      "core:tray:default"}},
    {"core:app",
     15,
     30,
     "allow-app-hide",
     "deny-version",
     {"allow-version", "allow-name", "allow-framework-version", "allow-identifier",
      "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
      "allow-supports-multiple-windows"}},
    {"core:event",
     4,
     8,
     "allow-emit",
     "deny-unlisten",
     {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
    {"core:image",
     5,
     10,
     "allow-from-bytes",
     "deny-size",
     {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
    {"core:menu",
     22,
     44,
     "allow-append",
     "deny-text",
     {"allow-new",
      "allow-append",
      "allow-prepend",
      "allow-insert",
      "allow-remove",
      "allow-remove-at",
      "allow-items",
      "allow-get",
      "allow-popup",
      "allow-create-default",
      "allow-set-as-app-menu",
      "allow-set-as-window-menu",
      "allow-text",
      "allow-set-text",
      "allow-is-enabled",
      "allow-set-enabled",
      "allow-set-accelerator",
      "allow-set-as-windows-menu-for-nsapp",
      "allow-set-as-help-menu-for-nsapp",
      "allow-is-checked",
      "allow-set-checked",
      "allow-set-icon"}},
    {"core:path",
     8,
     16,
     "allow-basename",
     "deny-resolve-directory",
     {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
      "allow-extname", "allow-basename", "allow-is-absolute"}},
    {"core:resources", 1, 2, "allow-close", "deny-close", {"allow-close"}},
    {"core:tray",
     12,
     24,
     "allow-get-by-id",
     "deny-set-visible",
     {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
      "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
      "allow-set-icon-as-template", "allow-set-icon-with-as-template",
      "allow-set-show-menu-on-left-click"}},
    {"core:webview",
     18,
     36,
     "allow-clear-all-browsing-data",
     "deny-webview-size",
     {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
      "allow-internal-toggle-devtools"}},
    {"core:window",
     78,
     156,
     "allow-activity-name",
     "deny-unminimize",
     {"allow-get-all-windows",    "allow-scale-factor",
      "allow-inner-position",     "allow-outer-position",
      "allow-inner-size",         "allow-outer-size",
      "allow-is-fullscreen",      "allow-is-minimized",
      "allow-is-maximized",       "allow-is-focused",
      "allow-is-decorated",       "allow-is-resizable",
      "allow-is-maximizable",     "allow-is-minimizable",
      "allow-is-closable",        "allow-is-visible",
      "allow-is-enabled",         "allow-title",
      "allow-current-monitor",    "allow-primary-monitor",
      "allow-monitor-from-point", "allow-available-monitors",
      "allow-cursor-position",    "allow-theme",
      "allow-is-always-on-top",   "allow-activity-name",
      "allow-scene-identifier",   "allow-internal-toggle-maximize"}},
    {"dialog", 3, 10, "allow-ask", "deny-save", {"allow-message", "allow-save", "allow-open"}},
    {"process", 2, 4, "allow-exit", "deny-restart", {"allow-exit", "allow-restart"}},
    {"shell", 5, 10, "allow-execute", "deny-stdin-write", {"allow-open"}},
    {"updater",
     4,
     8,
     "allow-check",
     "deny-install",
     {"allow-check", "allow-download", "allow-install", "allow-download-and-install"}},
};

// The catalogue iterates in byte order: "core" comes before "core:app" because it is a prefix of
// it, and "core:window" comes before "dialog". kShapes is written in that order.
TEST(PermissionCatalogue, HoldsTheFourteenManifestsInByteOrder) {
    Strings keys;
    for (const auto& [key, manifest] : catalogue())
        keys.push_back(key);
    Strings expected;
    for (const ManifestShape& shape : kShapes)
        expected.push_back(shape.key);
    EXPECT_EQ(keys, expected);
}

// An ASSERT failure inside this loop ends the whole test, so the shapes after the failing one go
// unchecked.
TEST(PermissionCatalogue, EachManifestHasItsSizesBoundsAndDefaultGroup) {
    for (const ManifestShape& shape : kShapes) {
        SCOPED_TRACE(shape.key);
        const PermissionManifest& manifest = catalogue().at(shape.key);

        // A set, so a command named by both its allow entry and its deny entry counts once.
        std::set<std::string> commands;
        for (const auto& [identifier, entry] : manifest.entries) {
            commands.insert(entry.allowed_commands.begin(), entry.allowed_commands.end());
            commands.insert(entry.denied_commands.begin(), entry.denied_commands.end());
        }
        EXPECT_EQ(commands.size(), shape.commands);
        ASSERT_EQ(manifest.entries.size(), shape.entries);
        // Core has no entries, so begin() would equal end(); this guard skips the bounds check for
        // it.
        if (shape.entries != 0) {
            EXPECT_EQ(manifest.entries.begin()->first, shape.first_entry);
            EXPECT_EQ(manifest.entries.rbegin()->first, shape.last_entry);
        }

        // Every manifest, core included, must have a group named "default" with an empty
        // description, and no extra groups or scope schema.
        ASSERT_TRUE(manifest.default_group.has_value());
        EXPECT_EQ(manifest.default_group->identifier, "default");
        EXPECT_EQ(manifest.default_group->description, "");
        EXPECT_EQ(manifest.default_group->members, shape.default_members);
        EXPECT_TRUE(manifest.extra_groups.empty());
        EXPECT_FALSE(manifest.scope_schema.has_value());
    }
}

// The rule every entry but the dialog's "ask" and "confirm" follows: "allow-"/"deny-" and the
// command name with "-" for "_", naming that one command on its own side.
TEST(PermissionCatalogue, EntriesFollowTheOneCommandRule) {
    const std::set<std::string> dialog_exceptions = {"allow-ask", "allow-confirm", "deny-ask",
                                                     "deny-confirm"};
    for (const auto& [key, manifest] : catalogue()) {
        for (const auto& [identifier, entry] : manifest.entries) {
            SCOPED_TRACE(key + " " + identifier);
            EXPECT_EQ(entry.identifier, identifier);
            EXPECT_EQ(entry.revision, 0u);
            EXPECT_FALSE(entry.description.has_value());
            EXPECT_FALSE(entry.allowed_scopes.has_value());
            EXPECT_FALSE(entry.denied_scopes.has_value());
            EXPECT_FALSE(entry.target_platforms.has_value());

            // The one-command and empty-other-side checks run before the dialog skip, so ask and
            // confirm must obey them too.
            const bool allow = identifier.starts_with("allow-");
            ASSERT_TRUE(allow || identifier.starts_with("deny-"));
            const Strings& named = allow ? entry.allowed_commands : entry.denied_commands;
            const Strings& other = allow ? entry.denied_commands : entry.allowed_commands;
            ASSERT_EQ(named.size(), 1u);
            EXPECT_TRUE(other.empty());
            if (key == "dialog" && dialog_exceptions.contains(identifier)) continue;

            // Strips "allow-" (6 characters) or "deny-" (5), then turns hyphens into underscores.
            // For example, "allow-set-as-app-menu" becomes "set_as_app_menu", and "deny-remove-at"
            // becomes "remove_at".
            std::string command = identifier.substr(allow ? 6 : 5);
            for (char& c : command)
                c = c == '-' ? '_' : c;
            EXPECT_EQ(named[0], command);
            // Every command has both of its entries.
            EXPECT_TRUE(manifest.entries.contains((allow ? "deny-" : "allow-") +
                                                  identifier.substr(allow ? 6 : 5)));
        }
    }
}

// Ask and confirm both name the message command, each on the side given by its prefix.
TEST(PermissionCatalogue, DialogAskAndConfirmGovernTheMessageCommand) {
    const auto& entries = catalogue().at("dialog").entries;
    for (const std::string flavour : {"ask", "confirm"}) {
        SCOPED_TRACE(flavour);
        EXPECT_EQ(entries.at("allow-" + flavour).allowed_commands, Strings{"message"});
        EXPECT_TRUE(entries.at("allow-" + flavour).denied_commands.empty());
        EXPECT_TRUE(entries.at("deny-" + flavour).allowed_commands.empty());
        EXPECT_EQ(entries.at("deny-" + flavour).denied_commands, Strings{"message"});
    }
    // No entry anywhere names a command "ask" or "confirm".
    for (const auto& [key, manifest] : catalogue()) {
        for (const auto& [identifier, entry] : manifest.entries) {
            for (const Strings* list : {&entry.allowed_commands, &entry.denied_commands}) {
                for (const std::string& command : *list) {
                    EXPECT_NE(command, "ask") << key << " " << identifier;
                    EXPECT_NE(command, "confirm") << key << " " << identifier;
                }
            }
        }
    }
}

// Each module's default members must be allow entries that exist in that same manifest. Core is
// skipped because its members name other manifests' groups.
TEST(PermissionCatalogue, ModuleDefaultGroupsListOnlyTheirOwnAllowEntries) {
    for (const auto& [key, manifest] : catalogue()) {
        if (key == "core") continue;
        for (const std::string& member : manifest.default_group->members) {
            SCOPED_TRACE(key + " " + member);
            EXPECT_TRUE(member.starts_with("allow-"));
            EXPECT_TRUE(manifest.entries.contains(member));
        }
    }
    // "core" points at the other manifests' groups instead.
    for (const std::string& member : catalogue().at("core").default_group->members) {
        // Splits at the last colon, so "core:window:default" names manifest "core:window" and
        // group "default". That manifest must exist, and its default group must carry that name.
        const std::string manifest_key = member.substr(0, member.rfind(':'));
        ASSERT_TRUE(catalogue().contains(manifest_key)) << member;
        EXPECT_EQ(catalogue().at(manifest_key).default_group->identifier,
                  member.substr(member.rfind(':') + 1));
    }
}

// The entry must name kFrameworkVersionCommand. Its neighbours in byte order are fixed:
// "allow-fetch…" comes before "allow-framework…" (e before r), which comes before
// "allow-identifier" (f before i). So no other entry sorts between them.
TEST(PermissionCatalogue, TheFrameworkVersionQueryTakesItsByteOrderPlace) {
    const auto& entries = catalogue().at("core:app").entries;
    auto allow = entries.find("allow-framework-version");
    ASSERT_NE(allow, entries.end());
    EXPECT_EQ(allow->second.allowed_commands,
              Strings{std::string(tavrin::kFrameworkVersionCommand)});
    EXPECT_EQ(std::prev(allow)->first, "allow-fetch-data-store-identifiers");
    EXPECT_EQ(std::next(allow)->first, "allow-identifier");
}

} // namespace
