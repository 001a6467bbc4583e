#pragma once

// The shell's side of libtavrin-updater.so: the updater's transfers, signature checks and
// installation, reached through the module's table. The module is loaded on first use, so a
// program that never updates does not map libcurl, libsodium or libarchive.

#include "platform/base/result.hpp"
#include "platform/updater/http.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/minisign.hpp"

#include <cstddef>
#include <filesystem>
#include <string>

struct TavrinUpdaterApi;

namespace platform::updater {

// The module's file name inside its folder beside the executable.
inline constexpr char kModuleFileName[] = "libtavrin-updater.so";

class UpdaterModule {
public:
    // Loads the module at `file` and checks its version. The library stays loaded for the rest
    // of the process. Blocking (it reads the file): call from a worker thread.
    [[nodiscard]] static Result<UpdaterModule> open(const std::filesystem::path& file);

    // The same calls as in http.hpp, minisign.hpp and install.hpp, run in the module.
    [[nodiscard]] Result<HttpAnswer> https_get(const std::string& url, const HttpOptions& options,
                                               std::size_t max_body) const;
    [[nodiscard]] Result<void> https_download(const std::string& url,
                                              const std::filesystem::path& file,
                                              const HttpOptions& options,
                                              const DownloadProgress& progress) const;
    [[nodiscard]] Result<void> verify_minisign_file(const MinisignPublicKey& key,
                                                    const MinisignSignature& signature,
                                                    const std::filesystem::path& file) const;
    [[nodiscard]] Result<void> install_archive(const std::filesystem::path& archive,
                                               const InstallLayout& layout) const;

private:
    explicit UpdaterModule(const TavrinUpdaterApi* api) : m_api(api) {}

    const TavrinUpdaterApi* m_api;
};

// The module in the updater folder beside the running executable, loaded by the first call
// that succeeds and shared from then on; safe to call from any thread but blocking the first
// time. A failure is not kept: the next call tries again.
[[nodiscard]] Result<const UpdaterModule*> updater_module();

} // namespace platform::updater
