/*
 * Lets pages open web, mail and phone addresses outside the app. The shell plugin's page script
 * catches clicks on links with target "_blank" and sends the address to "plugin:shell|open". That
 * command's handler runs on a worker thread: it checks the arguments, refuses a named program and
 * applies passes_open_check before handing the address to the default handler, answering null on
 * success. A helper that gives a command key a handler that always fails, and Shell's two launch
 * helpers, sit alongside.
 */
#include "platform/plugins/builtin.hpp"

#include "platform/app/app.hpp"
#include "platform/app/command_sets.hpp"
#include "platform/plugins/open_uri.hpp"

#include <regex>

namespace platform::plugins {
namespace {

// Links that open in a new browsing context go to the default browser or mail program: the
// nearest "a" from the clicked element upward, with a web, mail or phone address and target
// "_blank", is handed to "plugin:shell|open" and the page does not follow it.
constexpr std::string_view kLinkOpenerScript = R"JS((function () {
  'use strict';
  if (!window.tavrin) return;
  const invoke = window.tavrin.invoke;
  const schemes = ['http://', 'https://', 'mailto:', 'tel:'];
  function onClick(event) {
    const start = event.target instanceof Element ? event.target : event.target && event.target.parentElement;
    const link = start ? start.closest('a') : null;
    if (!link) return;
    const address = link.href;
    if (typeof address !== 'string' || address === '' || link.target !== '_blank') return;
    if (!schemes.some(function (scheme) { return address.startsWith(scheme); })) return;
    event.preventDefault();
    invoke('plugin:shell|open', { path: address }).catch(function () {});
  }
  function install() { (document.body || document.documentElement).addEventListener('click', onClick); }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', install, { once: true });
  else install();
})();)JS";

// After initialize, the app state holds a Shell (through register_if_absent) and the open command
// is registered. The page script does nothing where window.tavrin is missing.
class ShellPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "shell"; }
    [[nodiscard]] std::optional<std::string_view> page_script() const override {
        return kLinkOpenerScript;
    }
    [[nodiscard]] Result<void> initialize(Application& app, const nlohmann::json&) override {
        app.state().register_if_absent(std::make_shared<Shell>());
        // Launching a program may wait on the system: off the main thread.
        app.commands().add(
            "plugin:shell|open",
            Command{
                CommandThread::worker,
                [](const CommandContext&, const nlohmann::json& args) -> Result<nlohmann::json> {
                    auto path = args.find("path");
                    // The handler checks everything itself, since a page with the bridge can call
                    // invoke with any path directly, not only through the link script.
                    if (path == args.end() || !path->is_string())
                        return Error{"argument \"path\" must be a string"};
                    const std::string& address = path->get_ref<const std::string&>();
                    // A "with" key that is null counts as absent; any other value, even false, is
                    // refused.
                    if (args.contains("with") && !args["with"].is_null())
                        return Error{"opening with a named program is not allowed"};
                    if (!passes_open_check(address))
                        return Error{"the address \"" + address +
                                     "\" is not allowed to be opened (only mailto:, tel:, "
                                     "http: and https: addresses)"};
                    if (auto opened = open_with_default_handler(address); !opened)
                        return opened.error();
                    return nlohmann::json(nullptr);
                }});
        return {};
    }
};

} // namespace

// Runs on the caller's thread, ignores its arguments and always answers with not_implemented_yet
// for the invoked key.
void register_not_implemented(Application& app, std::string_view plugin, std::string_view command) {
    app.commands().add(
        "plugin:" + std::string(plugin) + "|" + std::string(command),
        Command{CommandThread::caller,
                [](const CommandContext& context, const nlohmann::json&) -> Result<nlohmann::json> {
                    return not_implemented_yet(context.key);
                }});
}

bool passes_open_check(std::string_view address) {
    static const std::regex kDefaultCheck(R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)");
    return std::regex_search(address.begin(), address.end(), kDefaultCheck);
}

process::Command Shell::command(std::filesystem::path program) const {
    // Only program is set; every other field keeps its default member initializer.
    return process::Command{.program = std::move(program)};
}

Result<process::SpawnedChild> Shell::spawn(const process::Command& command) const {
    return process::spawn(command);
}

std::unique_ptr<Plugin> make_shell_plugin() {
    return std::make_unique<ShellPlugin>();
}

} // namespace platform::plugins
