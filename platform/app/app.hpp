#pragma once

#include "platform/app/bridge.hpp"
#include "platform/app/manifest.hpp"
#include "platform/app/plugin.hpp"
#include "platform/app/state_registry.hpp"
#include "platform/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class Application;
class ApplicationHandle;
class Backend;
struct AppCore;
struct BackendConfig;

using BackendFactory = std::unique_ptr<Backend> (*)(BackendConfig);
// The backend of the platform the executable is built for, provided by the backend library
// it links (platform/gtk on Linux). Named at the caller of Builder::build so that a static
// link pulls the backend in after the application layer that uses it.
[[nodiscard]] std::unique_ptr<Backend> make_default_backend(BackendConfig config);

// Where a window's page comes from: an asset of the application ("index.html"), served from
// the manifest's asset provider, or an external URL loaded as given.
struct PageLocation {
    enum class Kind { Asset, External };
    Kind kind = Kind::Asset;
    std::string value;

    [[nodiscard]] static PageLocation asset(std::string path) {
        return {Kind::Asset, std::move(path)};
    }
    [[nodiscard]] static PageLocation external(std::string url) {
        return {Kind::External, std::move(url)};
    }
};

// What a window is opened with. Sizes are logical pixels of the page area.
struct WindowRequest {
    std::string label;
    PageLocation page;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<double> min_width;
    std::optional<double> min_height;
    bool resizable = true;
    bool decorations = true;
    bool centered = false;
    bool visible = true;
    bool focused = true;
    // When on, files dropped on the window reach the window-event hooks as DragDrop events
    // and not the page; when off, the page receives drops itself.
    bool native_drag_drop = true;
    // Windows without an icon of their own get the manifest's default window icon.
    std::optional<DefaultWindowIcon> icon;
};

struct WindowEvent {
    struct CloseRequested {
        // A hook may refuse the close; the window then stays.
        void prevent_close() const { *m_prevented = true; }
        std::shared_ptr<bool> m_prevented = std::make_shared<bool>(false);
    };
    struct Destroyed {};
    struct Resized {
        std::uint32_t width;
        std::uint32_t height;
    };
    struct Moved {
        std::int32_t x;
        std::int32_t y;
    };
    struct Focused {
        bool focused;
    };
    struct DragDrop {
        std::vector<std::string> uris;
    };

    std::variant<CloseRequested, Destroyed, Resized, Moved, Focused, DragDrop> kind;

    [[nodiscard]] bool is_destroyed() const { return std::holds_alternative<Destroyed>(kind); }
};

// What the file-open dialog shows, checked by the dialog plugin before a backend sees it.
struct FileDialogFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot; "*" for any
};
enum class FileDialogPick { files, directories, save };
enum class FileDialogCount { one, several };
struct FileOpenRequest {
    std::string title;
    // A folder to start in, or a file to start at (selected in its folder).
    std::optional<std::filesystem::path> default_path;
    FileDialogPick pick = FileDialogPick::files;
    FileDialogCount count = FileDialogCount::one;
    bool can_create_directories = false;
    std::vector<FileDialogFilter> filters;
};
// A message box: its text, and the answers it offers.
struct MessageRequest {
    enum class Level { info, warning, error };
    enum class Buttons { ok, ok_cancel, yes_no };
    std::string title;
    std::string message;
    Level level = Level::info;
    Buttons buttons = Buttons::ok;
};
// True when the user answered OK or Yes.
using MessageDone = std::function<void(Result<bool>)>;

// The chosen paths, or nothing when the user cancelled.
using FileDialogDone =
    std::function<void(Result<std::optional<std::vector<std::filesystem::path>>>)>;

// A menu as a backend shows it: a snapshot of a page's menu, rebuilt when the menu changes.
struct Image;
struct MenuView {
    enum class Kind { item, check, submenu, separator };
    Kind kind = Kind::item;
    std::uint64_t token = 0; // reported back when the item is activated
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator;           // "Ctrl+Shift+S"; empty for none
    std::shared_ptr<const Image> icon; // shown beside the text; none when null
    std::vector<MenuView> children;
};
struct MenuPosition {
    double x = 0; // logical pixels inside the window's page area
    double y = 0;
};
// What the predefined edit items ask of a window's page.
enum class EditCommand { copy, cut, paste, select_all, undo, redo };
class ApplicationHandle;
// Called on the main thread, later, when an item shown by the backend was activated.
using MenuActivationHook = std::function<void(const ApplicationHandle& app,
                                              const std::string& label, std::uint64_t token)>;

// A handle to one window: cheap to copy, usable from any thread. Operations on a window that
// is gone do nothing.
class Window {
public:
    [[nodiscard]] const std::string& label() const { return m_label; }
    [[nodiscard]] ApplicationHandle app() const;
    // Asks the window to close as if its user had: the close request goes to the hooks first.
    void close() const;

private:
    friend struct AppCore;
    Window(std::shared_ptr<AppCore> core, std::string label)
        : m_core(std::move(core)), m_label(std::move(label)) {}
    std::shared_ptr<AppCore> m_core;
    std::string m_label;
};

// A clonable handle to the running application, usable from any thread.
class ApplicationHandle {
public:
    [[nodiscard]] std::optional<Window> get_window(std::string_view label) const;
    // Creates a window on the main thread; from another thread it waits for the main thread.
    [[nodiscard]] Result<Window> create_window(WindowRequest request) const;
    // Asks the event loop to end the application with `status`; returns at once.
    void request_exit(int status) const;
    [[nodiscard]] StateRegistry& state() const;
    // Runs `work` on the main thread, later.
    void dispatch(std::function<void()> work) const;
    [[nodiscard]] bool is_main_thread() const;
    // Labels of the open windows.
    [[nodiscard]] std::vector<std::string> window_labels() const;
    // Main thread only: a window's state, or an action of the window set, through the backend.
    [[nodiscard]] Result<nlohmann::json> window_query(const std::string& label,
                                                      std::string_view query,
                                                      const nlohmann::json& args = {}) const;
    [[nodiscard]] Result<void> toggle_maximize(const std::string& label) const;
    [[nodiscard]] Result<void> toggle_devtools(const std::string& label) const;
    // Main thread only: shows the file-open dialog modal to the window and returns at once;
    // `done` runs on the main thread when the user has answered.
    void open_file_dialog(const std::string& label, const FileOpenRequest& request,
                          FileDialogDone done) const;
    // Main thread only: a message box modal to the window; `done` runs when it is answered.
    void show_message(const std::string& label, const MessageRequest& request,
                      MessageDone done) const;
    // Main thread only: the menu bar above a window's page (nullptr removes it), a popup menu
    // in a window at a position (or at the pointer), and an edit command on its page.
    [[nodiscard]] Result<void> set_menu_bar(const std::string& label,
                                            const std::vector<MenuView>* bar) const;
    [[nodiscard]] Result<void> popup_menu(const std::string& label,
                                          const std::vector<MenuView>& items,
                                          std::optional<MenuPosition> at) const;
    [[nodiscard]] Result<void> edit_command(const std::string& label, EditCommand command) const;
    // Main thread only: hands an event to a page's listener (callback `handler` of a frame).
    void deliver(const std::string& label, std::uint64_t frame_id, std::uint32_t handler,
                 const nlohmann::json& payload) const;
    // Sends `event` to the pages' listeners in every window; from any thread.
    void emit(std::string event, nlohmann::json payload) const;
    // An absolute path inside the application's resources folder (the executable's folder).
    [[nodiscard]] Result<std::filesystem::path>
    resolve_resource_path(const std::filesystem::path& relative) const;

private:
    friend class Application;
    friend class Window;
    friend struct AppCore;
    explicit ApplicationHandle(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<AppCore> m_core;
};

using SetupHook = std::function<Result<void>(Application&)>;
using WindowEventHook = std::function<void(const Window&, const WindowEvent&)>;
using PageLoadHook = std::function<void(const Window&, const std::string& url)>;

// The application as it is being built and run.
class Application {
public:
    [[nodiscard]] ApplicationHandle handle() const { return ApplicationHandle(m_core); }
    [[nodiscard]] StateRegistry& state() const;
    // Plugin and command-set names in the order they were added.
    [[nodiscard]] std::vector<std::string> plugin_names() const;
    [[nodiscard]] const AppManifest& manifest() const;
    [[nodiscard]] const std::string& bridge_key() const;
    // The page commands; plugins and command sets add theirs while they are initialised.
    [[nodiscard]] CommandRegistry& commands() const;
    // Where activations of shown menu items go (the menu set installs it).
    void on_menu_activated(MenuActivationHook hook);

    // Runs the event loop on the main thread until the application ends, then ends the process
    // with the loop's exit status.
    [[noreturn]] void run();

    Application(Application&&) noexcept = default;
    Application& operator=(Application&&) noexcept = default;
    ~Application();

private:
    friend class Builder;
    friend struct AppCore;
    explicit Application(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}
    std::shared_ptr<AppCore> m_core;
};

class Builder {
public:
    // The defaults: no plugins, a setup hook that does nothing, no window-event hooks, and a
    // fresh random key for the page bridge.
    Builder();

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHook hook);
    Builder& on_page_load(PageLoadHook hook);

    [[nodiscard]] std::size_t window_event_hook_count() const { return m_window_hooks.size(); }
    [[nodiscard]] std::vector<std::string> plugin_names() const;
    [[nodiscard]] const std::string& bridge_key() const { return m_bridge_key; }

    // Creates the event loop on the calling thread (it must be the process's main thread),
    // adds the framework's own command sets and initialises every plugin in list order. The
    // error's message is a debug description.
    [[nodiscard]] Result<Application> build(AppManifest manifest,
                                            BackendFactory make_backend = &make_default_backend) &&;

private:
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    SetupHook m_setup;
    std::vector<WindowEventHook> m_window_hooks;
    std::vector<PageLoadHook> m_page_load_hooks;
    std::string m_bridge_key;
};

// The framework's own command sets, in the order they are added after the plugins.
inline constexpr std::string_view kFrameworkCommandSets[] = {
    "path", "event", "window", "webview", "app", "resources", "image", "menu", "channel"};

} // namespace platform
