// The path set: text operations on POSIX paths, and the user's and the application's usual
// directories as the XDG base-directory and user-directory conventions name them.

#include "platform/app/command_set_parts.hpp"
#include "platform/app/resources.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace platform {
namespace {

using Json = nlohmann::json;

// Copies the string at args[name]. A missing member and a member of any other JSON type give the
// same error.
Result<std::string> string_member(const Json& args, std::string_view name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_string())
        return Error{"argument \"" + std::string(name) + "\" must be a string"};
    return it->get<std::string>();
}

// Any element that is not a string rejects the whole list. An empty array is accepted and gives an
// empty vector.
Result<std::vector<std::string>> strings_member(const Json& args, std::string_view name) {
    auto it = args.find(name);
    if (it == args.end() || !it->is_array())
        return Error{"argument \"" + std::string(name) + "\" must be a list of strings"};
    std::vector<std::string> out;
    for (const Json& item : *it) {
        if (!item.is_string())
            return Error{"argument \"" + std::string(name) + "\" must be a list of strings"};
        out.push_back(item.get<std::string>());
    }
    return out;
}

// "." and ".." resolved, repeated and trailing separators dropped; "." for nothing.
std::string normalize(std::string_view path) {
    // Only an absolute path may drop a leading "..": "/../x" gives "/x", while "../../a" keeps
    // both parts.
    const bool absolute = path.starts_with('/');
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // The test is <= rather than <, so the text after the last '/' is still read as a part. For
    // "a//b/./../c/" the parts are a, "", b, ".", "..", c and "", which gives "a/c".
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." removes the part before it unless that part is itself an unresolved "..".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    // An empty input, or one whose parts all cancel such as "a/..", gives ".".
    return out.empty() ? "." : out;
}

std::string_view trim_trailing_separators(std::string_view path) {
    // Leaves one character, so "/" and "//" both end up as "/" and are not emptied.
    while (path.size() > 1 && path.ends_with('/'))
        path.remove_suffix(1);
    return path;
}

std::string basename(std::string_view path) {
    path = trim_trailing_separators(path);
    // The root has no last part: "/" and "//" both give "".
    if (path == "/") return "";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string dirname(std::string_view path) {
    path = trim_trailing_separators(path);
    const auto slash = path.rfind('/');
    // A path with no '/' is relative to the current directory: "a" gives ".".
    if (slash == std::string_view::npos) return ".";
    // "/a" keeps the root, and "/a//b" trims to "/a" on the next line.
    if (slash == 0) return "/";
    return std::string(trim_trailing_separators(path.substr(0, slash)));
}

std::string extname(std::string_view path) {
    const std::string base = basename(path);
    const auto dot = base.rfind('.');
    // A leading dot is not an extension: ".bashrc" gives "", "a.tar.gz" gives ".gz" and "a." gives
    // ".".
    if (dot == std::string::npos || dot == 0) return "";
    return base.substr(dot);
}

std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    // Only absolute values are accepted. An unset, empty or relative variable is treated as if it
    // were not set, so callers fall back to their default.
    if (value == nullptr || *value == '\0' || value[0] != '/') return std::nullopt;
    return std::string(value);
}

Result<std::string> home() {
    if (auto value = environment("HOME")) return *value;
    return Error{"the home directory is not known (HOME is not set)"};
}

// Uses the variable when it holds an absolute path, otherwise a folder under HOME. With
// XDG_CACHE_HOME unset and HOME=/home/u, ("XDG_CACHE_HOME", ".cache") gives "/home/u/.cache". With
// neither set, HOME's error is passed on.
Result<std::string> xdg(const char* variable, std::string_view fallback_in_home) {
    if (auto value = environment(variable)) return *value;
    auto base = home();
    if (!base) return base.error();
    return *base + "/" + std::string(fallback_in_home);
}

// A user directory from user-dirs.dirs, e.g. XDG_DOWNLOAD_DIR="$HOME/Downloads".
Result<std::string> user_directory(std::string_view name, std::string_view variable) {
    // The file is read from the configuration directory, so both it and HOME must be known before
    // any line is read.
    auto config = xdg("XDG_CONFIG_HOME", ".config");
    auto base = home();
    if (!config || !base) return Error{"the " + std::string(name) + " directory is not known"};
    std::ifstream file(*config + "/user-dirs.dirs");
    std::string line;
    const std::string prefix = std::string(variable) + "=\"";
    while (std::getline(file, line)) {
        // Only lines of the exact form VARIABLE="value" are read. If the file cannot be opened,
        // getline fails at once and the loop falls through to the error.
        if (!line.starts_with(prefix) || !line.ends_with('"')) continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // Only a leading "$HOME" is expanded: "$HOME/Downloads" with HOME=/home/u gives
        // "/home/u/Downloads".
        if (value.starts_with("$HOME")) value = *base + value.substr(5);
        // The first absolute value that is not the home directory wins. A line such as "$HOME/"
        // normalizes to home and is skipped, so it counts as not set up.
        if (value.starts_with('/') && normalize(value) != normalize(*base)) return value;
    }
    return Error{"the " + std::string(name) + " directory is not set up on this system"};
}

// Maps a directory name to a path. The eight user directories go through user-dirs.dirs, and the
// other names come from environment variables with fallbacks under HOME. An unmatched name is an
// error.
Result<std::string> directory(std::string_view name, const std::string& identifier) {
    struct UserDir {
        std::string_view name;
        std::string_view variable;
    };
    static constexpr UserDir kUserDirs[] = {
        {"audio", "XDG_MUSIC_DIR"},        {"desktop", "XDG_DESKTOP_DIR"},
        {"document", "XDG_DOCUMENTS_DIR"}, {"download", "XDG_DOWNLOAD_DIR"},
        {"picture", "XDG_PICTURES_DIR"},   {"public", "XDG_PUBLICSHARE_DIR"},
        {"template", "XDG_TEMPLATES_DIR"}, {"video", "XDG_VIDEOS_DIR"},
    };
    for (const UserDir& dir : kUserDirs)
        if (dir.name == name) return user_directory(dir.name, dir.variable);

    // Adds a tail to a base path but passes a failed base through unchanged, so a missing HOME
    // reaches the caller as its own error.
    auto append = [](Result<std::string> base, std::string_view tail) -> Result<std::string> {
        if (!base) return base;
        return *base + "/" + std::string(tail);
    };
    if (name == "home") return home();
    if (name == "cache") return xdg("XDG_CACHE_HOME", ".cache");
    if (name == "config") return xdg("XDG_CONFIG_HOME", ".config");
    // "data" and "local_data" are the same directory here, and so are "app_data" and
    // "app_local_data" below.
    if (name == "data" || name == "local_data") return xdg("XDG_DATA_HOME", ".local/share");
    if (name == "executable") return xdg("XDG_BIN_HOME", ".local/bin");
    if (name == "font") return append(xdg("XDG_DATA_HOME", ".local/share"), "fonts");
    if (name == "runtime") {
        if (auto value = environment("XDG_RUNTIME_DIR")) return *value;
        return Error{"the runtime directory is not known (XDG_RUNTIME_DIR is not set)"};
    }
    // Falls back to "/tmp" when TMPDIR is unset or not absolute.
    if (name == "temp") return environment("TMPDIR").value_or("/tmp");
    if (name == "resource") {
        auto folder = resources_folder();
        if (!folder) return folder.error();
        return folder->string();
    }
    if (name == "app_config") return append(xdg("XDG_CONFIG_HOME", ".config"), identifier);
    if (name == "app_data" || name == "app_local_data")
        return append(xdg("XDG_DATA_HOME", ".local/share"), identifier);
    if (name == "app_cache") return append(xdg("XDG_CACHE_HOME", ".cache"), identifier);
    // The identifier becomes a folder, so "app_log" is $XDG_DATA_HOME/<identifier>/logs.
    if (name == "app_log")
        return append(xdg("XDG_DATA_HOME", ".local/share"), identifier + "/logs");
    return Error{"unknown directory \"" + std::string(name) + "\""};
}

using PathFunction = Result<Json> (*)(const Json& args);

struct PathCommand {
    std::string_view name;
    PathFunction run;
};

// Each lambda captures nothing, so it converts to a plain PathFunction and the table can be
// constexpr.
constexpr PathCommand kTextCommands[] = {
    {"normalize",
     [](const Json& args) -> Result<Json> {
         auto path = string_member(args, "path");
         if (!path) return path.error();
         return Json(normalize(*path));
     }},
    {"join",
     [](const Json& args) -> Result<Json> {
         auto paths = strings_member(args, "paths");
         if (!paths) return paths.error();
         std::string joined;
         for (const auto& part : *paths) {
             // Empty parts are skipped. A later absolute part does not restart the path: ["a",
             // "/b"] joins to "a//b", which normalizes to "a/b".
             if (part.empty()) continue;
             if (!joined.empty()) joined += '/';
             joined += part;
         }
         return Json(normalize(joined));
     }},
    {"resolve",
     [](const Json& args) -> Result<Json> {
         auto paths = strings_member(args, "paths");
         if (!paths) return paths.error();
         std::string resolved;
         // Walks from the last part backward and stops at the first absolute one: ["/x", "y",
         // "/z", "w"] gives "/z/w".
         for (auto it = paths->rbegin(); it != paths->rend(); ++it) {
             if (it->empty()) continue;
             resolved = resolved.empty() ? *it : *it + "/" + resolved;
             if (it->starts_with('/')) break;
         }
         // When no part was absolute, the working directory is put in front.
         if (!resolved.starts_with('/')) {
             std::error_code error;
             const auto cwd = std::filesystem::current_path(error);
             if (error) return Error{"the working directory is not known: " + error.message()};
             resolved = cwd.string() + "/" + resolved;
         }
         return Json(normalize(resolved));
     }},
    {"dirname",
     [](const Json& args) -> Result<Json> {
         auto path = string_member(args, "path");
         if (!path) return path.error();
         return Json(dirname(*path));
     }},
    {"extname",
     [](const Json& args) -> Result<Json> {
         auto path = string_member(args, "path");
         if (!path) return path.error();
         return Json(extname(*path));
     }},
    {"basename",
     [](const Json& args) -> Result<Json> {
         auto path = string_member(args, "path");
         if (!path) return path.error();
         std::string base = basename(*path);
         if (auto ext = args.find("ext"); ext != args.end() && ext->is_string()) {
             const auto suffix = ext->get<std::string>();
             // The suffix is cut only when something would be left: base "a.txt" with ext ".txt"
             // gives "a", but ".txt" stays ".txt".
             if (!suffix.empty() && base.size() > suffix.size() && base.ends_with(suffix))
                 base.resize(base.size() - suffix.size());
         }
         return Json(base);
     }},
    {"is_absolute",
     [](const Json& args) -> Result<Json> {
         auto path = string_member(args, "path");
         if (!path) return path.error();
         return Json(path->starts_with('/'));
     }},
};

} // namespace

// Registers each text operation as "plugin:path|<name>". These operations only work on strings, so
// they run on the calling thread.
void register_path_commands(Application& app, CommandRegistry& registry) {
    for (const PathCommand& command : kTextCommands) {
        registry.add("plugin:path|" + std::string(command.name),
                     Command{CommandThread::caller,
                             [run = command.run](const CommandContext&, const Json& args) {
                                 return run(args);
                             }});
    }
    // Reads the user-directories file: off the main thread.
    registry.add("plugin:path|resolve_directory",
                 Command{CommandThread::worker,
                         [identifier = app.manifest().settings.app_identifier](
                             const CommandContext&, const Json& args) -> Result<Json> {
                             auto name = string_member(args, "directory");
                             if (!name) return name.error();
                             auto base = directory(*name, identifier);
                             if (!base) return base.error();
                             auto tail = args.find("path");
                             // A missing or null "path" returns the directory itself, and so does
                             // an empty string two checks below.
                             if (tail == args.end() || tail->is_null()) return Json(*base);
                             if (!tail->is_string())
                                 return Error{"argument \"path\" must be a string"};
                             const std::string relative = tail->get<std::string>();
                             if (relative.empty()) return Json(*base);
                             if (relative.starts_with('/'))
                                 return Error{"argument \"path\" must be relative"};
                             // The relative part is appended and normalized: base "/home/u/.cache"
                             // with "a/./b" gives "/home/u/.cache/a/b".
                             return Json(normalize(*base + "/" + relative));
                         }});
}

} // namespace platform
