#pragma once

#include "platform/app/plugin.hpp"
#include "platform/base/result.hpp"
#include "platform/process/child_process.hpp"

#include <filesystem>
#include <memory>

namespace platform::plugins {

// The child-process plugin's state, registered when the plugin is initialised.
class Shell {
public:
    // A launch description for `program`: no arguments, the shell's working directory and
    // environment, three new pipes, line-mode output, no console window.
    [[nodiscard]] process::Command command(std::filesystem::path program) const;
    [[nodiscard]] Result<process::SpawnedChild> spawn(const process::Command& command) const;
};

// Registers "plugin:<plugin>|<command>" with a handler that answers "not implemented yet".
void register_not_implemented(Application& app, std::string_view plugin, std::string_view command);

// The shell plugin's default check of an address for "open": mailto:, tel:, http: or https:
// followed by a word character and more.
[[nodiscard]] bool passes_open_check(std::string_view address);

// The child-process plugin ("shell").
[[nodiscard]] std::unique_ptr<Plugin> make_shell_plugin();
// The process-control plugin ("process"): restart and exit for pages.
[[nodiscard]] std::unique_ptr<Plugin> make_process_plugin();
// The native-dialog plugin ("dialog").
[[nodiscard]] std::unique_ptr<Plugin> make_dialog_plugin();

} // namespace platform::plugins
