/*
 * Turns a Capability into per-command grants. Each "<manifest>:<identifier>" permission is split
 * and looked up in the catalogue, and a Resolver expands groups recursively down to entries,
 * collecting their allowed and denied commands as "plugin:<module>|<command>" keys. Each collected
 * key then receives its own list of grants, one per origin, each carrying freshly compiled window
 * and web-view label patterns. build_access_table joins the stock catalogue with the main
 * capability. Any unknown permission or uncompilable pattern stops the work with an error, and no
 * partial result is returned.
 */
#include "src/manifest/grants.hpp"

#include "platform/acl/label_pattern.hpp"
#include "platform/acl/origin.hpp"
#include "src/manifest/catalogue.hpp"

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tavrin {

namespace {

using platform::Error;
using platform::Result;
using platform::acl::CommandGrant;
using platform::acl::CommandGrants;
using platform::acl::LabelPattern;
using platform::acl::LocalOrigin;
using platform::acl::PermissionCatalogue;
using platform::acl::PermissionGroup;
using platform::acl::PermissionManifest;

constexpr std::string_view kCoreModulePrefix = "core:";

// Both views point into the text they were split from, a capability's permission or a group member
// in the catalogue, which must outlive the ref.
struct PermissionRef {
    std::string_view manifest;
    std::string_view identifier;
};

// "core:path:default" names "default" in "core:path": the identifier never holds a colon.
[[nodiscard]] std::optional<PermissionRef> split_reference(std::string_view reference) {
    // Splitting at the last colon keeps any earlier colons in the manifest part: "core:default"
    // gives "core" and "default". Text with no colon yields none.
    const auto colon = reference.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return PermissionRef{reference.substr(0, colon), reference.substr(colon + 1)};
}

// Built-in modules are "core:<module>" in the catalogue but plain "<module>" in command keys.
[[nodiscard]] std::string command_key(std::string_view manifest_key, std::string_view command) {
    // For example, ("core:window", "set_title") gives "plugin:window|set_title" and ("updater",
    // "check") gives "plugin:updater|check"; the command keeps its underscores.
    std::string_view module = manifest_key;
    if (module.starts_with(kCoreModulePrefix)) module.remove_prefix(kCoreModulePrefix.size());
    std::string key = "plugin:";
    key.append(module).append("|").append(command);
    return key;
}

// Accumulates results across several add calls and holds a reference to the catalogue, which must
// outlive the resolver.
class Resolver {
public:
    explicit Resolver(const PermissionCatalogue& catalogue) : m_catalogue(catalogue) {}

    // Groups are looked up before entries, so a group hides an entry with the same name. The first
    // failing member stops the expansion and returns its error.
    [[nodiscard]] Result<void> add(PermissionRef ref) {
        const auto manifest = m_catalogue.find(std::string(ref.manifest));
        if (manifest == m_catalogue.end()) return unknown(ref);
        if (const PermissionGroup* group = find_group(manifest->second, ref.identifier)) {
            // Groups may be named from several places; one expansion is enough.
            if (!m_expanded.insert(std::string(ref.manifest) + ":" + std::string(ref.identifier))
                     .second) {
                return {};
            }
            for (const std::string& member : group->members) {
                // A bare member belongs to the group's own manifest.
                const auto member_ref = member.find(':') == std::string::npos
                                            ? PermissionRef{ref.manifest, member}
                                            : *split_reference(member);
                if (auto added = add(member_ref); !added) return added;
            }
            return {};
        }
        // The name is not a group, so it must be an entry; otherwise the error names
        // "<manifest>:<identifier>".
        const auto entry = manifest->second.entries.find(std::string(ref.identifier));
        if (entry == manifest->second.entries.end()) return unknown(ref);
        // The sets merge duplicates from overlapping permissions. A command can appear in both
        // sets if both its allow and deny entries are reached.
        for (const std::string& command : entry->second.allowed_commands) {
            m_allowed.insert(command_key(ref.manifest, command));
        }
        for (const std::string& command : entry->second.denied_commands) {
            m_denied.insert(command_key(ref.manifest, command));
        }
        return {};
    }

    [[nodiscard]] const std::set<std::string>& allowed() const { return m_allowed; }
    [[nodiscard]] const std::set<std::string>& denied() const { return m_denied; }

private:
    [[nodiscard]] static const PermissionGroup* find_group(const PermissionManifest& manifest,
                                                           std::string_view identifier) {
        if (manifest.default_group && manifest.default_group->identifier == identifier) {
            return &*manifest.default_group;
        }
        const auto group = manifest.extra_groups.find(std::string(identifier));
        return group == manifest.extra_groups.end() ? nullptr : &group->second;
    }

    [[nodiscard]] static Error unknown(PermissionRef ref) {
        return Error{"unknown permission \"" + std::string(ref.manifest) + ":" +
                     std::string(ref.identifier) + "\""};
    }

    const PermissionCatalogue& m_catalogue;
    // Holds "<manifest>:<identifier>" for each group already expanded.
    std::set<std::string> m_expanded;
    std::set<std::string> m_allowed;
    std::set<std::string> m_denied;
};

// Keeps the input order. An empty span gives an empty vector, and the first pattern that fails to
// compile supplies the error.
[[nodiscard]] Result<std::vector<LabelPattern>>
compile_labels(std::span<const std::string_view> texts) {
    std::vector<LabelPattern> patterns;
    patterns.reserve(texts.size());
    for (std::string_view text : texts) {
        auto pattern = LabelPattern::compile(text);
        if (!pattern) return std::move(pattern).error();
        patterns.push_back(std::move(pattern).value());
    }
    return patterns;
}

// Window patterns compile before web-view patterns, so a bad window pattern's error is the one
// reported. The grant carries no scope.
[[nodiscard]] Result<CommandGrant> make_grant(const Capability& capability,
                                              platform::acl::InvocationOrigin origin) {
    auto windows = compile_labels(capability.window_patterns);
    if (!windows) return std::move(windows).error();
    auto webviews = compile_labels(capability.webview_patterns);
    if (!webviews) return std::move(webviews).error();
    return CommandGrant{
        .origin = std::move(origin),
        .window_patterns = std::move(windows).value(),
        .webview_patterns = std::move(webviews).value(),
        .scope_id = std::nullopt,
    };
}

// Every key gets grants of its own, compiled afresh, so no key shares a pattern with another.
[[nodiscard]] Result<std::vector<CommandGrant>> make_grants(const Capability& capability) {
    std::vector<CommandGrant> grants;
    // The exact count: for kMainCapability this is 1 + 1 = 2 grants per key.
    grants.reserve((capability.local_pages ? 1 : 0) + capability.remote_origins.size());
    if (capability.local_pages) {
        auto grant = make_grant(capability, LocalOrigin{});
        if (!grant) return std::move(grant).error();
        grants.push_back(std::move(grant).value());
    }
    for (std::string_view text : capability.remote_origins) {
        auto remote = platform::acl::compile_remote_origin(text);
        if (!remote) return std::move(remote).error();
        auto grant = make_grant(capability, std::move(remote).value());
        if (!grant) return std::move(grant).error();
        grants.push_back(std::move(grant).value());
    }
    return grants;
}

// The set yields unique keys in ascending order, and each key is placed with an end hint. The work
// grows with the number of keys times the number of origins.
[[nodiscard]] Result<CommandGrants> grant_each(const Capability& capability,
                                               const std::set<std::string>& keys) {
    CommandGrants out;
    for (const std::string& key : keys) {
        auto grants = make_grants(capability);
        if (!grants) return std::move(grants).error();
        out.emplace_hint(out.end(), key, std::move(grants).value());
    }
    return out;
}

} // namespace

// Permissions are processed in order and the first failure stops everything. Text without a colon
// is rejected before any catalogue lookup. Allowed and denied keys receive identical grant lists,
// since both come from the same capability.
Result<CapabilityGrants> resolve_capability(const Capability& capability,
                                            const PermissionCatalogue& catalogue) {
    Resolver resolver(catalogue);
    for (std::string_view permission : capability.permissions) {
        const auto ref = split_reference(permission);
        if (!ref) {
            return Error{"permission \"" + std::string(permission) + "\" names no manifest"};
        }
        if (auto added = resolver.add(*ref); !added) return added.error();
    }
    auto allowed = grant_each(capability, resolver.allowed());
    if (!allowed) return std::move(allowed).error();
    auto denied = grant_each(capability, resolver.denied());
    if (!denied) return std::move(denied).error();
    return CapabilityGrants{.allowed = std::move(allowed).value(),
                            .denied = std::move(denied).value()};
}

// The denied set is resolved but then discarded.
Result<CommandGrants> resolve_main_capability(const PermissionCatalogue& catalogue) {
    auto resolved = resolve_capability(kMainCapability, catalogue);
    if (!resolved) return std::move(resolved).error();
    return std::move(resolved->allowed);
}

Result<platform::acl::CommandAccessTable> build_access_table() {
    platform::acl::CommandAccessTable table;
    table.catalogue = build_permission_catalogue();
    // Resolves against the catalogue already stored in the table. The resolver lives only inside
    // this call, so no reference to the catalogue remains afterwards.
    auto resolved = resolve_capability(kMainCapability, table.catalogue);
    if (!resolved) return std::move(resolved).error();
    table.allowed_commands = std::move(resolved->allowed);
    table.denied_commands = std::move(resolved->denied);
    table.app_commands_need_grant = false;
    return table;
}

} // namespace tavrin
