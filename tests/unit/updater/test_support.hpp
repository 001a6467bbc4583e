#pragma once

// Test helpers for the updater: key pairs and signatures from Debian's minisign, temporary
// folders, and tar archives written entry by entry (so that hostile ones can be made too).

#include "platform/updater/minisign.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace updater_test {

// A temporary folder, removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir();
    [[nodiscard]] const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void write_file(const std::filesystem::path& path, std::string_view contents);
// An installed application folder as the updater expects it: an executable "tavrin" and
// "server/tavrin-server", each holding a short text.
void make_installed_app(const std::filesystem::path& folder);
[[nodiscard]] std::string read_file(const std::filesystem::path& path);

// A minisign key pair made by the minisign program, without a password.
struct KeyPair {
    std::filesystem::path public_file;
    std::filesystem::path secret_file;
    // The public-key file as the updater's settings carry it: base64 of the file.
    [[nodiscard]] std::string settings_text() const;
    [[nodiscard]] platform::updater::MinisignPublicKey key() const;
};
[[nodiscard]] KeyPair make_key_pair(const std::filesystem::path& folder, std::string_view name);

enum class SignatureAlgorithm { prehashed, legacy };

// Signs `file` with minisign; returns the signature file's text.
[[nodiscard]] std::string sign(const KeyPair& keys, const std::filesystem::path& file,
                               SignatureAlgorithm algorithm,
                               std::string_view trusted_comment = "timestamp:0\tfile:update");

// One tar entry; `kind` "file", "dir", "symlink", "hardlink", "fifo" or "chardev".
struct TarEntry {
    std::string name;
    std::string kind = "file";
    std::string contents{};    // files
    std::string link_target{}; // links
    unsigned mode = 0644;
};
// Writes a gzip-compressed POSIX tar archive.
void write_tar_gz(const std::filesystem::path& path, const std::vector<TarEntry>& entries);

// The entries of a minimal application folder whose version file says `version`.
[[nodiscard]] std::vector<TarEntry> application_entries(std::string_view version);

} // namespace updater_test
