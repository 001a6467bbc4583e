// The Windows build has no HTTPS, signature or archive libraries yet (Debian ships them for
// Linux only), so the updater's page commands answer that the build cannot update itself.

#include "platform/app/app.hpp"
#include "platform/app/bridge.hpp"
#include "platform/plugins/updater_commands.hpp"

namespace platform::plugins {

void register_updater_commands(Application& app, UpdaterConfig, UpdaterOptions) {
    for (std::string_view command : {"check", "download", "install", "download_and_install"}) {
        const std::string key = "plugin:updater|" + std::string(command);
        app.commands().add(key, Command{CommandThread::caller,
                                        [key](const CommandContext&,
                                              const nlohmann::json&) -> Result<nlohmann::json> {
                                            return Error{"command " + key +
                                                         " is not available in this build: it "
                                                         "cannot update itself on Windows yet"};
                                        }});
    }
}

} // namespace platform::plugins
