#pragma once

#include "platform/acl/label_pattern.hpp"
#include "platform/url/pattern/url_pattern.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace platform::acl {

// JSON whose objects keep their members sorted by key.
using JsonValue = nlohmann::json;

struct PermissionEntry {
    std::uint64_t revision = 0;
    std::string identifier;
    std::optional<std::string> description{};
    std::vector<std::string> allowed_commands{};
    std::vector<std::string> denied_commands{};
    std::optional<std::vector<JsonValue>> allowed_scopes{};
    std::optional<std::vector<JsonValue>> denied_scopes{};
    std::optional<std::vector<std::uint8_t>> target_platforms{};
};

struct PermissionGroup {
    std::string identifier;
    std::string description;
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionGroup> default_group;
    std::map<std::string, PermissionEntry> entries;
    std::map<std::string, PermissionGroup> extra_groups;
    std::optional<JsonValue> scope_schema;
};

// std::string compares through char_traits<char>, i.e. bytes as unsigned: a prefix sorts first.
using PermissionCatalogue = std::map<std::string, PermissionManifest>;

struct LocalOrigin {};
struct RemoteOrigin {
    std::string pattern_text;
    std::shared_ptr<const url::UrlPattern> pattern;
};
using InvocationOrigin = std::variant<LocalOrigin, RemoteOrigin>;

struct CommandGrant {
    InvocationOrigin origin;
    std::vector<LabelPattern> window_patterns{};
    std::vector<LabelPattern> webview_patterns{};
    std::optional<std::uint64_t> scope_id{};
};

// Keyed by command key; transparent so the bridge looks keys up without copying them.
using CommandGrants = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// Scopes narrow what a granted command may touch; this application defines none, so the
// records only need to exist.
struct CommandScope {
    std::vector<JsonValue> allow;
    std::vector<JsonValue> deny;
};
using ResolvedScope = CommandScope;

struct GlobalScopeCache {
    GlobalScopeCache() = default;
    GlobalScopeCache(GlobalScopeCache&& other) noexcept : entries(std::move(other.entries)) {}
    GlobalScopeCache& operator=(GlobalScopeCache&& other) noexcept {
        entries = std::move(other.entries);
        return *this;
    }
    std::mutex lock;
    std::unordered_map<std::string, ResolvedScope> entries;
};

struct CommandAccessTable {
    PermissionCatalogue catalogue;
    CommandGrants allowed_commands;
    CommandGrants denied_commands;
    std::map<std::uint64_t, CommandScope> command_scopes;
    std::map<std::string, CommandScope> global_scopes;
    std::map<std::uint64_t, ResolvedScope> command_scope_cache;
    GlobalScopeCache global_scope_cache;
    bool app_commands_need_grant = false;
};

} // namespace platform::acl
