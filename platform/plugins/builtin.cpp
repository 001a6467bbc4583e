#include "platform/plugins/builtin.hpp"

#include "platform/app/app.hpp"

namespace platform::plugins {
namespace {

class ShellPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "shell"; }
    [[nodiscard]] Result<void> initialize(Application& app, const nlohmann::json&) override {
        app.state().register_if_absent(std::make_shared<Shell>());
        return {};
    }
};

} // namespace

process::Command Shell::command(std::filesystem::path program) const {
    return process::Command{.program = std::move(program)};
}

Result<process::SpawnedChild> Shell::spawn(const process::Command& command) const {
    return process::spawn(command);
}

std::unique_ptr<Plugin> make_shell_plugin() {
    return std::make_unique<ShellPlugin>();
}
std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<CommandOnlyPlugin>("process");
}
std::unique_ptr<Plugin> make_dialog_plugin() {
    return std::make_unique<CommandOnlyPlugin>("dialog");
}

} // namespace platform::plugins
