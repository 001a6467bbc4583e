#pragma once

#include "platform/acl/access_table.hpp"
#include "platform/base/result.hpp"

#include <string_view>
#include <vector>

namespace platform::acl {

// Where the invoking page came from: the application's own assets, or a URL as the web view
// reports it.
struct PageOrigin {
    enum class Kind : bool { local, remote };

    Kind kind = Kind::local;
    std::string_view url{}; // the page's URL; only looked at for remote pages

    [[nodiscard]] static PageOrigin local() { return PageOrigin{.kind = Kind::local, .url = {}}; }
    [[nodiscard]] static PageOrigin remote(std::string_view page_url) {
        return PageOrigin{.kind = Kind::remote, .url = page_url};
    }
};

struct Invocation {
    std::string_view command; // the command key, e.g. "plugin:updater|check"
    std::string_view webview_label;
    std::string_view window_label;
    PageOrigin origin;
};

// The bridge's own command that hands a page the data of a streamed reply. It carries no
// privilege of its own (the data was produced by a command that was admitted), so it needs no
// grant.
inline constexpr std::string_view kChannelFetchCommand = "plugin:__channel__|fetch";

// Commands of the plugins and built-in modules carry this prefix; any other key is a command of
// the application itself.
inline constexpr std::string_view kPluginCommandPrefix = "plugin:";

// Decides whether a page may run a command. On admission, returns copies of the command's
// grants that apply to the invoking page (empty for the two commands admitted without a grant);
// otherwise the error "Command <key> not allowed by ACL".
[[nodiscard]] Result<std::vector<CommandGrant>> admit(const CommandAccessTable& table,
                                                      const Invocation& invocation);

} // namespace platform::acl
