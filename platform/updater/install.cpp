#include "platform/updater/install.hpp"

#include "platform/updater/archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

// Removes a staging folder on every way out unless it was handed over.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : m_path(std::move(path)) {}
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    [[nodiscard]] const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

Result<fs::path> make_staging_folder(const fs::path& install_dir) {
    std::string pattern =
        (install_dir.parent_path() / ("." + install_dir.filename().string() + ".update-XXXXXX"))
            .string();
    if (::mkdtemp(pattern.data()) == nullptr)
        return Error::from_errno("cannot create a staging folder beside " + install_dir.string(),
                                 errno);
    return fs::path(pattern);
}

// Puts `staging` in place of `installed` and the installed tree at `staging`, in one step where
// the file system can; otherwise by two renames, undoing the first if the second fails.
Result<void> exchange(const fs::path& staging, const fs::path& installed) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installed.c_str(), RENAME_EXCHANGE) == 0)
        return {};
    if (errno != EINVAL && errno != ENOSYS)
        return Error::from_errno("cannot swap in the new application folder", errno);
    const fs::path previous = staging.string() + ".previous";
    if (::rename(installed.c_str(), previous.c_str()) != 0)
        return Error::from_errno("cannot move the installed application folder aside", errno);
    if (::rename(staging.c_str(), installed.c_str()) != 0) {
        const int failure = errno;
        (void)::rename(previous.c_str(), installed.c_str());
        return Error::from_errno("cannot move the new application folder in place", failure);
    }
    if (::rename(previous.c_str(), staging.c_str()) != 0) {
        std::error_code ignored;
        fs::remove_all(previous, ignored);
    }
    return {};
}

} // namespace

Result<void> install_archive(const fs::path& archive, const InstallLayout& layout) {
    struct stat installed {};
    if (::stat(layout.install_dir.c_str(), &installed) != 0 || !S_ISDIR(installed.st_mode))
        return make_error("the application folder " + layout.install_dir.string() +
                          " is not a folder");
    auto staging_path = make_staging_folder(layout.install_dir);
    if (!staging_path) return std::move(staging_path).error();
    const StagingFolder staging(std::move(staging_path).value());
    if (::chmod(staging.path().c_str(), installed.st_mode & 07777) != 0)
        return Error::from_errno("cannot set up the staging folder", errno);

    if (auto unpacked = extract_archive(archive, staging.path()); !unpacked) return unpacked;
    if (auto checked = check_tree(staging.path(), layout.required_executables); !checked)
        return checked;
    // From here the staging folder holds the previous tree, which goes once the swap is done.
    return exchange(staging.path(), layout.install_dir);
}

} // namespace platform::updater
