// GTK 3 + WebKitGTK 4.1 backend: translates the core's window requests into toolkit calls and
// reports the toolkit's events back to the core. Every function here except post() runs on the
// main thread.

#include "platform/app/backend.hpp"
#include "platform/app/first_paint.hpp"
#include "platform/app/resource_table.hpp"
#include "platform/app/resources.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace platform {
namespace {

// Names of the user messages exchanged with the page side: invoke requests arrive and their
// replies go back under kInvokeMessage, deliver sends a payload to the page, and gone reports a
// frame that has gone; on_user_message leaves any other name unhandled.
constexpr const char kInvokeMessage[] = "tavrin:invoke";
constexpr const char kDeliverMessage[] = "tavrin:deliver";
constexpr const char kGoneMessage[] = "tavrin:gone";
// Beside the executable; the build and the installer put the extension there.
constexpr const char kWebExtensionFolder[] = TAVRIN_WEBEXT_FOLDER;

// WebKit hands the extension folder to the web process as UTF-8 text. A folder whose name is
// not valid UTF-8 is reached through a descriptor held open for the process's life instead.
std::string extension_folder_name(const std::filesystem::path& folder) {
    // On this platform native() gives the raw bytes of the path, which need not be UTF-8.
    const std::string& bytes = folder.native();
    if (g_utf8_validate(bytes.data(), static_cast<gssize>(bytes.size()), nullptr)) return bytes;
    // Static: opened once, on the first call that needs it, and held for the process's life;
    // O_PATH gives a descriptor only for naming the folder, and O_CLOEXEC keeps it out of programs
    // started through exec.
    static const int held = ::open(bytes.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    // When the folder cannot be opened, its raw bytes are handed on as they are.
    if (held < 0) return bytes;
    // The /proc path of the held descriptor leads to the folder through a name made only of ASCII.
    return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(held);
}

// Drops one reference when the owning pointer dies; a null pointer is skipped.
template <class T> struct GObjectDeleter {
    void operator()(T* object) const {
        if (object) g_object_unref(object);
    }
};
template <class T> using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// A heap box that carries a std::function through GLib's void* data; created in post and deleted
// by free_posted.
struct PostedWork {
    std::function<void()> work;
};

// Runs the work once; G_SOURCE_REMOVE removes the idle source, after which GLib calls free_posted
// to delete the box.
gboolean run_posted(gpointer data) {
    static_cast<PostedWork*>(data)->work();
    return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) {
    delete static_cast<PostedWork*>(data);
}

class GtkBackend;

// Per-window state handed to the signal handlers; owned by the backend's window map.
struct NativeWindow {
    // Lets the static signal handlers, which receive only this record, reach the backend.
    GtkBackend* backend;
    std::string label;
    GtkWidget* window = nullptr;
    WebKitWebView* webview = nullptr;
    GtkWidget* menu_bar = nullptr;
    GtkAccelGroup* accelerators = nullptr; // owned by the window once added
    // -1 matches no real size, so the first size-allocate always reports a resize.
    int last_width = -1;
    int last_height = -1;
    // INT32_MIN matches no real position, so the first configure event always reports a move.
    int last_x = INT32_MIN;
    int last_y = INT32_MIN;
    // Asked to be shown, kept off screen until its page can paint.
    bool show_pending = false;
    bool focus_when_shown = false;
    // GLib source id of the timer that shows the window when its page never finishes loading; 0
    // when no timer runs.
    guint show_fallback = 0;
    // Closed by the program while another window waits to be shown: stays drawn until then.
    bool linger_on_close = false;
};

// Keeps the windows in a map keyed by label and forwards toolkit signals to the core through the
// config's sink; each handler gets a NativeWindow pointer as data and reaches the backend through
// it.
class GtkBackend final : public Backend {
public:
    explicit GtkBackend(BackendConfig config) : m_config(std::move(config)) {}

    // Runs once before any other call: it opens the display, records the main thread and sets up
    // the shared web context.
    Result<void> init() override {
        if (!gtk_init_check(nullptr, nullptr))
            return Error{"failed to initialize GTK: cannot open the display"};
        // The thread that called init becomes the main thread that is_main_thread and the asserts
        // compare against.
        m_main_thread = std::this_thread::get_id();
        // The default context is shared and not owned here, so it is never unreferenced.
        m_context = webkit_web_context_get_default();
        // The bridge's half in the web process: loaded there from a folder of its own.
        g_signal_connect(m_context, "initialize-web-extensions",
                         G_CALLBACK(on_initialize_web_extensions), this);
        // Related views share this manager, so every page of every window gets the scripts.
        m_scripts.reset(webkit_user_content_manager_new());
        // Requests for kAssetScheme URLs from any view of this context go to serve_asset with the
        // backend as data; registering the scheme as secure lets its pages count as secure
        // origins.
        webkit_web_context_register_uri_scheme(m_context, kAssetScheme.data(), serve_asset, this,
                                               nullptr);
        auto* security = webkit_web_context_get_security_manager(m_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme.data());
        // Malformed pixels make make_pixbuf return null, and windows without an icon of their own
        // then get none.
        if (m_config.default_icon) m_default_icon = make_pixbuf(*m_config.default_icon);
        return {};
    }

    bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

    // Callable from any thread: g_idle_add_full queues the box on the default main context, which
    // gtk_main runs on the main thread; G_PRIORITY_DEFAULT puts it ahead of idle-priority work.
    void post(std::function<void()> work) override {
        g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new PostedWork{std::move(work)},
                        free_posted);
    }

    // Builds one window: checks the URL, creates the window and its web view, packs them, connects
    // the handlers, records the window under its label and starts the load.
    Result<void> create_window(const WindowRequest& request) override {
        assert(is_main_thread());
        std::string uri;
        if (request.page.kind == PageLocation::Kind::Asset) {
            // Asset pages become URLs of the custom scheme that serve_asset answers.
            uri = asset_url(request.page.value);
        } else {
            uri = request.page.value;
            // External URLs are checked before any widget exists, so a bad one leaves nothing
            // behind.
            if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_NONE, nullptr))
                return Error{"invalid page URL: " + uri};
        }

        auto native = std::make_unique<NativeWindow>();
        native->backend = this;
        native->label = request.label;
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        native->window = window;
        gtk_window_set_title(GTK_WINDOW(window), request.title.c_str());
        // Lets tools outside the process tell the windows apart by label.
        gtk_window_set_role(GTK_WINDOW(window), request.label.c_str());
        gtk_window_set_decorated(GTK_WINDOW(window), request.decorations);
        gtk_window_set_resizable(GTK_WINDOW(window), request.resizable);
        if (request.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);

        GObjectPtr<GdkPixbuf> icon;
        // The request's icon wins; the default icon is used when the request has none or its
        // pixels are malformed.
        if (request.icon) icon = make_pixbuf(*request.icon);
        if (icon)
            gtk_window_set_icon(GTK_WINDOW(window), icon.get());
        else if (m_default_icon)
            gtk_window_set_icon(GTK_WINDOW(window), m_default_icon.get());

        // A view related to an open one shares its web process: one process for the
        // application instead of one per window, and a faster first load.
        WebKitWebView* webview =
            m_windows.empty()
                ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                               "user-content-manager", m_scripts.get(), nullptr))
                : WEBKIT_WEB_VIEW(
                      webkit_web_view_new_with_related_view(m_windows.begin()->second->webview));
        // Later views are related to m_windows.begin(), the window whose label sorts first, which
        // need not be the oldest window.
        native->webview = webview;
        // The requested sizes are unsigned; the toolkit takes ints.
        const int width = static_cast<int>(request.width);
        const int height = static_cast<int>(request.height);
        if (request.resizable) {
            gtk_window_set_default_size(GTK_WINDOW(window), width, height);
            // Hints are set only when a minimum is given; an absent one becomes 0, leaving that
            // axis unlimited.
            if (request.min_width || request.min_height) {
                GdkGeometry hints{};
                hints.min_width = static_cast<int>(request.min_width.value_or(0));
                hints.min_height = static_cast<int>(request.min_height.value_or(0));
                gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints,
                                              GDK_HINT_MIN_SIZE);
            }
        } else {
            // A fixed-size window takes its child's size request.
            gtk_widget_set_size_request(GTK_WIDGET(webview), width, height);
        }
        // A box, so that a menu bar can go above the page.
        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        // Packed from the end so that a menu bar packed later from the start by set_menu_bar sits
        // above the page.
        gtk_box_pack_end(GTK_BOX(box), GTK_WIDGET(webview), TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(window), box);
        // The window takes its own reference to the group; dropping the creation reference right
        // after leaves the window as the only owner.
        native->accelerators = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(window), native->accelerators);
        g_object_unref(native->accelerators);

        // The record lives on the heap, so this pointer stays valid after the unique_ptr moves
        // into m_windows; each handler gets it as data, and forget disconnects them by it.
        NativeWindow* raw = native.get();
        g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), raw);
        g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), raw);
        g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), raw);
        g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), raw);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), raw);
        g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), raw);
        g_signal_connect(webview, "load-changed", G_CALLBACK(on_load_changed), raw);
        g_signal_connect(webview, "user-message-received", G_CALLBACK(on_user_message), raw);
        // Without these handlers, drops are left to the web view itself.
        if (request.native_drag_drop) {
            g_signal_connect(webview, "drag-drop", G_CALLBACK(on_drag_drop), raw);
            g_signal_connect(webview, "drag-data-received", G_CALLBACK(on_drag_data), raw);
        }
        m_windows.emplace(request.label, std::move(native));

        // The load starts before the window is shown; realize creates the GdkWindow without
        // mapping it, so queries that need it work while the window is still hidden.
        webkit_web_view_load_uri(webview, uri.c_str());
        gtk_widget_realize(window);
        // A window not asked to be visible is loaded and realized but not shown here.
        if (request.visible) show_when_painted(*raw, request.focused);
        return {};
    }

    // done is called at once with an error when the window is gone, and otherwise from
    // on_file_dialog_response.
    void open_file_dialog(const std::string& label, const FileOpenRequest& request,
                          FileDialogDone done) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) {
            done(Error{"the window \"" + label + "\" is gone"});
            return;
        }
        const GtkFileChooserAction action =
            request.pick == FileDialogPick::directories ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
            : request.pick == FileDialogPick::save      ? GTK_FILE_CHOOSER_ACTION_SAVE
                                                        : GTK_FILE_CHOOSER_ACTION_OPEN;
        // The native chooser goes through the desktop portal where GTK uses one, and is the
        // GTK dialog otherwise.
        GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
            request.title.c_str(), GTK_WINDOW(it->second->window), action, nullptr, nullptr);
        GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
        gtk_file_chooser_set_select_multiple(files, request.count == FileDialogCount::several);
        gtk_file_chooser_set_create_folders(files, request.can_create_directories);
        gtk_file_chooser_set_local_only(files, TRUE);
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        // An existing folder is opened; a save to a path that does not exist yet opens its folder
        // and fills in its name, so "/tmp/new.txt" opens /tmp with "new.txt"; anything else is
        // selected as a file.
        if (request.default_path) {
            const std::string path = request.default_path->native();
            if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
                gtk_file_chooser_set_current_folder(files, path.c_str());
            } else if (action == GTK_FILE_CHOOSER_ACTION_SAVE &&
                       !g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
                const auto folder = request.default_path->parent_path();
                if (!folder.empty()) gtk_file_chooser_set_current_folder(files, folder.c_str());
                gtk_file_chooser_set_current_name(
                    files, request.default_path->filename().string().c_str());
            } else {
                gtk_file_chooser_set_filename(files, path.c_str());
            }
        }
        for (const auto& filter : request.filters) {
            GtkFileFilter* native_filter = gtk_file_filter_new();
            gtk_file_filter_set_name(native_filter, filter.name.c_str());
            // Extensions become glob patterns: "png" gives "*.png", while "*" stays "*" and
            // matches every file.
            for (const auto& extension : filter.extensions)
                gtk_file_filter_add_pattern(native_filter,
                                            extension == "*" ? "*" : ("*." + extension).c_str());
            gtk_file_chooser_add_filter(files, native_filter); // takes the floating reference
        }
        // The callback moves to the heap as handler data; free_file_dialog_done deletes it when
        // the handler goes, which is when the chooser is finalized.
        g_signal_connect_data(chooser, "response", G_CALLBACK(on_file_dialog_response),
                              new FileDialogDone(std::move(done)), free_file_dialog_done,
                              GConnectFlags{});
        // Returns at once; the choice arrives through the response signal.
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    }

    // Shows a modal message over the window; done gets an error when the window is gone, and
    // otherwise the answer from on_message_response.
    void show_message(const std::string& label, const MessageRequest& request,
                      MessageDone done) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) {
            done(Error{"the window \"" + label + "\" is gone"});
            return;
        }
        const GtkMessageType type =
            request.level == MessageRequest::Level::error     ? GTK_MESSAGE_ERROR
            : request.level == MessageRequest::Level::warning ? GTK_MESSAGE_WARNING
                                                              : GTK_MESSAGE_INFO;
        const GtkButtonsType buttons =
            request.buttons == MessageRequest::Buttons::yes_no      ? GTK_BUTTONS_YES_NO
            : request.buttons == MessageRequest::Buttons::ok_cancel ? GTK_BUTTONS_OK_CANCEL
                                                                    : GTK_BUTTONS_OK;
        // The text goes through "%s", so a '%' in it is printed and not read as a format.
        GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(it->second->window), GTK_DIALOG_MODAL,
                                                   type, buttons, "%s", request.message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
        g_signal_connect_data(dialog, "response", G_CALLBACK(on_message_response),
                              new MessageDone(std::move(done)), free_message_done, GConnectFlags{});
        gtk_widget_show(dialog);
    }

    // Replaces the window's menu bar: the old one is destroyed first, and a null bar leaves the
    // window without one.
    Result<void> set_menu_bar(const std::string& label, const std::vector<MenuView>* bar) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return Error{"the window \"" + label + "\" is gone"};
        NativeWindow& native = *it->second;
        if (native.menu_bar) {
            gtk_widget_destroy(native.menu_bar);
            native.menu_bar = nullptr;
        }
        if (!bar) return {};
        native.menu_bar = gtk_menu_bar_new();
        // Items get their shortcuts in the window's accelerator group, so the keys work while the
        // window has focus.
        fill_menu(GTK_MENU_SHELL(native.menu_bar), *bar, native, native.accelerators);
        // The window's child is the box made in create_window; packed from the start, the bar goes
        // above the page.
        GtkWidget* box = gtk_bin_get_child(GTK_BIN(native.window));
        gtk_box_pack_start(GTK_BOX(box), native.menu_bar, FALSE, FALSE, 0);
        gtk_widget_show_all(native.menu_bar);
        return {};
    }

    // Shows a context menu over the page at a page-relative point, or at the pointer when at is
    // empty.
    Result<void> popup_menu(const std::string& label, const std::vector<MenuView>& items,
                            std::optional<MenuPosition> at) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return Error{"the window \"" + label + "\" is gone"};
        NativeWindow& native = *it->second;
        GdkWindow* page = gtk_widget_get_window(GTK_WIDGET(native.webview));
        // The page has no GdkWindow until it is realized, and the menu needs one to place itself.
        if (!page) return Error{"the window \"" + label + "\" is not on screen"};
        GtkWidget* menu = gtk_menu_new();
        // No accelerator group: shortcuts appear in the labels but no key is bound.
        fill_menu(GTK_MENU_SHELL(menu), items, native, nullptr);
        gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(native.webview), nullptr);
        // Destroyed once it has closed and its item (if any) has been activated.
        g_signal_connect(menu, "deactivate", G_CALLBACK(on_popup_closed), nullptr);
        gtk_widget_show_all(menu);
        if (at) {
            GtkAllocation allocation{};
            gtk_widget_get_allocation(GTK_WIDGET(native.webview), &allocation);
            // The point is relative to the page, so the view's offset inside the window is added:
            // (10, 20) with the page 30 pixels down under a menu bar gives (10, 50) in the window.
            const GdkRectangle point{static_cast<int>(at->x) + allocation.x,
                                     static_cast<int>(at->y) + allocation.y, 1, 1};
            gtk_menu_popup_at_rect(GTK_MENU(menu), gtk_widget_get_window(native.window), &point,
                                   GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
        } else {
            // A null trigger event makes GTK use the current event to find the pointer.
            gtk_menu_popup_at_pointer(GTK_MENU(menu), nullptr);
        }
        return {};
    }

    Result<void> edit_command(const std::string& label, EditCommand command) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return Error{"the window \"" + label + "\" is gone"};
        const char* name = WEBKIT_EDITING_COMMAND_COPY;
        switch (command) {
        case EditCommand::copy:
            name = WEBKIT_EDITING_COMMAND_COPY;
            break;
        case EditCommand::cut:
            name = WEBKIT_EDITING_COMMAND_CUT;
            break;
        case EditCommand::paste:
            name = WEBKIT_EDITING_COMMAND_PASTE;
            break;
        case EditCommand::select_all:
            name = WEBKIT_EDITING_COMMAND_SELECT_ALL;
            break;
        case EditCommand::undo:
            name = WEBKIT_EDITING_COMMAND_UNDO;
            break;
        case EditCommand::redo:
            name = WEBKIT_EDITING_COMMAND_REDO;
            break;
        }
        webkit_web_view_execute_editing_command(it->second->webview, name);
        return {};
    }

    // Goes into the content manager that every view shares, injected at document start into every
    // frame.
    void add_page_script(const std::string& source) override {
        assert(is_main_thread());
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(m_scripts.get(), script);
        // The manager holds its own reference, so the creation reference is dropped.
        webkit_user_script_unref(script);
    }

    // Sends a payload to one callback of one frame in the page as (64-bit frame id, 32-bit
    // callback, payload); a closed window drops it silently, and no reply is awaited.
    void deliver(const std::string& label, std::uint64_t frame_id, std::uint32_t callback,
                 const std::string& payload) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return;
        WebKitUserMessage* message = webkit_user_message_new(
            kDeliverMessage, g_variant_new("(tus)", static_cast<guint64>(frame_id),
                                           static_cast<guint32>(callback), payload.c_str()));
        webkit_web_view_send_message_to_page(it->second->webview, message, nullptr, nullptr,
                                             nullptr);
    }

    // Answers a named query about a window as JSON. GTK gives sizes and positions in logical
    // units, and they are multiplied by the window's scale factor: 800 by 600 at scale 2 is
    // reported as 1600 by 1200.
    Result<nlohmann::json> window_query(const std::string& label, std::string_view query,
                                        const nlohmann::json& args) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return Error{"the window \"" + label + "\" is gone"};
        GtkWindow* window = GTK_WINDOW(it->second->window);
        GtkWidget* widget = it->second->window;
        GdkWindow* gdk = gtk_widget_get_window(widget);
        const int scale = gtk_widget_get_scale_factor(widget);
        // State flags read as none while the window has no GdkWindow.
        const GdkWindowState state = gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
        using Json = nlohmann::json;
        auto size = [scale](int width, int height) {
            return Json{{"width", width * scale}, {"height", height * scale}};
        };
        auto position = [scale](int x, int y) { return Json{{"x", x * scale}, {"y", y * scale}}; };
        if (query == "title")
            return Json(gtk_window_get_title(window) ? gtk_window_get_title(window) : "");
        if (query == "scale_factor") return Json(scale);
        if (query == "is_maximized") return Json(gtk_window_is_maximized(window) != FALSE);
        if (query == "is_minimized") return Json((state & GDK_WINDOW_STATE_ICONIFIED) != 0);
        if (query == "is_fullscreen") return Json((state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
        if (query == "is_focused") return Json(gtk_window_is_active(window) != FALSE);
        if (query == "is_decorated") return Json(gtk_window_get_decorated(window) != FALSE);
        // Maximizing follows resizability, as toggle_maximize does; minimizing is always reported
        // as possible.
        if (query == "is_resizable" || query == "is_maximizable")
            return Json(gtk_window_get_resizable(window) != FALSE);
        if (query == "is_minimizable") return Json(true);
        if (query == "is_closable") return Json(gtk_window_get_deletable(window) != FALSE);
        if (query == "is_visible") return Json(gtk_widget_is_visible(widget) != FALSE);
        if (query == "is_enabled") return Json(gtk_widget_get_sensitive(widget) != FALSE);
        // The shell never keeps a window above the others.
        if (query == "is_always_on_top") return Json((state & GDK_WINDOW_STATE_ABOVE) != 0);
        // Reports the GTK setting that prefers a dark theme: "dark" when set, "light" otherwise.
        if (query == "theme") {
            gboolean dark = FALSE;
            g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark,
                         nullptr);
            return Json(dark ? "dark" : "light");
        }
        if (query == "inner_size" || query == "webview_size") {
            GtkAllocation allocation{};
            gtk_widget_get_allocation(GTK_WIDGET(it->second->webview), &allocation);
            return size(allocation.width, allocation.height);
        }
        if (query == "webview_position") return position(0, 0);
        // The queries below need the GdkWindow, which exists once the window is realized.
        if (!gdk) return Error{"the window \"" + label + "\" is not on screen"};
        if (query == "inner_position") {
            int x = 0, y = 0;
            gdk_window_get_origin(gdk, &x, &y);
            return position(x, y);
        }
        if (query == "outer_position" || query == "outer_size") {
            GdkRectangle frame{};
            // The frame extents include the decorations, unlike the origin used for
            // inner_position.
            gdk_window_get_frame_extents(gdk, &frame);
            return query == "outer_size" ? size(frame.width, frame.height)
                                         : position(frame.x, frame.y);
        }
        GdkDisplay* display = gdk_window_get_display(gdk);
        // Monitor values use the monitor's own scale factor, not the window's; a null monitor
        // becomes JSON null.
        auto describe = [](GdkMonitor* monitor) -> Json {
            if (!monitor) return nullptr;
            GdkRectangle area{};
            GdkRectangle work{};
            gdk_monitor_get_geometry(monitor, &area);
            gdk_monitor_get_workarea(monitor, &work);
            const int factor = gdk_monitor_get_scale_factor(monitor);
            const char* model = gdk_monitor_get_model(monitor);
            return Json{
                {"name", model ? Json(model) : Json(nullptr)},
                {"position", {{"x", area.x * factor}, {"y", area.y * factor}}},
                {"size", {{"width", area.width * factor}, {"height", area.height * factor}}},
                {"workArea",
                 {{"position", {{"x", work.x * factor}, {"y", work.y * factor}}},
                  {"size", {{"width", work.width * factor}, {"height", work.height * factor}}}}},
                {"scaleFactor", factor}};
        };
        if (query == "current_monitor")
            return describe(gdk_display_get_monitor_at_window(display, gdk));
        if (query == "primary_monitor") return describe(gdk_display_get_primary_monitor(display));
        if (query == "available_monitors") {
            Json all = Json::array();
            for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
                all.push_back(describe(gdk_display_get_monitor(display, i)));
            return all;
        }
        if (query == "monitor_from_point") {
            if (!args.contains("x") || !args.contains("y") || !args["x"].is_number() ||
                !args["y"].is_number())
                return Error{"arguments \"x\" and \"y\" must be numbers"};
            // Device pixels go back to logical ones, truncating first: x 1921.7 at scale 2 becomes
            // 1921, then 960.
            const int x = static_cast<int>(args["x"].get<double>()) / scale;
            const int y = static_cast<int>(args["y"].get<double>()) / scale;
            return describe(gdk_display_get_monitor_at_point(display, x, y));
        }
        if (query == "cursor_position") {
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return Error{"there is no pointer device"};
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            return position(x, y);
        }
        // An unknown name fails instead of returning null, so a misspelled query is not read as an
        // answer.
        return Error{"the window query \"" + std::string(query) +
                     "\" means nothing on this platform"};
    }

    Result<void> toggle_maximize(const std::string& label) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return Error{"the window \"" + label + "\" is gone"};
        GtkWindow* window = GTK_WINDOW(it->second->window);
        // A window that cannot be resized is left as it is, and the call still succeeds.
        if (!gtk_window_get_resizable(window)) return {};
        if (gtk_window_is_maximized(window))
            gtk_window_unmaximize(window);
        else
            gtk_window_maximize(window);
        return {};
    }

    Result<void> toggle_devtools(const std::string& label) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return Error{"the window \"" + label + "\" is gone"};
        WebKitSettings* settings = webkit_web_view_get_settings(it->second->webview);
        if (!webkit_settings_get_enable_developer_extras(settings))
            return Error{"the web inspector is not enabled in this build"};
        WebKitWebInspector* inspector = webkit_web_view_get_inspector(it->second->webview);
        // The inspector counts as open when attached to the view or shown in a window of its own;
        // then it is closed, otherwise shown.
        if (webkit_web_inspector_is_attached(inspector) ||
            webkit_web_inspector_get_web_view(inspector) != nullptr)
            webkit_web_inspector_close(inspector);
        else
            webkit_web_inspector_show(inspector);
        return {};
    }

    // Closes the window the way the user would, through delete-event, so the application may still
    // refuse; an unknown label is ignored.
    void close_window(const std::string& label) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return;
        NativeWindow& native = *it->second;
        // A window closed as another one is about to appear (the splash giving way to the main
        // window) stays on screen until that one is shown, so the hand-over leaves no moment
        // without a window. Closed by the user, a window goes at once.
        native.linger_on_close = std::any_of(m_windows.begin(), m_windows.end(), [&](auto& entry) {
            return entry.second.get() != &native && entry.second->show_pending;
        });
        // Emits delete-event, where on_delete reads and clears linger_on_close.
        gtk_window_close(GTK_WINDOW(native.window));
    }

    // Blocks in GTK's main loop until quit_loop ends it.
    void run_loop() override { gtk_main(); }
    void quit_loop() override {
        // Quits only while a loop runs, so a call before run_loop or after it has returned does
        // nothing.
        if (gtk_main_level() > 0) gtk_main_quit();
    }

private:
    static GObjectPtr<GdkPixbuf> make_pixbuf(const DefaultWindowIcon& icon) {
        return make_pixbuf(icon.rgba(), icon.width, icon.height);
    }
    // A copy of straight RGBA pixels, so the pixbuf outlives the caller's buffer.
    static GObjectPtr<GdkPixbuf> make_pixbuf(std::span<const std::uint8_t> rgba,
                                             std::uint32_t width, std::uint32_t height) {
        // Rejects empty or mismatched buffers: 16 by 16 pixels need exactly 1024 bytes.
        if (width == 0 || height == 0 || rgba.size() != std::size_t{width} * height * 4)
            return nullptr;
        // g_bytes_new copies the pixels; the pixbuf takes its own reference to the bytes, so
        // dropping ours leaves them to it.
        GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
        GdkPixbuf* pixbuf =
            gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(width),
                                      static_cast<int>(height), static_cast<int>(width * 4));
        g_bytes_unref(bytes);
        return GObjectPtr<GdkPixbuf>(pixbuf);
    }

    // Puts the icon before the item's text, which stays the item's accelerator label.
    static void add_menu_icon(GtkWidget* item, const Image& icon) {
        // Nothing changes when the pixels are malformed or the item has no child label.
        auto pixbuf = make_pixbuf(icon.rgba, icon.width, icon.height);
        GtkWidget* text = gtk_bin_get_child(GTK_BIN(item));
        if (!pixbuf || text == nullptr) return;
        // Removing the label drops the container's reference; this extra one keeps it alive until
        // the row holds it, then it is dropped.
        g_object_ref(text);
        gtk_container_remove(GTK_CONTAINER(item), text);
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_box_pack_start(GTK_BOX(row), gtk_image_new_from_pixbuf(pixbuf.get()), FALSE, FALSE, 0);
        gtk_box_pack_start(GTK_BOX(row), text, TRUE, TRUE, 0);
        g_object_unref(text);
        gtk_container_add(GTK_CONTAINER(item), row);
    }

    // Answers a request of the asset scheme from the config's asset table, keyed by the URL path;
    // with no table or no entry it answers 404 with an empty text/plain body.
    static void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        const char* path = webkit_uri_scheme_request_get_path(request);
        std::string key = path ? path : "";
        std::optional<std::vector<std::byte>> content;
        if (self->m_config.assets) content = self->m_config.assets->lookup_asset(key);

        // The content is copied because the vector dies when this function returns; the stream
        // takes its own reference to the bytes, so ours is dropped below.
        GBytes* body =
            content ? g_bytes_new(content->data(), content->size()) : g_bytes_new_static("", 0);
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
            stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
        g_bytes_unref(body);
        if (content) {
            webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
            // The content type is chosen from the key.
            webkit_uri_scheme_response_set_content_type(
                response.get(), std::string(asset_content_type(key)).c_str());
        } else {
            webkit_uri_scheme_response_set_status(response.get(), 404, "Not Found");
            webkit_uri_scheme_response_set_content_type(response.get(), "text/plain");
        }
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // Dereferenced without a check: the config must carry a sink before any signal arrives.
    BackendSink& sink() { return *m_config.sink; }

    // Handler data for one menu item: the window label and the item's token, copied so the handler
    // needs no window record; freed with the handler by free_menu_item_data.
    struct MenuItemData {
        GtkBackend* backend;
        std::string label;
        std::uint64_t token;
    };

    // Builds GTK items for the views in order, recursing into submenus; a null accelerators group,
    // as for popup menus, binds no shortcut keys.
    static void fill_menu(GtkMenuShell* shell, const std::vector<MenuView>& items,
                          NativeWindow& native, GtkAccelGroup* accelerators) {
        for (const MenuView& view : items) {
            GtkWidget* item = nullptr;
            switch (view.kind) {
            case MenuView::Kind::separator:
                item = gtk_separator_menu_item_new();
                break;
            case MenuView::Kind::check:
                item = gtk_check_menu_item_new_with_label(view.text.c_str());
                // Set before the activate handler is connected below, so this initial state is
                // never reported to the sink.
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), view.checked);
                break;
            case MenuView::Kind::submenu: {
                item = gtk_menu_item_new_with_label(view.text.c_str());
                GtkWidget* submenu = gtk_menu_new();
                // The submenu shares the window's group so its items' shortcuts work.
                if (accelerators) gtk_menu_set_accel_group(GTK_MENU(submenu), accelerators);
                fill_menu(GTK_MENU_SHELL(submenu), view.children, native, accelerators);
                gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
                break;
            }
            case MenuView::Kind::item:
                item = gtk_menu_item_new_with_label(view.text.c_str());
                break;
            }
            // Disabled items stay visible but cannot be chosen.
            gtk_widget_set_sensitive(item, view.enabled);
            if (view.icon && view.kind != MenuView::Kind::separator)
                add_menu_icon(item, *view.icon);
            // Lets tools and tests find an item by its text.
            gtk_widget_set_name(item, view.text.c_str());
            if (view.kind == MenuView::Kind::item || view.kind == MenuView::Kind::check) {
                if (!view.accelerator.empty()) {
                    guint key = 0;
                    GdkModifierType modifiers{};
                    // Text GTK cannot parse leaves key at 0, and then no shortcut is shown or
                    // bound.
                    gtk_accelerator_parse(gtk_accelerator_for(view.accelerator).c_str(), &key,
                                          &modifiers);
                    GtkWidget* text = gtk_bin_get_child(GTK_BIN(item));
                    // Shown in the label even in popup menus, which bind no key.
                    if (key != 0 && GTK_IS_ACCEL_LABEL(text))
                        gtk_accel_label_set_accel(GTK_ACCEL_LABEL(text), key, modifiers);
                    if (key != 0 && accelerators)
                        gtk_widget_add_accelerator(item, "activate", accelerators, key, modifiers,
                                                   GTK_ACCEL_VISIBLE);
                }
                // Only plain and check items report activation; separators and submenu headers
                // have no handler.
                g_signal_connect_data(item, "activate", G_CALLBACK(on_menu_item_activate),
                                      new MenuItemData{native.backend, native.label, view.token},
                                      free_menu_item_data, GConnectFlags{});
            }
            gtk_menu_shell_append(shell, item);
        }
    }

    // "Ctrl+Shift+S" → "<Control><Shift>s".
    static std::string gtk_accelerator_for(const std::string& accelerator) {
        std::string result;
        std::size_t start = 0;
        for (std::size_t plus = accelerator.find('+'); plus != std::string::npos;
             start = plus + 1, plus = accelerator.find('+', start)) {
            const std::string modifier = accelerator.substr(start, plus - start);
            // Every part before the last '+' is a modifier: "Ctrl" becomes "<Control>" and any
            // other name is bracketed as it stands, so "Alt" gives "<Alt>".
            result += modifier == "Ctrl" ? "<Control>" : "<" + modifier + ">";
        }
        std::string key = accelerator.substr(start);
        // A one-character key is lowercased, "S" to "s"; longer key names such as "F5" are kept.
        if (key.size() == 1)
            key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
        return result + key;
    }

    static void on_menu_item_activate(GtkMenuItem*, gpointer data) {
        auto* item = static_cast<MenuItemData*>(data);
        // The sink learns only the label and token; the window may have closed since the menu was
        // built.
        item->backend->sink().menu_activated(item->label, item->token);
    }

    static void free_menu_item_data(gpointer data, GClosure*) {
        delete static_cast<MenuItemData*>(data);
    }

    static void on_popup_closed(GtkMenuShell* menu, gpointer) {
        // The extra reference keeps the menu until destroy_widget_once drops it; the lower idle
        // priority lets pending default-priority work run first.
        g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, destroy_widget_once, g_object_ref(menu), nullptr);
    }

    // Destroys the widget, then drops the reference taken when it was scheduled.
    static gboolean destroy_widget_once(gpointer widget) {
        gtk_widget_destroy(GTK_WIDGET(widget));
        g_object_unref(widget);
        return G_SOURCE_REMOVE;
    }

    static void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
        // Moved out first: destroying the dialog frees the heap box through free_message_done, and
        // this copy must outlive it.
        auto done = std::move(*static_cast<MessageDone*>(data));
        // Destroyed once this signal has returned; the handler's data goes with it.
        g_idle_add_full(G_PRIORITY_DEFAULT, destroy_widget_once, g_object_ref(dialog), nullptr);
        // Only OK and Yes count as consent; Cancel, No and closing the dialog all give false.
        done(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
    }

    static void free_message_done(gpointer data, GClosure*) {
        delete static_cast<MessageDone*>(data);
    }

    // Used for the file chooser: drops the reference gtk_file_chooser_native_new returned, once
    // the response signal has returned.
    static gboolean unref_once(gpointer object) {
        g_object_unref(object);
        return G_SOURCE_REMOVE;
    }

    static void free_file_dialog_done(gpointer data, GClosure*) {
        delete static_cast<FileDialogDone*>(data);
    }

    static void on_file_dialog_response(GtkNativeDialog* dialog, gint response, gpointer data) {
        // Stays empty unless the dialog was accepted, so a cancel gives nullopt and an accept
        // gives a list.
        std::optional<std::vector<std::filesystem::path>> chosen;
        if (response == GTK_RESPONSE_ACCEPT) {
            chosen.emplace();
            // Each name is copied into a path and then freed, and the list itself is freed after.
            GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
            for (GSList* name = names; name; name = name->next) {
                chosen->emplace_back(static_cast<const char*>(name->data));
                g_free(name->data);
            }
            g_slist_free(names);
        }
        // Moved out first: dropping the chooser frees the heap box through free_file_dialog_done.
        auto done = std::move(*static_cast<FileDialogDone*>(data));
        // Dropped once this signal has returned; the handler's data goes with it.
        g_idle_add_full(G_PRIORITY_DEFAULT, unref_once, dialog, nullptr);
        done(std::move(chosen));
    }

    // Runs before the context starts a web process; when no extension folder is found nothing is
    // set and the page side gets no extension.
    static void on_initialize_web_extensions(WebKitWebContext* context, gpointer data) {
        auto* self = static_cast<GtkBackend*>(data);
        auto folder = resolve_resource_path(kWebExtensionFolder);
        if (!folder) return;
        webkit_web_context_set_web_extensions_directory(context,
                                                        extension_folder_name(*folder).c_str());
        // The bridge key goes to the extension as its initialization data.
        webkit_web_context_set_web_extensions_initialization_user_data(
            context, g_variant_new_string(self->m_config.bridge_key.c_str()));
    }

    // An invocation from the page API: carried to the core with the window it came from; the
    // core judges it. The reply goes back on the main thread, whichever thread answers.
    static gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        if (g_strcmp0(webkit_user_message_get_name(message), kGoneMessage) == 0)
            return on_frame_gone(native, message);
        // Any other name returns FALSE, leaving the message unhandled here.
        if (g_strcmp0(webkit_user_message_get_name(message), kInvokeMessage) != 0) return FALSE;
        GVariant* parameters = webkit_user_message_get_parameters(message);
        // Expected: five strings (key, bridge key, arguments, frame URL, frame origin) and a
        // 64-bit frame id.
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssssst)")))
            return FALSE;
        const char* key = nullptr;
        const char* bridge_key = nullptr;
        const char* args = nullptr;
        const char* url = nullptr;
        const char* origin = nullptr;
        guint64 frame_id = 0;
        // The &s form borrows the strings from the variant instead of copying them, so they are
        // read only while the message is alive, within this call.
        g_variant_get(parameters, "(&s&s&s&s&st)", &key, &bridge_key, &args, &url, &origin,
                      &frame_id);
        // Each window has one web view, so both labels are the window's.
        BridgeCall call{
            .key = key,
            .bridge_key = bridge_key,
            .args = args,
            .frame_url = url,
            .frame_origin = origin,
            .frame_id = frame_id,
            .window_label = native->label,
            .webview_label = native->label,
        };
        GtkBackend* self = native->backend;
        // Holds a reference to the message so a reply can be sent after this handler returns; the
        // last copy of the responder drops it.
        auto held =
            std::shared_ptr<WebKitUserMessage>(WEBKIT_USER_MESSAGE(g_object_ref(message)),
                                               [](WebKitUserMessage* m) { g_object_unref(m); });
        // The reply reuses the invoke name and carries a success flag and the payload.
        Responder respond = [self, held](BridgeReply reply) {
            auto send = [held, reply = std::move(reply)] {
                webkit_user_message_send_reply(
                    held.get(), webkit_user_message_new(
                                    kInvokeMessage, g_variant_new("(bs)", reply.ok ? TRUE : FALSE,
                                                                  reply.payload.c_str())));
            };
            if (self->is_main_thread())
                send();
            else
                self->post(std::move(send));
        };
        // The sink's answer decides whether the message counts as handled.
        return self->sink().invoke(std::move(call), std::move(respond)) ? TRUE : FALSE;
    }

    static gboolean on_frame_gone(NativeWindow* native, WebKitUserMessage* message) {
        GVariant* parameters = webkit_user_message_get_parameters(message);
        // A malformed message is still claimed, so it goes no further, but it is reported to no
        // one.
        if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(st)"))) return TRUE;
        const char* bridge_key = nullptr;
        guint64 frame_id = 0;
        g_variant_get(parameters, "(&st)", &bridge_key, &frame_id);
        native->backend->sink().frame_gone(native->label, bridge_key, frame_id);
        return TRUE;
    }

    static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        // The sink may veto the close.
        bool prevented = native->backend->sink().window_event(
            native->label, WindowEvent{WindowEvent::CloseRequested{}});
        // The flag is read and cleared before the veto check, so a refused close does not leave it
        // set for a later close by the user.
        const bool linger = std::exchange(native->linger_on_close, false);
        if (prevented) return TRUE;
        // FALSE lets GTK destroy the window, which runs on_destroy.
        if (!linger) return FALSE;
        // Gone for the application now; its widget is destroyed once the next window is shown.
        GtkBackend* self = native->backend;
        GtkWidget* widget = native->window;
        // The lingering window takes no more input; forget sends Destroyed now and disconnects
        // this record's handlers, so the later destroy of the widget runs no handler for the freed
        // record.
        gtk_widget_set_sensitive(widget, FALSE);
        forget(native);
        self->m_lingering.push_back(widget);
        // Destroys it at once when no window waits to be shown; TRUE stops GTK's own destroy.
        self->destroy_lingering_unless_pending();
        return TRUE;
    }

    // Reached when GTK destroys a window still on record; it may have been the one others waited
    // for, so the lingering windows are checked.
    static void on_destroy(GtkWidget*, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        GtkBackend* self = native->backend;
        forget(native);
        self->destroy_lingering_unless_pending();
    }

    // Drops the record of a window that is going and tells the application it is gone.
    static void forget(NativeWindow* native) {
        GtkBackend* self = native->backend;
        // Copied because the record, and its label with it, is freed at the end of this function.
        std::string label = native->label;
        // No handler may see this record once it is freed.
        if (native->show_fallback) g_source_remove(native->show_fallback);
        g_signal_handlers_disconnect_by_data(native->window, native);
        g_signal_handlers_disconnect_by_data(native->webview, native);
        // Moved out so the record lives until this function returns; the sink hears Destroyed only
        // after the label has left m_windows, so calls it makes for that label find the window
        // gone.
        auto owned = std::move(self->m_windows[label]);
        self->m_windows.erase(label);
        self->sink().window_event(label, WindowEvent{WindowEvent::Destroyed{}});
    }

    // Closed windows kept drawn for a hand-over go once no window waits to be shown.
    void destroy_lingering_unless_pending() {
        const bool pending = std::any_of(m_windows.begin(), m_windows.end(),
                                         [](auto& entry) { return entry.second->show_pending; });
        if (pending) return;
        // The list is emptied before any destroy, so code run during one finds none left.
        for (GtkWidget* widget : std::exchange(m_lingering, {}))
            gtk_widget_destroy(widget);
    }

    static void on_size_allocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        // Only a changed size is reported: a second 800 by 600 allocation sends nothing. Sizes are
        // in GTK's logical units, without the scale factor window_query applies.
        if (allocation->width == native->last_width && allocation->height == native->last_height)
            return;
        native->last_width = allocation->width;
        native->last_height = allocation->height;
        native->backend->sink().window_event(
            native->label,
            WindowEvent{WindowEvent::Resized{static_cast<std::uint32_t>(allocation->width),
                                             static_cast<std::uint32_t>(allocation->height)}});
    }

    // The X server reports a position only when it changes; sizes come from size-allocate,
    // which also sees the first layout.
    static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        if (event->x != native->last_x || event->y != native->last_y) {
            native->last_x = event->x;
            native->last_y = event->y;
            native->backend->sink().window_event(
                native->label, WindowEvent{WindowEvent::Moved{event->x, event->y}});
        }
        // FALSE lets GTK go on handling the event.
        return FALSE;
    }

    // Both focus handlers report to the sink and return FALSE so GTK still handles the event.
    static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        native->backend->sink().window_event(native->label,
                                             WindowEvent{WindowEvent::Focused{true}});
        return FALSE;
    }

    static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        native->backend->sink().window_event(native->label,
                                             WindowEvent{WindowEvent::Focused{false}});
        return FALSE;
    }

    static void on_load_changed(WebKitWebView* webview, WebKitLoadEvent event, gpointer data) {
        // Only a finished load counts; earlier load stages are ignored.
        if (event != WEBKIT_LOAD_FINISHED) return;
        auto* native = static_cast<NativeWindow*>(data);
        // Does nothing unless a show is pending, so reloads and later navigations never show the
        // window again.
        show_now(*native);
        const char* uri = webkit_web_view_get_uri(webview);
        // A view with no URI reports an empty string.
        native->backend->sink().page_loaded(native->label, uri ? uri : "");
    }

    // A web view paints only once it is on screen, and its first frame comes about a frame
    // after it has loaded; shown before that, the window would show the toolkit's blank
    // background for the whole load. So the window stays unmapped until its page has loaded,
    // or until the fallback for a page that never finishes.
    static void show_when_painted(NativeWindow& native, bool focus) {
        native.show_pending = true;
        native.focus_when_shown = focus;
        // The count goes to g_timeout_add as milliseconds; the id is kept so show_now or forget
        // can cancel the timer.
        native.show_fallback = g_timeout_add(
            static_cast<guint>(kShowUnpaintedAfter.count()),
            [](gpointer data) -> gboolean {
                auto* pending = static_cast<NativeWindow*>(data);
                // Zeroed first: the source removes itself by returning G_SOURCE_REMOVE, so
                // show_now must not remove it again.
                pending->show_fallback = 0;
                show_now(*pending);
                return G_SOURCE_REMOVE;
            },
            &native);
    }

    static void show_now(NativeWindow& native) {
        // Guards against the second of the two triggers, the timer after the load or the load
        // after the timer.
        if (!native.show_pending) return;
        native.show_pending = false;
        if (native.show_fallback) g_source_remove(std::exchange(native.show_fallback, 0));
        gtk_widget_show_all(native.window);
        // Brought forward only when the request asked for focus.
        if (native.focus_when_shown) gtk_window_present(GTK_WINDOW(native.window));
        // This window no longer waits, so a window lingering for it can go.
        native.backend->destroy_lingering_unless_pending();
    }

    // Native drop handling: take the drop away from the page and hand its URIs to the hooks.
    static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time,
                                 gpointer) {
        // Asks for the dropped items as a URI list; they arrive in on_drag_data.
        GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
        gtk_drag_get_data(widget, context, uri_list, time);
        // Stopping the emission keeps the web view's own drop handler from running; TRUE accepts
        // the drop.
        g_signal_stop_emission_by_name(widget, "drag-drop");
        return TRUE;
    }

    static void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint,
                             GtkSelectionData* selection, guint, guint time, gpointer data) {
        auto* native = static_cast<NativeWindow*>(data);
        WindowEvent::DragDrop drop;
        // A drop with no URIs yields an event with an empty list.
        if (gchar** uris = gtk_selection_data_get_uris(selection)) {
            for (gchar** uri = uris; *uri; ++uri)
                drop.uris.emplace_back(*uri);
            g_strfreev(uris);
        }
        // Reports success without deleting the source data, so the drop copies rather than moves.
        gtk_drag_finish(context, TRUE, FALSE, time);
        g_signal_stop_emission_by_name(widget, "drag-data-received");
        native->backend->sink().window_event(native->label, WindowEvent{std::move(drop)});
    }

    // Carries the sink, the asset table, the default icon and the bridge key that the handlers
    // use.
    BackendConfig m_config;
    std::thread::id m_main_thread;
    WebKitWebContext* m_context = nullptr;
    GObjectPtr<WebKitUserContentManager> m_scripts;
    GObjectPtr<GdkPixbuf> m_default_icon;
    // Owns each window's record; handlers hold raw pointers into it until forget removes the
    // entry.
    std::map<std::string, std::unique_ptr<NativeWindow>> m_windows;
    // Widgets closed by the program and kept drawn for a hand-over; no record remains for them.
    std::vector<GtkWidget*> m_lingering;
};

} // namespace

// The backend is not usable until init succeeds.
std::unique_ptr<Backend> make_default_backend(BackendConfig config) {
    return std::make_unique<GtkBackend>(std::move(config));
}

} // namespace platform
