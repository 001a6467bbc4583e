#pragma once

#include "platform/base/semver.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform {

// Per-plugin settings by plugin name. Nothing relies on the iteration order.
using PluginSettings = std::unordered_map<std::string, nlohmann::json>;

// Extra files a package ships: destination inside the package -> source path.
using PackageFiles = std::unordered_map<std::string, std::string>;

// A window the framework would open by itself at start.
struct StartupWindow {
    std::string label;
    std::string url;
    std::string title;
    double width = 800;
    double height = 600;
    bool resizable = true;
    bool decorations = true;
    bool center = false;

    friend bool operator==(const StartupWindow&, const StartupWindow&) = default;
};

struct SecuritySection {
    std::optional<std::string> content_security_policy;
    std::optional<std::string> dev_content_security_policy;
    // Folder of an isolation page placed between pages and the command bridge.
    std::optional<std::filesystem::path> isolation_folder;
    std::vector<std::pair<std::string, std::string>> extra_response_headers;
    // Capabilities named in the settings; the resolved ones live in the access table.
    std::vector<std::string> capabilities;
    bool freeze_prototype = false;
    bool disable_csp_modification = false;

    friend bool operator==(const SecuritySection&, const SecuritySection&) = default;
};

struct TrayIconSection {
    std::filesystem::path icon_path;
    std::optional<std::string> tooltip;
    bool icon_as_template = false;

    friend bool operator==(const TrayIconSection&, const TrayIconSection&) = default;
};

struct ApplicationSection {
    std::vector<StartupWindow> startup_windows;
    SecuritySection security;
    std::optional<TrayIconSection> tray_icon;
    // Exposes the framework's script interface to every page as a global object.
    bool with_global_script_interface = false;
    bool macos_private_api = false;
    bool enable_gtk_app_id = false;

    friend bool operator==(const ApplicationSection&, const ApplicationSection&) = default;
};

struct BuildSection {
    std::optional<std::string> runner;
    std::optional<std::string> dev_url;
    // A folder (not a URL) whose files become the embedded assets, keyed by relative path.
    std::filesystem::path frontend_location;
    std::optional<std::string> before_dev_command;
    std::optional<std::string> before_build_command;
    std::optional<std::string> before_bundle_command;
    std::vector<std::string> features;
    bool remove_unused_commands = false;

    friend bool operator==(const BuildSection&, const BuildSection&) = default;
};

enum class WebviewInstallKind : std::uint8_t {
    download_bootstrapper,
    embed_bootstrapper,
    offline_installer,
    fixed_runtime,
    skip,
};

struct WebviewInstallMode {
    WebviewInstallKind kind = WebviewInstallKind::download_bootstrapper;
    // For the bootstrapper and installer kinds: run without user interface.
    bool silent = true;
    // For the fixed-runtime kind only: the runtime folder shipped with the application.
    std::optional<std::filesystem::path> fixed_runtime_path;

    friend bool operator==(const WebviewInstallMode&, const WebviewInstallMode&) = default;
};

struct WindowsPackaging {
    std::optional<std::string> digest_algorithm;
    std::optional<std::string> certificate_thumbprint;
    std::optional<std::string> timestamp_url;
    std::optional<std::string> sign_command;
    bool timestamp_protocol = false;
    WebviewInstallMode webview_install_mode;
    bool allow_downgrades = true;
    // Installer-specific settings (MSI and NSIS templates, languages, ...), as the packaging
    // tool takes them.
    std::optional<nlohmann::json> msi;
    std::optional<nlohmann::json> nsis;

    friend bool operator==(const WindowsPackaging&, const WindowsPackaging&) = default;
};

struct Position {
    std::uint32_t x = 0;
    std::uint32_t y = 0;

    friend bool operator==(const Position&, const Position&) = default;
};

struct Size {
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct DmgPackaging {
    std::optional<std::filesystem::path> background;
    Size window_size;
    std::optional<Position> window_position;
    Position app_position;
    Position application_folder_position;

    friend bool operator==(const DmgPackaging&, const DmgPackaging&) = default;
};

struct MacOsPackaging {
    std::vector<std::string> frameworks;
    PackageFiles files;
    std::optional<std::string> minimum_system_version;
    std::optional<std::string> signing_identity;
    std::optional<std::string> provider_short_name;
    std::optional<std::filesystem::path> entitlements;
    bool hardened_runtime = false;
    DmgPackaging dmg;

    friend bool operator==(const MacOsPackaging&, const MacOsPackaging&) = default;
};

struct IosPackaging {
    std::optional<std::string> development_team;
    std::string minimum_system_version;
    std::vector<std::string> frameworks;

    friend bool operator==(const IosPackaging&, const IosPackaging&) = default;
};

struct DebPackaging {
    std::vector<std::string> depends;
    std::optional<std::string> section;
    std::optional<std::string> priority;
    std::optional<std::filesystem::path> desktop_template;
    PackageFiles files;

    friend bool operator==(const DebPackaging&, const DebPackaging&) = default;
};

struct RpmPackaging {
    std::vector<std::string> depends;
    std::string release;
    std::uint32_t epoch = 0;
    std::optional<std::filesystem::path> desktop_template;
    PackageFiles files;

    friend bool operator==(const RpmPackaging&, const RpmPackaging&) = default;
};

struct AppImagePackaging {
    bool bundle_media_framework = false;
    PackageFiles files;

    friend bool operator==(const AppImagePackaging&, const AppImagePackaging&) = default;
};

struct AndroidPackaging {
    std::uint32_t min_sdk_version = 0;
    std::optional<std::uint32_t> version_code;

    friend bool operator==(const AndroidPackaging&, const AndroidPackaging&) = default;
};

struct PackagingSection {
    // The packaging tool's own switches. Only `active` (packaging on) is on: the other two only
    // change what an active packaging run produces, so either of them alone would do nothing.
    bool active = true;
    bool create_updater_artifacts = false;
    bool use_local_tools_dir = false;

    std::vector<std::string> targets;
    std::optional<std::string> publisher;
    std::optional<std::string> homepage;
    std::vector<std::filesystem::path> icons;
    std::vector<std::filesystem::path> resources;
    std::optional<std::string> copyright;
    std::optional<std::string> license;
    std::optional<std::string> category;
    std::optional<std::string> short_description;
    std::optional<std::string> long_description;
    std::vector<std::filesystem::path> external_binaries;

    WindowsPackaging windows;
    MacOsPackaging macos;
    IosPackaging ios;
    DebPackaging deb;
    RpmPackaging rpm;
    AppImagePackaging appimage;
    AndroidPackaging android;

    friend bool operator==(const PackagingSection&, const PackagingSection&) = default;
};

struct ApplicationSettings {
    std::optional<std::string> product_name;
    std::optional<std::string> version_text;
    // Reverse-domain form.
    std::string app_identifier;
    std::optional<std::string> main_binary_name;
    // Address of the JSON schema that authoring tools put into a settings file.
    std::optional<std::string> schema;
    ApplicationSection application;
    BuildSection build;
    PackagingSection packaging;
    PluginSettings plugins;

    friend bool operator==(const ApplicationSettings&, const ApplicationSettings&) = default;
};

// The package's run-time identity. The borrowed texts point into the program's read-only data.
struct PackageIdentity {
    std::string name;
    SemVer version;
    std::string_view authors;
    std::string_view description;
    std::string_view package_name;

    friend bool operator==(const PackageIdentity&, const PackageIdentity&) = default;
};

} // namespace platform
