// Win32 backend: real top-level windows and the message loop. The web-view slot of each window
// is an empty client area until a WebView2 backend exists, so pages, page scripts and the
// bridge's deliveries go nowhere on Windows. Every function here except post() runs on the
// main thread.

#include "platform/app/backend.hpp"
#include "platform/base/win32.hpp"

#include <windows.h>

#include <cassert>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {
namespace {

// kWindowClass is the class registered in init() for every top-level window, handled by
// window_proc. kDispatchClass is the class of the single message-only window whose dispatch_proc
// runs posted work.
constexpr wchar_t kWindowClass[] = L"TavrinWindow";
constexpr wchar_t kDispatchClass[] = L"TavrinDispatch";
// The one way onto the main thread: a message to a message-only window carrying posted work.
constexpr UINT kRunPosted = WM_APP + 1;

// Lets a unique_ptr own an HICON. A null handle is skipped, so an empty UniqueIcon can be dropped
// with no effect.
struct IconDeleter {
    void operator()(HICON icon) const {
        if (icon) ::DestroyIcon(icon);
    }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

// A straight-alpha RGBA bitmap as an icon (Windows wants premultiplied-free BGRA, bottom-up
// rows unless the height is negative).
UniqueIcon make_icon(const DefaultWindowIcon& icon) {
    // Gives no icon when either side is zero or the buffer is short of width*height*4 bytes; a
    // 32x32 icon needs 4096 bytes.
    const auto rgba = icon.rgba();
    if (icon.width == 0 || icon.height == 0 ||
        rgba.size() < std::size_t{icon.width} * icon.height * 4)
        return nullptr;
    BITMAPV5HEADER header{};
    header.bV5Size = sizeof(header);
    header.bV5Width = static_cast<LONG>(icon.width);
    // The negative height makes the section top-down, so row 0 of the RGBA data becomes the top
    // row without any flipping.
    header.bV5Height = -static_cast<LONG>(icon.height);
    header.bV5Planes = 1;
    header.bV5BitCount = 32;
    // These masks place each 32-bit pixel in memory as blue, green, red, alpha, which is the byte
    // order the copy loop below writes.
    header.bV5Compression = BI_BITFIELDS;
    header.bV5RedMask = 0x00FF0000;
    header.bV5GreenMask = 0x0000FF00;
    header.bV5BlueMask = 0x000000FF;
    header.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    // The screen DC is borrowed only for CreateDIBSection. The call fills bits with the section's
    // own pixel memory.
    HDC screen = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header),
                                       DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, screen);
    if (!color) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    // Swaps red and blue in each pixel and keeps alpha: source bytes 0,1,2,3 land as 2,1,0,3. For
    // example, RGBA (255, 0, 0, 128) is stored as 0, 0, 255, 128.
    for (std::size_t i = 0; i + 3 < std::size_t{icon.width} * icon.height * 4; i += 4) {
        out[i] = rgba[i + 2];
        out[i + 1] = rgba[i + 1];
        out[i + 2] = rgba[i];
        out[i + 3] = rgba[i + 3];
    }
    // A 1-bit mask of the same size; with a 32-bit colour bitmap that carries alpha, the
    // transparency comes from the alpha bytes.
    HBITMAP mask =
        ::CreateBitmap(static_cast<int>(icon.width), static_cast<int>(icon.height), 1, 1, nullptr);
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = color;
    info.hbmMask = mask;
    // Both bitmaps are deleted right after this call, whether it succeeded or not. A null result
    // becomes an empty UniqueIcon, which callers treat as having no icon.
    HICON made = ::CreateIconIndirect(&info);
    ::DeleteObject(color);
    ::DeleteObject(mask);
    return UniqueIcon(made);
}

class Win32Backend;

// Per-window record, owned by Win32Backend::m_windows under its label. Its address is the creation
// parameter that window_proc stores in GWLP_USERDATA, which is how the static procedure finds the
// window's label, limits and backend.
struct NativeWindow {
    // The static window_proc reaches the sink and the window map through this pointer.
    Win32Backend* backend;
    std::string label;
    // Set only after CreateWindowExW returns. Until then window_proc passes every message for this
    // window straight to DefWindowProcW.
    HWND hwnd = nullptr;
    // Minimum outer size in device pixels, kept for WM_GETMINMAXINFO.
    SIZE min_outer{0, 0};
    // The window's own icon, if the request had one. It is kept here so the handle given to
    // WM_SETICON lives as long as the record.
    UniqueIcon icon;
};

// The window's DPI over 96; 1 where the system cannot say.
double scale_of(HWND hwnd) {
    // With no window handle, the system DPI is used instead. A DPI of 0 counts as scale 1.0, and
    // 144 DPI gives 1.5.
    const UINT dpi = hwnd ? ::GetDpiForWindow(hwnd) : ::GetDpiForSystem();
    return dpi == 0 ? 1.0 : dpi / 96.0;
}

// Rounds to the nearest device pixel. For example, 800 logical at scale 1.25 gives 1000, and 101
// at 1.5 gives 151.5, which lround makes 152.
int to_device(double logical, double scale) {
    return static_cast<int>(std::lround(logical * scale));
}

class Win32Backend final : public Backend {
public:
    // Only stores the configuration; no Windows object exists until init() runs.
    explicit Win32Backend(BackendConfig config) : m_config(std::move(config)) {}

    // After this the dispatch window is gone, so later post() calls fail PostMessageW and free
    // their work unrun.
    ~Win32Backend() override {
        if (m_dispatch) ::DestroyWindow(m_dispatch);
    }

    // Must be called on the thread that will call run_loop, since that thread becomes the main
    // thread. Errors come back in order: window class, dispatch class, then the dispatch window.
    Result<void> init() override {
        m_main_thread = std::this_thread::get_id();
        // Sizes are given in logical pixels and scaled by each monitor's DPI. Fails when the
        // awareness is already set (as Wine does); the windows scale either way.
        ::SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.lpfnWndProc = window_proc;
        window_class.hInstance = instance;
        window_class.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
        // COLOR_WINDOW + 1 is how a system colour is given as a class brush. It paints the client
        // area, which holds nothing else.
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
        window_class.lpszClassName = kWindowClass;
        if (!::RegisterClassExW(&window_class))
            return win32::windows_error("could not register the window class", ::GetLastError());
        WNDCLASSEXW dispatch_class{};
        dispatch_class.cbSize = sizeof(dispatch_class);
        dispatch_class.lpfnWndProc = dispatch_proc;
        dispatch_class.hInstance = instance;
        dispatch_class.lpszClassName = kDispatchClass;
        if (!::RegisterClassExW(&dispatch_class))
            return win32::windows_error("could not register the dispatch class", ::GetLastError());
        // The HWND_MESSAGE parent makes this window message-only: it is never shown and exists
        // only to receive kRunPosted.
        m_dispatch = ::CreateWindowExW(0, kDispatchClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                       instance, nullptr);
        if (!m_dispatch)
            return win32::windows_error("could not create the dispatch window", ::GetLastError());
        // If the default icon cannot be converted, m_default_icon stays empty. Windows without
        // their own icon then get no WM_SETICON.
        if (m_config.default_icon) m_default_icon = make_icon(*m_config.default_icon);
        return {};
    }

    // Before init() the stored id is default-constructed, which matches no thread, so every thread
    // gets false.
    bool is_main_thread() const override { return std::this_thread::get_id() == m_main_thread; }

    // May be called from any thread. The callable is moved to the heap so its pointer fits in an
    // LPARAM, and dispatch_proc takes ownership of it on the main thread.
    void post(std::function<void()> work) override {
        auto* posted = new std::function<void()>(std::move(work));
        // Work posted after the dispatch window is gone is dropped with the loop.
        if (!::PostMessageW(m_dispatch, kRunPosted, 0, reinterpret_cast<LPARAM>(posted)))
            delete posted;
    }

    // Fails only when CreateWindowExW fails. Sizing, placement and icons after that are
    // best-effort and report nothing.
    Result<void> create_window(const WindowRequest& request) override {
        assert(is_main_thread());
        auto native = std::make_unique<NativeWindow>();
        native->backend = this;
        native->label = request.label;

        // Without decorations the window is a bare popup. A non-resizable window loses both its
        // sizing border and its maximize box, which lets window_query and toggle_maximize judge
        // both by WS_THICKFRAME alone.
        const DWORD style =
            request.decorations
                ? (request.resizable ? WS_OVERLAPPEDWINDOW
                                     : WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME & ~WS_MAXIMIZEBOX)
                : WS_POPUP;
        const std::wstring title = win32::to_utf16(request.title);
        // Created hidden and off-size: the monitor it lands on decides the scale.
        HWND hwnd = ::CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT,
                                      CW_USEDEFAULT, 100, 100, nullptr, nullptr,
                                      ::GetModuleHandleW(nullptr), native.get());
        if (!hwnd) return win32::windows_error("could not create the window", ::GetLastError());
        // From here on, window_proc handles this window's messages instead of passing them
        // through.
        native->hwnd = hwnd;

        const double scale = scale_of(hwnd);
        // Turns the scale back into a DPI for AdjustWindowRectExForDpi: 1.5 becomes 144.
        const UINT dpi = static_cast<UINT>(std::lround(scale * 96));
        // Turns a logical client size into an outer window size. It scales to device pixels, then
        // adds the frame and caption of this style at this DPI. For example, 800x600 at 1.25
        // becomes a 1000x750 client area before the frame is added.
        auto outer = [&](double width, double height) {
            RECT rect{0, 0, to_device(width, scale), to_device(height, scale)};
            ::AdjustWindowRectExForDpi(&rect, style, FALSE, 0, dpi);
            return SIZE{rect.right - rect.left, rect.bottom - rect.top};
        };
        const SIZE size = outer(request.width, request.height);
        // A minimum is kept only if either side was given. A missing side counts as 0 logical
        // pixels, so its minimum is just the frame's own thickness.
        if (request.min_width || request.min_height)
            native->min_outer =
                outer(request.min_width.value_or(0), request.min_height.value_or(0));

        int x = CW_USEDEFAULT;
        int y = CW_USEDEFAULT;
        // Starts from the position Windows chose for CW_USEDEFAULT, so a window that is not
        // centred keeps the system's placement and only changes size.
        RECT placed{};
        ::GetWindowRect(hwnd, &placed);
        x = placed.left;
        y = placed.top;
        // Centres the window in the work area of the monitor it landed on, which leaves out the
        // taskbar. For example, a work area 1920 wide and a window 1000 wide give x = 460.
        if (request.centered) {
            MONITORINFO monitor{};
            monitor.cbSize = sizeof(monitor);
            ::GetMonitorInfoW(::MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY), &monitor);
            const RECT& work = monitor.rcWork;
            x = work.left + (work.right - work.left - size.cx) / 2;
            y = work.top + (work.bottom - work.top - size.cy) / 2;
        }
        ::SetWindowPos(hwnd, nullptr, x, y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);

        HICON icon = nullptr;
        if (request.icon) native->icon = make_icon(*request.icon);
        // The request's own icon wins over the default. The same handle serves as both the big and
        // the small icon.
        icon = native->icon ? native->icon.get() : m_default_icon.get();
        if (icon) {
            ::SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
            ::SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
        }
        // Keyed by label; window_query, toggle_maximize, close_window and the WM_DESTROY handler
        // all find the window through this map.
        m_windows.emplace(request.label, std::move(native));
        // A hidden window is left hidden here. For a visible one, focused chooses whether showing
        // it also activates it.
        if (request.visible) {
            ::ShowWindow(hwnd, request.focused ? SW_SHOW : SW_SHOWNOACTIVATE);
            ::UpdateWindow(hwnd);
        }
        return {};
    }

    // No web view yet: page scripts and deliveries have no page to reach.
    void add_page_script(const std::string&) override { assert(is_main_thread()); }
    // Accepts and drops every delivery, because there is no page to run it.
    void deliver(const std::string&, std::uint64_t, std::uint32_t, const std::string&) override {
        assert(is_main_thread());
    }

    // Answers from the window's live state at the time of the call. Sizes and positions are in
    // device pixels, not logical ones. An unknown label or query name gives an Error.
    Result<nlohmann::json> window_query(const std::string& label, std::string_view query,
                                        const nlohmann::json&) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return Error{"the window \"" + label + "\" is gone"};
        HWND hwnd = it->second->hwnd;
        using Json = nlohmann::json;
        const LONG style = ::GetWindowLongW(hwnd, GWL_STYLE);
        if (query == "title") {
            // The buffer is one longer than the reported length to hold the terminating null. It
            // is then cut to the count GetWindowTextW actually copied.
            std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(hwnd)) + 1, L'\0');
            title.resize(static_cast<std::size_t>(
                ::GetWindowTextW(hwnd, title.data(), static_cast<int>(title.size()))));
            return Json(win32::to_utf8(title));
        }
        if (query == "scale_factor") return Json(scale_of(hwnd));
        if (query == "is_maximized") return Json(::IsZoomed(hwnd) != FALSE);
        if (query == "is_minimized") return Json(::IsIconic(hwnd) != FALSE);
        if (query == "is_focused") return Json(::GetForegroundWindow() == hwnd);
        // WS_OVERLAPPEDWINDOW includes WS_CAPTION and WS_POPUP does not, so this tells decorated
        // windows apart from bare ones.
        if (query == "is_decorated") return Json((style & WS_CAPTION) != 0);
        // Both are answered by the sizing border, because create_window removes the maximize box
        // together with it.
        if (query == "is_resizable" || query == "is_maximizable")
            return Json((style & WS_THICKFRAME) != 0);
        if (query == "is_visible") return Json(::IsWindowVisible(hwnd) != FALSE);
        if (query == "is_enabled") return Json(::IsWindowEnabled(hwnd) != FALSE);
        // The client rectangle always starts at 0,0, so right and bottom are the width and height.
        // The web view size is the same because the web-view slot is the whole client area.
        if (query == "inner_size" || query == "webview_size") {
            RECT client{};
            ::GetClientRect(hwnd, &client);
            return Json{{"width", client.right}, {"height", client.bottom}};
        }
        // Screen coordinates of the whole window, frame included.
        if (query == "outer_size" || query == "outer_position") {
            RECT rect{};
            ::GetWindowRect(hwnd, &rect);
            if (query == "outer_size")
                return Json{{"width", rect.right - rect.left}, {"height", rect.bottom - rect.top}};
            return Json{{"x", rect.left}, {"y", rect.top}};
        }
        return Error{"the window query \"" + std::string(query) +
                     "\" means nothing on this platform"};
    }

    // Windows without a sizing border succeed with no change, just as their missing maximize box
    // suggests.
    Result<void> toggle_maximize(const std::string& label) override {
        assert(is_main_thread());
        auto it = m_windows.find(label);
        if (it == m_windows.end()) return Error{"the window \"" + label + "\" is gone"};
        HWND hwnd = it->second->hwnd;
        if ((::GetWindowLongW(hwnd, GWL_STYLE) & WS_THICKFRAME) == 0) return {};
        ::ShowWindow(hwnd, ::IsZoomed(hwnd) ? SW_RESTORE : SW_MAXIMIZE);
        return {};
    }

    // Always fails, whatever the label.
    Result<void> toggle_devtools(const std::string&) override {
        return Error{"the web inspector is not enabled in this build"};
    }

    // Dialogs and menus come with the Windows web view; until then they say so.
    void open_file_dialog(const std::string&, const FileOpenRequest&,
                          FileDialogDone done) override {
        // Each dialog callback is called before the function returns, with an error.
        done(Error{"the file dialog is not available in the Windows build yet"});
    }
    void show_message(const std::string&, const MessageRequest&, MessageDone done) override {
        done(Error{"message boxes are not available in the Windows build yet"});
    }
    Result<void> set_menu_bar(const std::string&, const std::vector<MenuView>*) override {
        return Error{"menus are not available in the Windows build yet"};
    }
    Result<void> popup_menu(const std::string&, const std::vector<MenuView>&,
                            std::optional<MenuPosition>) override {
        return Error{"menus are not available in the Windows build yet"};
    }
    Result<void> edit_command(const std::string&, EditCommand) override {
        return Error{"editing commands are not available in the Windows build yet"};
    }

    // As if the user had closed it: the close request goes through the hooks first.
    void close_window(const std::string& label) override {
        assert(is_main_thread());
        if (auto it = m_windows.find(label); it != m_windows.end())
            ::PostMessageW(it->second->hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
    }

    // GetMessageW returns 0 on WM_QUIT and -1 on failure, and either one ends the loop.
    // TranslateMessage produces character messages from key messages before dispatch.
    void run_loop() override {
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }

    // Only queues the quit; run_loop returns once GetMessageW retrieves it.
    void quit_loop() override {
        assert(is_main_thread());
        ::PostQuitMessage(0);
    }

private:
    // Dereferenced without a check, so the configuration must carry a sink before any window event
    // arrives.
    BackendSink& sink() { return *m_config.sink; }

    // Runs on the main thread because the dispatch window belongs to it. It takes ownership of the
    // pointer from post() before calling it, so the callable is freed once it has run.
    static LRESULT CALLBACK dispatch_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == kRunPosted) {
            std::unique_ptr<std::function<void()>> work(
                reinterpret_cast<std::function<void()>*>(lparam));
            (*work)();
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

    // Shared by every top-level window, and finds each one's record through GWLP_USERDATA.
    // Messages that arrive before WM_NCCREATE, before hwnd is set, or after WM_DESTROY has cleared
    // the pointer get only default handling.
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        // Stored at WM_NCCREATE, one of the first messages a new window receives, so later
        // messages can find the record.
        if (message == WM_NCCREATE) {
            const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                                reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* native = reinterpret_cast<NativeWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (native == nullptr || native->hwnd == nullptr)
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        Win32Backend* self = native->backend;
        switch (message) {
        case WM_CLOSE: {
            // A true answer from the sink keeps the window open. Returning 0 without calling
            // DefWindowProcW means only this code decides whether the window is destroyed.
            if (!self->sink().window_event(native->label,
                                           WindowEvent{WindowEvent::CloseRequested{}}))
                ::DestroyWindow(hwnd);
            return 0;
        }
        case WM_DESTROY: {
            // The label is copied because the record is freed when this case returns. Clearing the
            // user data keeps the messages that follow away from the freed record.
            std::string label = native->label;
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
            // The record outlives this handler's last use of it.
            auto owned = std::move(self->m_windows[label]);
            // Erased before Destroyed is reported, so whatever the sink does in response already
            // finds the window gone.
            self->m_windows.erase(label);
            self->sink().window_event(label, WindowEvent{WindowEvent::Destroyed{}});
            return 0;
        }
        case WM_GETMINMAXINFO: {
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            // Only a side that has a minimum is raised. A zero side leaves the system's own
            // minimum in place.
            if (native->min_outer.cx > 0) info->ptMinTrackSize.x = native->min_outer.cx;
            if (native->min_outer.cy > 0) info->ptMinTrackSize.y = native->min_outer.cy;
            return 0;
        }
        case WM_SIZE:
            // The low and high words are the client width and height in device pixels. Minimising
            // is skipped because it would report a 0x0 size.
            if (wparam != SIZE_MINIMIZED) {
                self->sink().window_event(native->label, WindowEvent{WindowEvent::Resized{
                                                             LOWORD(lparam), HIWORD(lparam)}});
            }
            return 0;
        case WM_MOVE:
            // The position is the client area's origin. Treating it as signed 16-bit lets
            // positions left of or above the primary monitor come out negative: 0xFFF6 becomes
            // -10.
            self->sink().window_event(
                native->label,
                WindowEvent{WindowEvent::Moved{static_cast<std::int16_t>(LOWORD(lparam)),
                                               static_cast<std::int16_t>(HIWORD(lparam))}});
            return 0;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            // One Focused event covers both messages, carrying true on gain and false on loss.
            self->sink().window_event(native->label,
                                      WindowEvent{WindowEvent::Focused{message == WM_SETFOCUS}});
            return 0;
        case WM_DPICHANGED: {
            // lparam holds the rectangle suggested for the new DPI. Applying it keeps the window's
            // logical size when it moves between monitors with different scaling.
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        default:
            return ::DefWindowProcW(hwnd, message, wparam, lparam);
        }
    }

    BackendConfig m_config;
    std::thread::id m_main_thread;
    HWND m_dispatch = nullptr;
    UniqueIcon m_default_icon;
    std::map<std::string, std::unique_ptr<NativeWindow>> m_windows;
};

} // namespace

// Only constructs the backend; init() must still run on the main thread before anything else is
// used.
std::unique_ptr<Backend> make_default_backend(BackendConfig config) {
    return std::make_unique<Win32Backend>(std::move(config));
}

} // namespace platform
