#pragma once

// The seam between the portable application core and a toolkit backend. The core keeps the
// bookkeeping and the rules; a backend only translates them into toolkit calls.

#include "platform/app/app.hpp"

#include <functional>
#include <memory>
#include <string>

namespace platform {

// What a backend reports back to the core, always on the main thread.
class BackendSink {
public:
    virtual ~BackendSink() = default;
    // Returns true when a hook prevented a CloseRequested event.
    virtual bool window_event(const std::string& label, const WindowEvent& event) = 0;
    virtual void page_loaded(const std::string& label, const std::string& url) = 0;
    // A page's invocation; false when the call is dropped (not signed with the bridge key).
    virtual bool invoke(BridgeCall call, Responder respond) = 0;
    // A window object of the window's page is gone (its frame navigated or was removed): what
    // it registered goes too. Signed like an invocation; dropped otherwise.
    virtual void frame_gone(const std::string& label, std::string_view bridge_key,
                            std::uint64_t frame_id) = 0;
    // An item of a shown menu was activated.
    virtual void menu_activated(const std::string& label, std::uint64_t token) = 0;
};

class Backend {
public:
    virtual ~Backend() = default;

    // Called once on the main thread; fails when the toolkit cannot start (no display).
    [[nodiscard]] virtual Result<void> init() = 0;
    [[nodiscard]] virtual bool is_main_thread() const = 0;
    // Thread-safe: runs `work` on the main thread from the event loop, later.
    virtual void post(std::function<void()> work) = 0;

    // Main thread only.
    [[nodiscard]] virtual Result<void> create_window(const WindowRequest& request) = 0;
    virtual void close_window(const std::string& label) = 0;
    // A query of a window's state by its command name ("title", "inner_size", ...): JSON, or an
    // error when the window is gone or the query means nothing on this platform.
    [[nodiscard]] virtual Result<nlohmann::json>
    window_query(const std::string& label, std::string_view query, const nlohmann::json& args) = 0;
    [[nodiscard]] virtual Result<void> toggle_maximize(const std::string& label) = 0;
    [[nodiscard]] virtual Result<void> toggle_devtools(const std::string& label) = 0;
    // The file-open dialog, modal to the window; answers through `done` later, never blocking.
    virtual void open_file_dialog(const std::string& label, const FileOpenRequest& request,
                                  FileDialogDone done) = 0;
    virtual void show_message(const std::string& label, const MessageRequest& request,
                              MessageDone done) = 0;
    [[nodiscard]] virtual Result<void> set_menu_bar(const std::string& label,
                                                    const std::vector<MenuView>* bar) = 0;
    [[nodiscard]] virtual Result<void> popup_menu(const std::string& label,
                                                  const std::vector<MenuView>& items,
                                                  std::optional<MenuPosition> at) = 0;
    [[nodiscard]] virtual Result<void> edit_command(const std::string& label,
                                                    EditCommand command) = 0;
    // A script run at the start of every page of every window opened afterwards.
    virtual void add_page_script(const std::string& source) = 0;
    // Hands `payload` (JSON text) to callback `callback` of frame `frame_id` in the window's page.
    virtual void deliver(const std::string& label, std::uint64_t frame_id, std::uint32_t callback,
                         const std::string& payload) = 0;
    virtual void run_loop() = 0;
    virtual void quit_loop() = 0;
};

struct BackendConfig {
    BackendSink* sink;
    const AssetProvider* assets;
    std::optional<DefaultWindowIcon> default_icon;
    // Signs the messages between the page API in the web process and the bridge.
    std::string bridge_key;
};

// The scheme under which asset pages are served ("tavrin://localhost/index.html").
inline constexpr std::string_view kAssetScheme = "tavrin";
[[nodiscard]] std::string asset_url(std::string_view asset_path);
// The content type an asset is served with, from its key's extension.
[[nodiscard]] std::string_view asset_content_type(std::string_view key);

} // namespace platform
