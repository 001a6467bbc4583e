#include "platform/acl/admission.hpp"

#include "platform/url/url.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

namespace platform::acl {

namespace {

using url::parse_url;
using url::Url;

[[nodiscard]] bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
    return std::any_of(patterns.begin(), patterns.end(),
                       [label](const LabelPattern& pattern) { return pattern.matches(label); });
}

// Parses the page URL at most once per invocation, and only when a remote grant asks for it.
class PageUrl {
public:
    explicit PageUrl(const PageOrigin& origin) : m_origin(origin) {}

    [[nodiscard]] bool is_remote() const { return m_origin.kind == PageOrigin::Kind::remote; }

    // An unparsable URL matches no pattern.
    [[nodiscard]] const Url* parsed() {
        if (!m_parsed_once) {
            m_parsed_once = true;
            if (auto url = parse_url(m_origin.url)) m_url = std::move(url).value();
        }
        return m_url ? &*m_url : nullptr;
    }

private:
    const PageOrigin& m_origin;
    bool m_parsed_once = false;
    std::optional<Url> m_url;
};

// A pattern whose match could not be completed leaves the grant undecided. What that means
// depends on the list the grant is in: it must never let a command through, so it does not admit
// from the allowed list and it refuses from the denied list.
enum class Undecided : bool { does_not_apply, applies };

[[nodiscard]] bool origin_matches(const InvocationOrigin& origin, PageUrl& page,
                                  Undecided undecided) {
    if (std::holds_alternative<LocalOrigin>(origin)) return !page.is_remote();
    const auto& remote = std::get<RemoteOrigin>(origin);
    if (!page.is_remote() || !remote.pattern) return false;
    const Url* url = page.parsed();
    if (url == nullptr) return false;
    const auto matched = remote.pattern->test(*url);
    if (!matched) return undecided == Undecided::applies;
    return *matched;
}

[[nodiscard]] bool applies(const CommandGrant& grant, const Invocation& invocation, PageUrl& page,
                           Undecided undecided) {
    const bool label_matches = any_matches(grant.webview_patterns, invocation.webview_label) ||
                               any_matches(grant.window_patterns, invocation.window_label);
    return label_matches && origin_matches(grant.origin, page, undecided);
}

[[nodiscard]] std::vector<CommandGrant> applicable_grants(const CommandGrants& grants,
                                                          const Invocation& invocation,
                                                          PageUrl& page, Undecided undecided) {
    std::vector<CommandGrant> out;
    const auto found = grants.find(invocation.command);
    if (found == grants.end()) return out;
    for (const CommandGrant& grant : found->second) {
        if (applies(grant, invocation, page, undecided)) out.push_back(grant);
    }
    return out;
}

[[nodiscard]] Error refusal(std::string_view command) {
    return Error{"Command " + std::string(command) + " not allowed by ACL"};
}

} // namespace

Result<std::vector<CommandGrant>> admit(const CommandAccessTable& table,
                                        const Invocation& invocation) {
    if (invocation.command == kChannelFetchCommand) return std::vector<CommandGrant>{};

    // The application's own commands answer to the application, not to the permission set,
    // as long as the page is one the application shipped itself.
    const bool app_command = !invocation.command.starts_with(kPluginCommandPrefix);
    if (app_command && !table.app_commands_need_grant &&
        invocation.origin.kind == PageOrigin::Kind::local) {
        return std::vector<CommandGrant>{};
    }

    PageUrl page(invocation.origin);
    if (!applicable_grants(table.denied_commands, invocation, page, Undecided::applies).empty()) {
        return refusal(invocation.command);
    }
    auto allowed =
        applicable_grants(table.allowed_commands, invocation, page, Undecided::does_not_apply);
    if (allowed.empty()) return refusal(invocation.command);
    return allowed;
}

} // namespace platform::acl
