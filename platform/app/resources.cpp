#include "platform/app/resources.hpp"

#include "platform/app/app.hpp"

#include <system_error>

namespace platform {

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Error::from_errno("could not find the executable", error.value());
    return executable;
}

Result<std::filesystem::path> resources_folder() {
    auto found = executable_path();
    if (!found) return found.error();
    const std::filesystem::path& executable = *found;
    if (!executable.has_parent_path())
        return Error{"the executable's path has no parent folder: " + executable.string()};
    return executable.parent_path();
}

Result<std::filesystem::path> resolve_resource_path(const std::filesystem::path& relative) {
    auto folder = resources_folder();
    if (!folder) return folder.error();
    std::filesystem::path resolved = std::move(folder.value());
    for (const auto& part : relative)
        resolved /= part;
    return resolved;
}

Result<std::filesystem::path>
ApplicationHandle::resolve_resource_path(const std::filesystem::path& relative) const {
    return platform::resolve_resource_path(relative);
}

} // namespace platform
