#pragma once

// Installing a verified update on Windows: the payload is the release's signed installer,
// which is started as a process of its own; the page then ends the shell so that the installer
// can replace its files. Windows builds only.

#include "platform/base/result.hpp"

#include <filesystem>

namespace platform::updater {

// Starts `installer`, a downloaded file whose minisign signature has already been verified.
// The file is held open against writes and deletion until the installer runs, so what runs is
// what was verified. The installer gets no arguments and inherits no handles; the call does
// not wait for it.
[[nodiscard]] Result<void> run_installer(const std::filesystem::path& installer);

} // namespace platform::updater
