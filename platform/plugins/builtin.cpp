#include "platform/plugins/builtin.hpp"

#include "platform/app/app.hpp"
#include "platform/app/command_sets.hpp"
#include "platform/plugins/open_uri.hpp"

#include <regex>

namespace platform::plugins {
namespace {

class ShellPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "shell"; }
    [[nodiscard]] Result<void> initialize(Application& app, const nlohmann::json&) override {
        app.state().register_if_absent(std::make_shared<Shell>());
        // Launching a program may wait on the system: off the main thread.
        app.commands().add(
            "plugin:shell|open",
            Command{
                CommandThread::worker,
                [](const CommandContext&, const nlohmann::json& args) -> Result<nlohmann::json> {
                    auto path = args.find("path");
                    if (path == args.end() || !path->is_string())
                        return Error{"argument \"path\" must be a string"};
                    const std::string& address = path->get_ref<const std::string&>();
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
    return process::Command{.program = std::move(program)};
}

Result<process::SpawnedChild> Shell::spawn(const process::Command& command) const {
    return process::spawn(command);
}

std::unique_ptr<Plugin> make_shell_plugin() {
    return std::make_unique<ShellPlugin>();
}

} // namespace platform::plugins
