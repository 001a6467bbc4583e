#pragma once

#include "platform/plugins/updater.hpp"

namespace platform::plugins {

// Registers "plugin:updater|check", "download", "install" and "download_and_install".
void register_updater_commands(Application& app, UpdaterConfig config, UpdaterOptions options);

} // namespace platform::plugins
