/*
 * Helpers behind the updater tests: temporary folders, whole-file reads and writes, minisign key
 * pairs and signatures made by running the program named by TAVRIN_MINISIGN through the shell, and
 * gzip tar archives written entry by entry with libarchive. Commands are built as strings with
 * each path and comment single-quoted, and a nonzero exit throws, so a failed setup stops the test
 * instead of leaving files missing. KeyPair::key passes through the updater's own settings parser,
 * so a key that parser would reject fails here too.
 */
#include "tests/unit/updater/test_support.hpp"

#include "platform/plugins/updater.hpp"
#include "tests/unit/settings/test_base64.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace updater_test {
namespace fs = std::filesystem;
namespace {

// Single quotes keep the shell from expanding anything; an embedded quote becomes '\'' (close,
// escaped quote, reopen), so it's turns into 'it'\''s'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// All output is discarded and input comes from /dev/null, so a program that prompts reads end of
// file instead of waiting; any nonzero status from std::system throws.
void run(const std::string& command) {
    if (std::system((command + " >/dev/null 2>&1 </dev/null").c_str()) != 0)
        throw std::runtime_error("command failed: " + command);
}

} // namespace

TempDir::TempDir() {
    // mkdtemp replaces the trailing XXXXXX in place, hence the mutable string, and creates the
    // folder under a unique name.
    std::string pattern = (fs::temp_directory_path() / "tavrin-updater-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
}

void make_installed_app(const fs::path& folder) {
    fs::create_directories(folder / "server");
    write_file(folder / "tavrin", "old shell");
    write_file(folder / "server" / "tavrin-server", "old server");
    // owner_all sets read, write and execute for the owner and replaces all other bits, so both
    // programs start out executable.
    fs::permissions(folder / "tavrin", fs::perms::owner_all);
    fs::permissions(folder / "server" / "tavrin-server", fs::perms::owner_all);
}

void write_file(const fs::path& path, std::string_view contents) {
    // trunc empties an existing file, so rewriting update.tar.gz with fewer bytes leaves none of
    // the old tail; the state is checked after the write, so a file that would not open also
    // throws.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    // Reads every byte; binary mode keeps NUL bytes and line endings as they are.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string KeyPair::settings_text() const {
    return test_base64::encode(read_file(public_file));
}

platform::updater::MinisignPublicKey KeyPair::key() const {
    // The endpoint only makes a settings object for the parser to read; key() keeps just the
    // parsed pubkey.
    const nlohmann::json settings = {{"endpoints", {"https://example.org/"}},
                                     {"pubkey", settings_text()}};
    auto config = platform::plugins::parse_updater_config(settings);
    if (!config) throw std::runtime_error("the made key does not read: " + config.error().message);
    return config->pubkey;
}

KeyPair make_key_pair(const fs::path& folder, std::string_view name) {
    KeyPair keys{folder / (std::string(name) + ".pub"), folder / (std::string(name) + ".key")};
    // -G makes a key pair, -W without a password, and -f overwrites files already there, so
    // name.pub and name.key can be made again.
    run(std::string(TAVRIN_MINISIGN) + " -G -W -f -p " + shell_quote(keys.public_file) + " -s " +
        shell_quote(keys.secret_file));
    return keys;
}

std::string sign(const KeyPair& keys, const fs::path& file, SignatureAlgorithm algorithm,
                 std::string_view trusted_comment) {
    // Each call writes the same .minisig path beside the signed file and returns its text; -l asks
    // for the legacy algorithm, otherwise minisign signs prehashed.
    const fs::path signature = file.string() + ".minisig";
    run(std::string(TAVRIN_MINISIGN) + " -S" +
        (algorithm == SignatureAlgorithm::legacy ? " -l" : "") + " -s " +
        shell_quote(keys.secret_file) + " -x " + shell_quote(signature) + " -t " +
        shell_quote(std::string(trusted_comment)) + " -m " + shell_quote(file));
    return read_file(signature);
}

void write_tar_gz(const fs::path& path, const std::vector<TarEntry>& entries) {
    // The writer is freed by unique_ptr even when a throw leaves the loop early.
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(),
                                                                          &archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
    if (archive_write_open_filename(writer.get(), path.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write " + path.string());
    for (const TarEntry& item : entries) {
        std::unique_ptr<struct archive_entry, decltype(&archive_entry_free)> entry(
            archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.name.c_str());
        archive_entry_set_perm(entry.get(), item.mode);
        // Only "file" entries get a size and data; a hard link is a regular-file entry carrying a
        // link name, and a kind not listed gets no file type.
        if (item.kind == "file") {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.contents.size()));
        } else if (item.kind == "dir") {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (item.kind == "symlink") {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.link_target.c_str());
        } else if (item.kind == "hardlink") {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_hardlink(entry.get(), item.link_target.c_str());
        } else if (item.kind == "fifo") {
            archive_entry_set_filetype(entry.get(), AE_IFIFO);
        } else if (item.kind == "chardev") {
            archive_entry_set_filetype(entry.get(), AE_IFCHR);
            archive_entry_set_rdev(entry.get(), makedev(1, 3));
        }
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK)
            throw std::runtime_error(std::string("tar header: ") +
                                     archive_error_string(writer.get()));
        // An empty file needs no data call, since its header already gives a size of 0.
        if (item.kind == "file" && !item.contents.empty())
            archive_write_data(writer.get(), item.contents.data(), item.contents.size());
    }
    // Closing writes the end-of-archive blocks and finishes the gzip stream.
    archive_write_close(writer.get());
}

// Names start with "./" like a tar made from inside the folder. The shell is a script that echoes
// the version, VERSION keeps TarEntry's default 0644, and the other files are 0755.
std::vector<TarEntry> application_entries(std::string_view version) {
    return {
        {.name = "./", .kind = "dir", .mode = 0755},
        {.name = "./tavrin",
         .contents = "#!/bin/sh\necho " + std::string(version) + "\n",
         .mode = 0755},
        {.name = "./server/", .kind = "dir", .mode = 0755},
        {.name = "./server/tavrin-server", .contents = "server", .mode = 0755},
        {.name = "./VERSION", .contents = std::string(version)},
        {.name = "./current", .kind = "symlink", .link_target = "server/tavrin-server"},
    };
}

} // namespace updater_test
