/*
 * Unpacks a gzip-compressed tar update into a folder and checks the result. extract_archive reads
 * the entries in order, normalises each name with entry_path, and writes folders and regular files
 * at once under caps on entry count and total bytes. It collects symbolic links, whose targets
 * check_link_target bounds, rejects any written path below a link after the last entry, and only
 * then creates the links. check_tree walks the unpacked tree without following links, accepts only
 * folders, files and links that resolve inside it, and confirms that each required executable is a
 * regular file with the owner's execute bit.
 */
#include "platform/updater/archive.hpp"

#include "platform/base/unique_fd.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <set>
#include <string>
#include <utility>

namespace platform::updater {
namespace fs = std::filesystem;
namespace {

// Bounds that keep a hostile archive from filling the disk or the memory.
constexpr std::size_t kMaxEntries = 100'000;
// 4 GiB, counted over the data blocks of all regular files together.
constexpr std::uint64_t kMaxUnpackedBytes = 4ULL * 1024 * 1024 * 1024;

struct ReaderDeleter {
    void operator()(struct archive* reader) const { archive_read_free(reader); }
};
using Reader = std::unique_ptr<struct archive, ReaderDeleter>;

std::string in_quotes(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// Compares whole components, so "lib/x" lies under "lib" while "library/x" does not; an empty
// prefix matches every path.
bool has_prefix(const fs::path& path, const fs::path& prefix) {
    auto it = path.begin();
    for (const auto& part : prefix) {
        if (it == path.end() || *it != part) return false;
        ++it;
    }
    return true;
}

// Writes one regular file's data block by block, each at its own offset, so gaps between blocks
// are left as holes. total runs over the whole archive, so the cap holds across files.
Result<void> write_entry_data(struct archive* reader, int fd, std::uint64_t& total) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return {};
        if (status != ARCHIVE_OK)
            return make_error(std::string("the archive is damaged: ") +
                              archive_error_string(reader));
        total += size;
        if (total > kMaxUnpackedBytes) return make_error("the archive unpacks to too many bytes");
        if (offset < 0 || ::lseek(fd, offset, SEEK_SET) < 0)
            return Error::from_errno("cannot write an unpacked file", errno);
        const auto* bytes = static_cast<const char*>(block);
        // write may take fewer bytes than asked; the loop carries on from where it stopped and
        // retries on EINTR.
        while (size > 0) {
            const ssize_t written = ::write(fd, bytes, size);
            if (written < 0) {
                if (errno == EINTR) continue;
                return Error::from_errno("cannot write an unpacked file", errno);
            }
            bytes += written;
            size -= static_cast<std::size_t>(written);
        }
    }
}

} // namespace

// Drops empty and "." parts, so "./a//b/." becomes "a/b" and "." becomes the empty path, which
// names the target folder itself; any ".." part is refused rather than resolved.
Result<fs::path> entry_path(std::string_view name) {
    if (name.empty()) return make_error("the archive has an entry without a name");
    if (name.find('\0') != std::string_view::npos)
        return make_error("the archive has an entry name with a NUL byte");
    if (name.front() == '/')
        return make_error("the archive entry " + in_quotes(name) + " has an absolute path");
    fs::path out;
    for (const auto& part : fs::path(name)) {
        if (part == "..")
            return make_error("the archive entry " + in_quotes(name) + " climbs out of its folder");
        if (part.empty() || part == ".") continue;
        out /= part;
    }
    return out;
}

Result<void> check_link_target(const fs::path& link, std::string_view target) {
    const std::string where = "the link " + in_quotes(link.string()) + " -> " + in_quotes(target);
    if (target.empty()) return make_error(where + " has no target");
    if (target.front() == '/') return make_error(where + " points to an absolute path");
    // depth is the number of folders below the application folder at each step, starting at the
    // link's own folder. For the link "a/b/l", "../../x" goes 2, 1, 0, 1 and passes, while
    // "../../../x" meets a third ".." at depth 0 and fails.
    std::size_t depth = 0;
    std::size_t parts = 0;
    for (const auto& part : link.parent_path()) {
        (void)part;
        ++parts;
    }
    depth = parts;
    for (const auto& part : fs::path(target)) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (depth == 0) return make_error(where + " points outside the application folder");
            --depth;
        } else {
            ++depth;
        }
    }
    return {};
}

Result<void> extract_archive(const fs::path& archive, const fs::path& target) {
    Reader reader(archive_read_new());
    if (!reader) return make_error("the archive reader could not be created");
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    // 64 KiB is the read block size.
    if (archive_read_open_filename(reader.get(), archive.c_str(), 64 * 1024) != ARCHIVE_OK)
        return make_error(std::string("the update is not a readable archive: ") +
                          archive_error_string(reader.get()));

    // Links are made last, once every file is written, so that no write can go through one.
    std::vector<std::pair<fs::path, std::string>> links;
    // Every normalised path seen, folders and links included, so "a/./b" after "a/b" counts as a
    // duplicate.
    std::set<fs::path> written;
    std::uint64_t total = 0;
    std::size_t count = 0;
    for (;;) {
        struct archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK)
            return make_error(std::string("the archive is damaged: ") +
                              archive_error_string(reader.get()));
        if (++count > kMaxEntries) return make_error("the archive has too many entries");
        const char* raw_name = archive_entry_pathname(entry);
        auto relative = entry_path(raw_name != nullptr ? raw_name : "");
        if (!relative) return std::move(relative).error();
        const std::string shown = in_quotes(relative->string());
        if (archive_entry_hardlink(entry) != nullptr)
            return make_error("the archive entry " + shown + " is a hard link");
        if (!written.insert(*relative).second)
            return make_error("the archive holds " + shown + " twice");
        const fs::path destination = target / *relative;

        switch (archive_entry_filetype(entry)) {
        case AE_IFDIR:
            // The empty path is the target folder itself and is not created; a folder that already
            // exists is accepted.
            if (!relative->empty() && ::mkdir(destination.c_str(), 0755) != 0 && errno != EEXIST)
                return Error::from_errno("cannot create the folder " + shown, errno);
            break;
        case AE_IFREG: {
            // Of the entry's permissions only the execute bits count: any of them gives 0755, none
            // gives 0644.
            const mode_t mode = (archive_entry_perm(entry) & 0111) != 0 ? 0755 : 0644;
            std::error_code error;
            fs::create_directories(destination.parent_path(), error);
            if (error)
                return make_error("cannot create the folder of " + shown + ": " + error.message());
            // O_EXCL and O_NOFOLLOW make the open fail on anything already at the destination, a
            // link included, instead of writing through it.
            UniqueFd fd(::open(destination.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd.get() < 0) return Error::from_errno("cannot create " + shown, errno);
            if (auto data = write_entry_data(reader.get(), fd.get(), total); !data) return data;
            break;
        }
        case AE_IFLNK: {
            const char* link_target = archive_entry_symlink(entry);
            const std::string target_text = link_target != nullptr ? link_target : "";
            if (auto inside = check_link_target(*relative, target_text); !inside) return inside;
            links.emplace_back(*relative, target_text);
            break;
        }
        default:
            return make_error("the archive entry " + shown +
                              " is not a file, folder or link (a device, pipe or socket)");
        }
    }
    // A path below a link would be resolved through it, where the checks above cannot see.
    for (const auto& [link, link_target] : links)
        for (const auto& path : written)
            if (path != link && has_prefix(path, link))
                return make_error("the archive entry " + in_quotes(path.string()) +
                                  " lies below the link " + in_quotes(link.string()));
    // Missing parent folders are created here as well, for a link whose folder had no entry of its
    // own.
    for (const auto& [link, link_target] : links) {
        const fs::path destination = target / link;
        std::error_code error;
        fs::create_directories(destination.parent_path(), error);
        if (error || ::symlink(link_target.c_str(), destination.c_str()) != 0)
            return Error::from_errno("cannot create the link " + in_quotes(link.string()), errno);
    }
    return {};
}

Result<void> check_tree(const fs::path& root, const std::vector<fs::path>& required_executables) {
    std::error_code error;
    // The root is resolved first so that resolved link targets can be compared with it component
    // by component.
    const fs::path top = fs::canonical(root, error);
    if (error) return make_error("cannot read the unpacked folder: " + error.message());
    for (auto it = fs::recursive_directory_iterator(top, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        // symlink_status reports a link as a link, and the iterator does not descend into linked
        // folders by default.
        const fs::file_status status = it->symlink_status(error);
        if (error) break;
        const std::string shown = in_quotes(fs::relative(it->path(), top).string());
        switch (status.type()) {
        case fs::file_type::directory:
        case fs::file_type::regular:
            break;
        case fs::file_type::symlink: {
            // canonical follows the whole chain and fails on a dangling link, so a link passes
            // only when its final target exists inside the folder.
            const fs::path resolved = fs::canonical(it->path(), error);
            if (error) return make_error("the link " + shown + " points nowhere");
            if (!has_prefix(resolved, top))
                return make_error("the link " + shown + " points outside the application folder");
            break;
        }
        default:
            return make_error("the update holds " + shown +
                              ", which is not a file, folder or link");
        }
    }
    // Catches an error that ended the walk, from the iterator itself or from symlink_status.
    if (error) return make_error("cannot read the unpacked folder: " + error.message());
    for (const fs::path& relative : required_executables) {
        const fs::path path = top / relative;
        struct stat info {};
        // lstat, so a link with the executable's name does not count; only a regular file does.
        if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
            return make_error("the update does not contain " + in_quotes(relative.string()));
        if ((info.st_mode & S_IXUSR) == 0)
            return make_error("the update's " + in_quotes(relative.string()) +
                              " is not executable");
    }
    return {};
}

} // namespace platform::updater
