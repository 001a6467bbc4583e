/*
 * Builds a throwaway install tree in the temp folder for one test. The tree holds the shell
 * binary, its webext and updater folders when they exist beside the built shell, and the fixture
 * server under server/ in the form options.server_file asks for. The InstallDir owns the folder
 * and removes it when destroyed. A move hands ownership over by clearing the source's root.
 */
#include "tests/e2e/harness.hpp"
#include "tests/e2e/harness_detail.hpp"

#include <cerrno>
#include <cstdlib>
#include <utility>

namespace tavrin::e2e {

using namespace detail;

// -----------------------------------------------------------------------------------------
// InstallDir

Result<InstallDir> InstallDir::create(const InstallOptions& options) {
    namespace fs = std::filesystem;
    for (const auto& [what, path] :
         {std::pair{"shell", options.shell}, std::pair{"fixture server", options.server}}) {
        // Both binaries are checked before any folder is made, so a missing build leaves nothing
        // behind.
        if (!fs::is_regular_file(path))
            return Error{std::string("the ") + what + " binary " + path.string() +
                         " does not exist; build it first"};
    }
    std::string root_template =
        (fs::temp_directory_path() / ("tavrin-e2e-" + options.folder_tag + "XXXXXX")).string();
    // mkdtemp replaces the trailing XXXXXX in place, so root_template then holds the real folder
    // name.
    if (::mkdtemp(root_template.data()) == nullptr)
        return Error::from_errno("cannot create a temporary folder", errno);
    // From here dir owns the folder, so each early error return below removes the partial copy
    // through its destructor.
    InstallDir dir{fs::path(root_template)};

    std::error_code error;
    const auto executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    fs::copy_file(options.shell, dir.shell_path(), error);
    // The mode is set to rwxr-xr-x explicitly, whatever the source file's mode was.
    if (!error) fs::permissions(dir.shell_path(), executable, error);
    if (error) return Error{"cannot copy the shell: " + error.message()};
    // The bridge's web-process extension and the updater module sit in folders beside the
    // shell.
    for (const auto& [what, folder] : {std::pair{"the web-process extension", "webext"},
                                       std::pair{"the updater module", "updater"}}) {
        // An absent folder is skipped; it is not an error.
        if (const fs::path from = options.shell.parent_path() / folder; fs::is_directory(from)) {
            fs::copy(from, dir.root() / folder, fs::copy_options::recursive, error);
            if (error) return Error{std::string("cannot copy ") + what + ": " + error.message()};
        }
    }

    // The missing mode creates no server folder at all. Any mode other than executable copies the
    // server as rw-r--r--, so it cannot be run.
    if (options.server_file != ServerFile::missing) {
        fs::create_directory(dir.root() / "server", error);
        if (!error) fs::copy_file(options.server, dir.server_path(), error);
        if (!error)
            fs::permissions(dir.server_path(),
                            options.server_file == ServerFile::executable
                                ? executable
                                : fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read,
                            error);
        if (error) return Error{"cannot copy the fixture server: " + error.message()};
    }
    return dir;
}

InstallDir::InstallDir(InstallDir&& other) noexcept : m_root(std::move(other.m_root)) {
    // Clearing the source's root stops its destructor from deleting the folder this object now
    // owns.
    other.m_root.clear();
}

InstallDir& InstallDir::operator=(InstallDir&& other) noexcept {
    if (this != &other) {
        std::error_code ignored;
        // Assigning over an InstallDir first deletes the folder it held.
        if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
        m_root = std::move(other.m_root);
        other.m_root.clear();
    }
    return *this;
}

InstallDir::~InstallDir() {
    std::error_code ignored;
    // Removal errors are ignored, since a destructor has no way to report them.
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
}

} // namespace tavrin::e2e
