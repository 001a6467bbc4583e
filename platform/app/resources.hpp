#pragma once

#include "platform/base/result.hpp"

#include <filesystem>

namespace platform {

// The path the running executable was started from.
[[nodiscard]] Result<std::filesystem::path> executable_path();

// The application's resources folder: the folder that holds the running executable.
[[nodiscard]] Result<std::filesystem::path> resources_folder();

// `relative` appended to the resources folder, part by part. Whether the file exists is not
// looked at.
[[nodiscard]] Result<std::filesystem::path>
resolve_resource_path(const std::filesystem::path& relative);

} // namespace platform
