#pragma once

// Installing a verified update over the application folder on Linux: unpack into a staging
// folder beside the installed one, check the tree, then exchange the two folders in one
// rename. Until that rename the installed folder is untouched; after it the previous tree is
// removed. A running program keeps running from the files it has open. Built into the updater
// module; the shell calls it through module.hpp.

#include "platform/base/result.hpp"

#include <filesystem>
#include <vector>

namespace platform::updater {

struct InstallLayout {
    // The installed application folder (the executable's folder).
    std::filesystem::path install_dir;
    // Relative paths that must be executable files in the new tree.
    std::vector<std::filesystem::path> required_executables;
};

// Installs the archive `archive` (already verified) as the new application folder.
[[nodiscard]] Result<void> install_archive(const std::filesystem::path& archive,
                                           const InstallLayout& layout);

} // namespace platform::updater
