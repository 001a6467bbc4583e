/*
 * Builds the fixed permission catalogue from constant tables. Each ManifestSource pairs a
 * catalogue key with a byte-ordered command list, optional hand-written entries and an ordered
 * default group. build_manifest turns one source into a manifest: it generates an allow entry and
 * a deny entry for each command, then adds the explicit entries. build_permission_catalogue stores
 * one manifest per source under its key. Default-group members are kept exactly as written, either
 * bare identifiers or full references, and the resolver in grants.cpp interprets them.
 */
#include "src/manifest/catalogue.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin {

namespace {

using platform::acl::PermissionCatalogue;
using platform::acl::PermissionEntry;
using platform::acl::PermissionGroup;
using platform::acl::PermissionManifest;

using Names = std::span<const std::string_view>;

// An entry that does not follow the one-command rule (see kDialogExtraEntries).
struct ExplicitEntry {
    // Stored verbatim as the entry's key, with no underscore-to-hyphen rewriting.
    std::string_view identifier;
    std::string_view allows{}; // empty: allows nothing
    std::string_view denies{}; // empty: denies nothing
};

// Any of the spans may be empty, so a source with no commands, such as "core", yields a manifest
// whose only content is its default group.
struct ManifestSource {
    std::string_view key;
    // Each command C gets "allow-C'" and "deny-C'", C' being C with "-" for "_".
    Names commands{};
    // Added after the generated entries, so an explicit entry whose identifier matches a generated
    // one replaces it.
    std::span<const ExplicitEntry> extra_entries{};
    // Members are either bare identifiers of this manifest's own entries or full
    // "<manifest>:<identifier>" references, as in kCoreDefault.
    Names default_members{}; // stored order, not sorted
};

// Command lists are in byte order; default groups keep their own order.

// clang-format off
// "core" only gathers the built-in modules' default groups.
constexpr std::string_view kCoreDefault[] = {
    "core:path:default", "core:event:default", "core:window:default", "core:webview:default",
    "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
    "core:tray:default"
};

// kFrameworkVersionCommand is "framework_version", which sorts between
// "fetch_data_store_identifiers" and "identifier", so the compile-time order check still passes.
constexpr std::string_view kAppCommands[] = {
    "app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
    kFrameworkVersionCommand, "identifier", "name", "register_listener", "remove_data_store",
    "remove_listener", "set_app_theme", "set_dock_visibility", "supports_multiple_windows",
    "version"
};

// Covers eight of the fifteen commands. The rest, such as app_hide or remove_data_store, exist
// only as separate allow and deny entries.
constexpr std::string_view kAppDefault[] = {
    "allow-version", "allow-name", "allow-framework-version", "allow-identifier",
    "allow-bundle-type", "allow-register-listener", "allow-remove-listener",
    "allow-supports-multiple-windows"
};

constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};

constexpr std::string_view kEventDefault[] = {
    "allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"
};

constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};

constexpr std::string_view kImageDefault[] = {
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"
};

constexpr std::string_view kMenuCommands[] = {
    "append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
    "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
    "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
    "set_checked", "set_enabled", "set_icon", "set_text", "text"
};

constexpr std::string_view kMenuDefault[] = {
    "allow-new", "allow-append", "allow-prepend", "allow-insert", "allow-remove", "allow-remove-at",
    "allow-items", "allow-get", "allow-popup", "allow-create-default", "allow-set-as-app-menu",
    "allow-set-as-window-menu", "allow-text", "allow-set-text", "allow-is-enabled",
    "allow-set-enabled", "allow-set-accelerator", "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp", "allow-is-checked", "allow-set-checked", "allow-set-icon"
};

constexpr std::string_view kPathCommands[] = {
    "basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
    "resolve_directory"
};

constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname",
    "allow-extname", "allow-basename", "allow-is-absolute"
};

constexpr std::string_view kResourcesCommands[] = {"close"};

constexpr std::string_view kResourcesDefault[] = {"allow-close"};

constexpr std::string_view kTrayCommands[] = {
    "get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
    "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
    "set_title", "set_tooltip", "set_visible"
};

constexpr std::string_view kTrayDefault[] = {
    "allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu",
    "allow-set-tooltip", "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path",
    "allow-set-icon-as-template", "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click"
};

constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
    "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize",
    "set_webview_background_color", "set_webview_focus", "set_webview_position", "set_webview_size",
    "set_webview_zoom", "webview_close", "webview_hide", "webview_position", "webview_show",
    "webview_size"
};

// Only four of the eighteen web-view commands. Creating, closing, showing or reparenting a web
// view needs its own permission.
constexpr std::string_view kWebviewDefault[] = {
    "allow-get-all-webviews", "allow-webview-position", "allow-webview-size",
    "allow-internal-toggle-devtools"
};

constexpr std::string_view kWindowCommands[] = {
    "activity_name", "available_monitors", "center", "close", "create", "current_monitor",
    "cursor_position", "destroy", "get_all_windows", "hide", "inner_position", "inner_size",
    "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated", "is_enabled",
    "is_focused", "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable",
    "is_minimized", "is_resizable", "is_visible", "maximize", "minimize", "monitor_from_point",
    "outer_position", "outer_size", "primary_monitor", "request_user_attention", "scale_factor",
    "scene_identifier", "set_always_on_bottom", "set_always_on_top", "set_background_color",
    "set_badge_count", "set_badge_label", "set_closable", "set_content_protected",
    "set_cursor_grab", "set_cursor_icon", "set_cursor_position", "set_cursor_visible",
    "set_decorations", "set_effects", "set_enabled", "set_focus", "set_focusable", "set_fullscreen",
    "set_icon", "set_ignore_cursor_events", "set_max_size", "set_maximizable", "set_min_size",
    "set_minimizable", "set_overlay_icon", "set_position", "set_progress_bar", "set_resizable",
    "set_shadow", "set_simple_fullscreen", "set_size", "set_size_constraints", "set_skip_taskbar",
    "set_theme", "set_title", "set_title_bar_style", "set_visible_on_all_workspaces", "show",
    "start_dragging", "start_resize_dragging", "theme", "title", "toggle_maximize", "unmaximize",
    "unminimize"
};

// Queries plus internal_toggle_maximize only: none of the set_ commands, and not create, close or
// destroy.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows", "allow-scale-factor", "allow-inner-position", "allow-outer-position",
    "allow-inner-size", "allow-outer-size", "allow-is-fullscreen", "allow-is-minimized",
    "allow-is-maximized", "allow-is-focused", "allow-is-decorated", "allow-is-resizable",
    "allow-is-maximizable", "allow-is-minimizable", "allow-is-closable", "allow-is-visible",
    "allow-is-enabled", "allow-title", "allow-current-monitor", "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors", "allow-cursor-position", "allow-theme",
    "allow-is-always-on-top", "allow-activity-name", "allow-scene-identifier",
    "allow-internal-toggle-maximize"
};

constexpr std::string_view kDialogCommands[] = {"message", "open", "save"};

// The ask and confirm permissions from kDialogExtraEntries are not members, so this group grants
// only the three plain commands.
constexpr std::string_view kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};

constexpr std::string_view kProcessCommands[] = {"exit", "restart"};

constexpr std::string_view kProcessDefault[] = {"allow-exit", "allow-restart"};

constexpr std::string_view kShellCommands[] = {"execute", "kill", "open", "spawn", "stdin_write"};

// Only one of the five shell commands. execute, kill, spawn and stdin_write stay ungranted unless
// named separately.
constexpr std::string_view kShellDefault[] = {"allow-open"};

constexpr std::string_view kUpdaterCommands[] = {
    "check", "download", "download_and_install", "install"
};

constexpr std::string_view kUpdaterDefault[] = {
    "allow-check", "allow-download", "allow-install", "allow-download-and-install"
};
// clang-format on

// The dialog's "ask" and "confirm" are flavours of "message" in the page API, so their
// permissions govern the "message" command.
constexpr ExplicitEntry kDialogExtraEntries[] = {
    {.identifier = "allow-ask", .allows = "message"},
    {.identifier = "allow-confirm", .allows = "message"},
    {.identifier = "deny-ask", .denies = "message"},
    {.identifier = "deny-confirm", .denies = "message"},
};

// Fourteen sources with distinct keys, so each becomes exactly one catalogue manifest. Members of
// "core" name groups in the other "core:" manifests.
constexpr ManifestSource kManifests[] = {
    {.key = "core", .default_members = kCoreDefault},
    {.key = "core:app", .commands = kAppCommands, .default_members = kAppDefault},
    {.key = "core:event", .commands = kEventCommands, .default_members = kEventDefault},
    {.key = "core:image", .commands = kImageCommands, .default_members = kImageDefault},
    {.key = "core:menu", .commands = kMenuCommands, .default_members = kMenuDefault},
    {.key = "core:path", .commands = kPathCommands, .default_members = kPathDefault},
    {.key = "core:resources", .commands = kResourcesCommands, .default_members = kResourcesDefault},
    {.key = "core:tray", .commands = kTrayCommands, .default_members = kTrayDefault},
    {.key = "core:webview", .commands = kWebviewCommands, .default_members = kWebviewDefault},
    {.key = "core:window", .commands = kWindowCommands, .default_members = kWindowDefault},
    {.key = "dialog",
     .commands = kDialogCommands,
     .extra_entries = kDialogExtraEntries,
     .default_members = kDialogDefault},
    {.key = "process", .commands = kProcessCommands, .default_members = kProcessDefault},
    {.key = "shell", .commands = kShellCommands, .default_members = kShellDefault},
    {.key = "updater", .commands = kUpdaterCommands, .default_members = kUpdaterDefault},
};

// Evaluated at compile time. string_view comparison goes byte by byte, so a prefix sorts first
// ("remove" before "remove_at") and "_" (0x5F) sorts before lowercase letters. Only command lists
// are checked; default lists keep their deliberate order.
constexpr bool commands_sorted() {
    return std::ranges::all_of(kManifests, [](const ManifestSource& manifest) {
        return std::ranges::is_sorted(manifest.commands);
    });
}
static_assert(commands_sorted(), "keep each command list in byte order");

// Copies the prefix, then appends the command with each underscore turned into a hyphen and every
// other byte unchanged. For example, ("allow-", "set_icon_as_template") gives
// "allow-set-icon-as-template".
[[nodiscard]] std::string permission_identifier(std::string_view prefix, std::string_view command) {
    std::string identifier(prefix);
    for (char c : command)
        identifier.push_back(c == '_' ? '-' : c);
    return identifier;
}

// An empty view means "no command", so an ExplicitEntry's defaulted allows or denies produces an
// empty list rather than a list holding an empty string.
[[nodiscard]] std::vector<std::string> one_or_none(std::string_view command) {
    if (command.empty()) return {};
    return {std::string(command)};
}

// insert_or_assign replaces an earlier entry with the same identifier instead of keeping the first
// one.
void add_entry(PermissionManifest& manifest, std::string identifier, std::string_view allows,
               std::string_view denies) {
    // The entry copies the identifier here, before it is moved into the map key below. Reversing
    // the order would leave the entry's own identifier empty.
    PermissionEntry entry{
        .identifier = identifier,
        .allowed_commands = one_or_none(allows),
        .denied_commands = one_or_none(denies),
    };
    manifest.entries.insert_or_assign(std::move(identifier), std::move(entry));
}

[[nodiscard]] PermissionManifest build_manifest(const ManifestSource& source) {
    PermissionManifest manifest;
    // Every manifest gets a group named "default" with an empty description. The resolver finds
    // groups by this identifier.
    manifest.default_group = PermissionGroup{
        .identifier = "default",
        .description = "",
        .members = {source.default_members.begin(), source.default_members.end()},
    };
    // Two entries per command. In "core:menu", "remove_at" yields "allow-remove-at" allowing
    // ["remove_at"] and "deny-remove-at" denying ["remove_at"]; the command text itself keeps its
    // underscores.
    for (std::string_view command : source.commands) {
        add_entry(manifest, permission_identifier("allow-", command), command, {});
        add_entry(manifest, permission_identifier("deny-", command), {}, command);
    }
    // For "dialog" this adds four entries to the six generated ones, giving ten in all.
    for (const ExplicitEntry& extra : source.extra_entries) {
        add_entry(manifest, std::string(extra.identifier), extra.allows, extra.denies);
    }
    return manifest;
}

} // namespace

// Builds a fresh catalogue on each call. Because the keys are distinct, no insert_or_assign here
// ever replaces an earlier manifest.
PermissionCatalogue build_permission_catalogue() {
    PermissionCatalogue catalogue;
    for (const ManifestSource& source : kManifests) {
        catalogue.insert_or_assign(std::string(source.key), build_manifest(source));
    }
    return catalogue;
}

} // namespace tavrin
