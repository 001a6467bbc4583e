/*
 * Runs the application through one shared AppCore that joins the toolkit backend, the page bridge
 * and the user's hooks. Builder::build creates that core, its backend and bridge, initialises the
 * framework command sets and then the plugins, and returns an Application. Application::run drives
 * the backend loop and ends the process with the recorded status. Window, ApplicationHandle and
 * Application are thin handles that share the core; toolkit work runs on the main thread, either
 * directly or by posting. The backend reports events back through AppCore's BackendSink overrides,
 * and a mutex-guarded set of open labels lets any thread look windows up.
 */
#include "platform/app/app.hpp"

#include "platform/app/backend.hpp"
#include "platform/app/command_set_parts.hpp"
#include "platform/app/command_sets.hpp"
#include "platform/app/resource_table.hpp"
#include "platform/base/os.hpp"
#include "platform/base/thread.hpp"

#include <array>
#include <atomic>
#include <cassert>
#include <future>
#include <mutex>
#include <set>

namespace platform {
namespace {

// Z85 (ZeroMQ's base-85) of 16 random bytes: 20 printable characters.
std::string make_bridge_key() {
    static constexpr char kZ85[] =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::array<unsigned char, 16> bytes{};
    fill_random(bytes);
    std::string key;
    // Each four-byte group is read big-endian as one 32-bit value and written as five base-85
    // digits, most significant first, filling the chunk from its end. Since 85^5 exceeds 2^32,
    // five digits always suffice, and 16 bytes give four groups, or 20 characters.
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) |
                              (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char chunk[5];
        for (int j = 4; j >= 0; --j) {
            chunk[j] = kZ85[value % 85];
            value /= 85;
        }
        key.append(chunk, 5);
    }
    return key;
}

} // namespace

// Owned through a shared pointer by every handle, so shared_from_this works and posted work can
// keep it alive. The backend receives a raw pointer to it as its sink.
struct AppCore final : BackendSink, std::enable_shared_from_this<AppCore> {
    AppManifest manifest;
    StateRegistry state;
    std::vector<std::unique_ptr<Plugin>> plugins;
    SetupHook setup;
    std::vector<WindowEventHook> window_hooks;
    std::vector<PageLoadHook> page_load_hooks;
    std::string bridge_key;
    CommandRegistry commands;
    std::unique_ptr<Bridge> bridge;
    std::unique_ptr<Backend> backend;

    // Labels of the open windows; read from any thread, changed on the main thread.
    mutable std::mutex windows_lock;
    // The transparent comparator lets find take a string_view without building a string, and the
    // set keeps labels sorted and unique.
    std::set<std::string, std::less<>> windows;

    // Guards exit_status; the first status recorded wins and any later one is ignored.
    std::mutex exit_lock;
    std::optional<int> exit_status;
    // Lets other threads tell whether a posted window creation will ever be run.
    std::atomic<bool> loop_running{false};

    Window window(std::string label) { return Window(shared_from_this(), std::move(label)); }

    // Ends the loop with `status` unless it is ending already. Main thread only.
    void end_loop(int status) {
        {
            std::lock_guard guard(exit_lock);
            // If request_exit(3) is followed by the last window closing, the status stays 3 and
            // quit_loop is not asked twice.
            if (exit_status) return;
            exit_status = status;
        }
        backend->quit_loop();
    }

    Result<void> create_window_here(const WindowRequest& request) {
        if (request.label.empty()) return Error{"a window needs a label"};
        {
            // Known before the toolkit reports its first events, so hooks can look it up.
            std::lock_guard guard(windows_lock);
            // Reserving the label before the backend call rejects a duplicate and makes get_window
            // find the window while creation is still reporting.
            if (!windows.insert(request.label).second)
                return Error{"a window with the label \"" + request.label + "\" already exists"};
        }
        WindowRequest effective = request;
        if (!effective.icon && manifest.default_window_icon)
            effective.icon = manifest.default_window_icon;
        auto created = backend->create_window(effective);
        // A failed creation releases the reserved label so that it can be used again.
        if (!created) {
            std::lock_guard guard(windows_lock);
            windows.erase(request.label);
        }
        return created;
    }

    // Returns true only when the event is a close request that a hook prevented.
    bool window_event(const std::string& label, const WindowEvent& event) override {
        // The label is removed before the hooks run, so during a Destroyed event get_window no
        // longer finds the window, though the hook's Window still carries its label.
        if (event.is_destroyed()) {
            {
                std::lock_guard guard(windows_lock);
                windows.erase(label);
            }
            // A window opened later under the same label must not get this one's events, its
            // pages' resources, nor the menus shown in it.
            forget_listeners(ApplicationHandle(shared_from_this()), label);
            resource_table(state)->forget(label, std::nullopt);
            forget_menus(ApplicationHandle(shared_from_this()), label);
        }
        Window target = window(label);
        for (const auto& hook : window_hooks)
            hook(target, event);

        bool prevented = false;
        // The flag is held in a shared pointer, so a prevent_close call on any copy of the event
        // that a hook received is seen here.
        if (const auto* close = std::get_if<WindowEvent::CloseRequested>(&event.kind))
            prevented = *close->m_prevented;
        if (event.is_destroyed()) {
            bool none_left = false;
            {
                std::lock_guard guard(windows_lock);
                none_left = windows.empty();
            }
            // Closing the last open window ends the loop with status 0, unless a status was
            // recorded already.
            if (none_left) end_loop(0);
        }
        return prevented;
    }

    void page_loaded(const std::string& label, const std::string& url) override {
        Window target = window(label);
        for (const auto& hook : page_load_hooks)
            hook(target, url);
    }

    void frame_gone(const std::string& label, std::string_view key,
                    std::uint64_t frame_id) override {
        // Notices whose key the bridge does not accept are ignored, so nothing is forgotten for
        // them.
        if (!bridge->signed_with_key(key)) return;
        forget_listeners(ApplicationHandle(shared_from_this()), label, frame_id);
        resource_table(state)->forget(label, frame_id);
    }

    MenuActivationHook menu_hook;

    void menu_activated(const std::string& label, std::uint64_t token) override {
        if (!menu_hook) return;
        // Later: the toolkit is still inside the item's activation, which a predefined item
        // (close window) must not pull the menu from under.
        backend->post([self = shared_from_this(), label, token] {
            self->menu_hook(ApplicationHandle(self), label, token);
        });
    }

    bool invoke(BridgeCall call, Responder respond) override {
        return bridge->invoke(ApplicationHandle(shared_from_this()), std::move(call),
                              std::move(respond));
    }
};

// --- Window ---

ApplicationHandle Window::app() const {
    return ApplicationHandle(m_core);
}

void Window::close() const {
    // The core and label are copied into the work so that it stays valid when posted and this
    // Window is gone.
    auto core = m_core;
    auto label = m_label;
    auto work = [core, label] { core->backend->close_window(label); };
    if (core->backend->is_main_thread())
        work();
    else
        core->backend->post(std::move(work));
}

// --- ApplicationHandle ---

std::optional<Window> ApplicationHandle::get_window(std::string_view label) const {
    std::lock_guard guard(m_core->windows_lock);
    if (auto it = m_core->windows.find(label); it != m_core->windows.end())
        return m_core->window(*it);
    return std::nullopt;
}

Result<Window> ApplicationHandle::create_window(WindowRequest request) const {
    auto core = m_core;
    if (core->backend->is_main_thread()) {
        if (auto created = core->create_window_here(request); !created) return created.error();
        return core->window(request.label);
    }
    // Without a running loop the posted work would never run, and the wait below would not end.
    if (!core->loop_running.load()) return Error{"the event loop is not running"};
    auto promise = std::make_shared<std::promise<Result<void>>>();
    auto done = promise->get_future();
    core->backend->post(
        [core, request, promise] { promise->set_value(core->create_window_here(request)); });
    // Blocks the calling thread until the main thread has tried the creation and set the result.
    auto created = done.get();
    if (!created) return created.error();
    return core->window(std::move(request.label));
}

void ApplicationHandle::request_exit(int status) const {
    auto core = m_core;
    // Always posted, even from the main thread, so the exit takes effect in the loop and
    // end_loop's first-status rule applies.
    core->backend->post([core, status] { core->end_loop(status); });
}

StateRegistry& ApplicationHandle::state() const {
    return m_core->state;
}

void ApplicationHandle::dispatch(std::function<void()> work) const {
    m_core->backend->post(std::move(work));
}

bool ApplicationHandle::is_main_thread() const {
    return m_core->backend->is_main_thread();
}

std::vector<std::string> ApplicationHandle::window_labels() const {
    std::lock_guard guard(m_core->windows_lock);
    return {m_core->windows.begin(), m_core->windows.end()};
}

Result<nlohmann::json> ApplicationHandle::window_query(const std::string& label,
                                                       std::string_view query,
                                                       const nlohmann::json& args) const {
    // These checks apply only in builds where assert is active; elsewhere the call proceeds on
    // whatever thread it is made from.
    assert(is_main_thread());
    return m_core->backend->window_query(label, query, args);
}

Result<void> ApplicationHandle::toggle_maximize(const std::string& label) const {
    assert(is_main_thread());
    return m_core->backend->toggle_maximize(label);
}

Result<void> ApplicationHandle::toggle_devtools(const std::string& label) const {
    assert(is_main_thread());
    return m_core->backend->toggle_devtools(label);
}

void ApplicationHandle::open_file_dialog(const std::string& label, const FileOpenRequest& request,
                                         FileDialogDone done) const {
    assert(is_main_thread());
    m_core->backend->open_file_dialog(label, request, std::move(done));
}

void ApplicationHandle::show_message(const std::string& label, const MessageRequest& request,
                                     MessageDone done) const {
    assert(is_main_thread());
    m_core->backend->show_message(label, request, std::move(done));
}

Result<void> ApplicationHandle::set_menu_bar(const std::string& label,
                                             const std::vector<MenuView>* bar) const {
    assert(is_main_thread());
    return m_core->backend->set_menu_bar(label, bar);
}

Result<void> ApplicationHandle::popup_menu(const std::string& label,
                                           const std::vector<MenuView>& items,
                                           std::optional<MenuPosition> at) const {
    assert(is_main_thread());
    return m_core->backend->popup_menu(label, items, at);
}

Result<void> ApplicationHandle::edit_command(const std::string& label, EditCommand command) const {
    assert(is_main_thread());
    return m_core->backend->edit_command(label, command);
}

void ApplicationHandle::deliver(const std::string& label, std::uint64_t frame_id,
                                std::uint32_t handler, const nlohmann::json& payload) const {
    assert(is_main_thread());
    // The payload is serialised compactly, and the replace handler turns invalid UTF-8 into
    // replacement characters rather than throwing.
    m_core->backend->deliver(
        label, frame_id, handler,
        payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void ApplicationHandle::emit(std::string event, nlohmann::json payload) const {
    auto core = m_core;
    auto work = [core, event = std::move(event), payload = std::move(payload)] {
        emit_to_pages(ApplicationHandle(core), EventTarget{}, event, payload);
    };
    // On the main thread the event goes out at once; elsewhere it runs later, in posting order.
    if (is_main_thread())
        work();
    else
        dispatch(std::move(work));
}

// --- Application ---

Application::~Application() = default;

StateRegistry& Application::state() const {
    return m_core->state;
}

std::vector<std::string> Application::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : m_core->plugins)
        names.emplace_back(plugin->name());
    return names;
}

const AppManifest& Application::manifest() const {
    return m_core->manifest;
}

const std::string& Application::bridge_key() const {
    return m_core->bridge_key;
}

CommandRegistry& Application::commands() const {
    return m_core->commands;
}

void Application::on_menu_activated(MenuActivationHook hook) {
    m_core->menu_hook = std::move(hook);
}

void Application::run() {
    auto core = m_core;
    // Assets are prepared before the loop starts, so the pages of windows created in setup can be
    // served.
    if (core->manifest.assets) core->manifest.assets->prepare_assets(*this);
    // The setup hook is posted so that it runs on the main thread once the loop is running; this
    // must stay alive for the loop's duration.
    core->backend->post([this, core] {
        if (!core->setup) return;
        // A failing setup hook has reported its failure where it happened.
        if (auto ready = core->setup(*this); !ready) core->end_loop(101);
    });
    // Set before the loop starts, so that create_window from other threads can post while setup
    // runs.
    core->loop_running = true;
    core->backend->run_loop();
    core->loop_running = false;
    int status = 0;
    {
        std::lock_guard guard(core->exit_lock);
        // A loop that ended without a recorded status exits with 0.
        status = core->exit_status.value_or(0);
    }
    exit_now(status);
}

// --- Builder ---

Builder::Builder() : m_bridge_key(make_bridge_key()) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
    m_plugins.push_back(std::move(plugin));
    return *this;
}

std::vector<std::string> Builder::plugin_names() const {
    std::vector<std::string> names;
    for (const auto& plugin : m_plugins)
        names.emplace_back(plugin->name());
    return names;
}

Builder& Builder::setup(SetupHook hook) {
    m_setup = std::move(hook);
    return *this;
}

Builder& Builder::on_window_event(WindowEventHook hook) {
    m_window_hooks.push_back(std::move(hook));
    return *this;
}

Builder& Builder::on_page_load(PageLoadHook hook) {
    m_page_load_hooks.push_back(std::move(hook));
    return *this;
}

Result<Application> Builder::build(AppManifest manifest, BackendFactory make_backend) && {
    // The check runs before anything is created, so a build from another thread has no side
    // effects.
    if (!on_process_main_thread())
        return Error{
            "EventLoopError { reason: \"the event loop must be created on the main thread\" }"};

    auto core = std::make_shared<AppCore>();
    core->manifest = std::move(manifest);
    core->setup = std::move(m_setup);
    core->window_hooks = std::move(m_window_hooks);
    core->page_load_hooks = std::move(m_page_load_hooks);
    core->bridge_key = std::move(m_bridge_key);
    // The raw sink pointer stays valid because the core owns the backend it is given to.
    core->backend = make_backend(BackendConfig{
        .sink = core.get(),
        .assets = core->manifest.assets.get(),
        .default_icon = core->manifest.default_window_icon,
        .bridge_key = core->bridge_key,
    });
    core->bridge =
        std::make_unique<Bridge>(core->bridge_key, core->manifest.access_table, core->commands);
    // On failure the core and the backend are released with the returned error, and no plugin has
    // been initialised.
    if (auto ready = core->backend->init(); !ready)
        return Error{"EventLoopError { reason: \"" + ready.error().message + "\" }"};

    // The Application is made before initialisation because plugins and command sets register
    // commands and hooks through it.
    Application app(core);
    core->plugins = std::move(m_plugins);
    // Counted before the framework sets are appended, so that the loop below initialises only the
    // builder's plugins, which sit first in the vector.
    const std::size_t own_plugins = core->plugins.size();
    // The framework's sets are initialised as they are added, before the plugins.
    for (std::string_view set : kFrameworkCommandSets) {
        auto command_set = make_framework_command_set(set);
        // A framework set is initialised with nullptr, which converts to a JSON null, the same
        // value a plugin receives when the manifest has no settings entry for it.
        if (auto ok = command_set->initialize(app, nullptr); !ok)
            return Error{"PluginInitialization(\"" + std::string(set) + "\", " +
                         ok.error().message + ")"};
        core->plugins.push_back(std::move(command_set));
    }
    for (std::size_t i = 0; i < own_plugins; ++i) {
        Plugin& plugin = *core->plugins[i];
        const auto& all = core->manifest.settings.plugins;
        auto entry = all.find(std::string(plugin.name()));
        const nlohmann::json settings = entry == all.end() ? nlohmann::json() : entry->second;
        if (auto ok = plugin.initialize(app, settings); !ok)
            return Error{"PluginInitialization(\"" + std::string(plugin.name()) + "\", " +
                         ok.error().message + ")"};
    }
    // Page scripts are added in vector order, the builder's plugins first and then the framework
    // sets.
    for (const auto& plugin : core->plugins) {
        if (auto script = plugin->page_script())
            core->backend->add_page_script(std::string(*script));
    }
    return app;
}

// --- shared helpers of the asset scheme ---

std::string asset_url(std::string_view asset_path) {
    std::string url(kAssetScheme);
    url += "://localhost/";
    // Every leading slash is dropped, so "/app.js" and "//app.js" both give the scheme followed by
    // ://localhost/app.js.
    while (!asset_path.empty() && asset_path.front() == '/')
        asset_path.remove_prefix(1);
    url += asset_path;
    return url;
}

std::string_view asset_content_type(std::string_view key) {
    struct Type {
        std::string_view extension;
        std::string_view content_type;
    };
    static constexpr Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".wasm", "application/wasm"},
        {".txt", "text/plain; charset=utf-8"},
    };
    // The extension match is case-sensitive and the first match wins; "index.HTML" and
    // "archive.tar.gz" both fall through to octet-stream.
    for (const auto& type : kTypes) {
        if (key.ends_with(type.extension)) return type.content_type;
    }
    return "application/octet-stream";
}

} // namespace platform
