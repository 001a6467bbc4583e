#pragma once

// The Linux update payload: a gzip-compressed POSIX tar archive of the application folder.
// Nothing in it is trusted: every entry's path and every link is checked before anything is
// written, and only folders, regular files and links that stay inside the target are created.

#include "platform/base/result.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace platform::updater {

// An entry's name as a path relative to the folder it unpacks into ("" for the folder itself),
// or an error for a name that is empty, absolute, holds a NUL or a ".." part.
[[nodiscard]] Result<std::filesystem::path> entry_path(std::string_view name);

// Checks that a symbolic link at `link` (relative to the folder) pointing to `target` stays
// inside the folder: relative, and not climbing above the folder's top.
[[nodiscard]] Result<void> check_link_target(const std::filesystem::path& link,
                                             std::string_view target);

// Unpacks `archive` into the existing, empty folder `target`.
[[nodiscard]] Result<void> extract_archive(const std::filesystem::path& archive,
                                           const std::filesystem::path& target);

// Checks an unpacked tree: the `required_executables` (relative paths) are executable regular
// files, every link resolves inside `root`, and there are no device files, pipes or sockets.
[[nodiscard]] Result<void>
check_tree(const std::filesystem::path& root,
           const std::vector<std::filesystem::path>& required_executables);

} // namespace platform::updater
