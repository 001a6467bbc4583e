/*
 * X11 side of the end-to-end harness. XDisplay inspects and drives windows on an X server through
 * Xlib and XTest, and MapWatch records map and unmap events on a background thread. Each opens its
 * own Display connection after installing a shared error handler, and keeps that connection in a
 * private State that it closes on destruction. XDisplay builds WindowInfo records from window
 * properties, looks past window-manager frames to client windows, and offers polling waits,
 * synthetic input, focus, one-pixel reads and PNG screenshots encoded here with zlib. X errors are
 * not fatal: calls that care clear last_x_error, sync, then check it.
 */
#include "tests/e2e/harness.hpp"
#include "tests/e2e/harness_detail.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace tavrin::e2e {

using namespace detail;

namespace {

// Error code of the latest X error on any connection. close_window and set_focus reset it to 0,
// call XSync, then read it.
std::atomic<int> last_x_error{0};

// Windows come and go while we inspect them; Xlib's default handler would exit the test.
int record_x_error(Display*, XErrorEvent* event) {
    last_x_error = event->error_code;
    return 0;
}

// unique_ptr deleter for memory that Xlib allocated, skipping null.
struct XFreeDeleter {
    void operator()(void* data) const {
        if (data != nullptr) XFree(data);
    }
};

// unique_ptr deleter that frees an XImage and its pixel data together.
struct XImageDeleter {
    void operator()(XImage* image) const {
        if (image != nullptr) XDestroyImage(image);
    }
};
using ImagePtr = std::unique_ptr<XImage, XImageDeleter>;

// A property as read: its type atom, its item size in bits, and its items in the container for
// that format. Format 16 leaves both containers empty.
struct Property {
    Atom type = None;
    int format = 0;
    std::string bytes{};                // format 8
    std::vector<unsigned long> longs{}; // format 32 (Xlib hands them out as C longs)
};

// Reads up to 1 << 20 32-bit units of any type without deleting the property. Xlib's buffer is
// wrapped before any check, so every return frees it. A missing property comes back with type None
// and yields nullopt. Format-32 items arrive as C longs, so count * sizeof(long) bytes are copied.
[[nodiscard]] std::optional<Property> read_property(Display* display, Window window, Atom name) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* raw = nullptr;
    const int status =
        XGetWindowProperty(display, window, name, 0, 1L << 20, False, AnyPropertyType, &type,
                           &format, &count, &remaining, &raw);
    const std::unique_ptr<unsigned char, XFreeDeleter> data(raw);
    if (status != Success || type == None) return std::nullopt;
    Property property{.type = type, .format = format};
    if (format == 8) {
        property.bytes.assign(reinterpret_cast<const char*>(data.get()), count);
    } else if (format == 32) {
        property.longs.resize(count);
        std::memcpy(property.longs.data(), data.get(), count * sizeof(long));
    }
    return property;
}

// Returns the 8-bit bytes with trailing NULs stripped, or an empty string when the property is
// missing. Embedded NULs stay, which window_info relies on to split WM_CLASS.
[[nodiscard]] std::string read_string(Display* display, Window window, Atom name) {
    auto property = read_property(display, window, name);
    if (!property) return {};
    std::string text = std::move(property->bytes);
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// Scales the bits under mask to 0..255 with rounding. Example: mask 0xf800 gives shift 11 and max
// 31, and value 16 becomes (16*255 + 15) / 31 = 132. A zero mask yields 0 instead of dividing by
// zero.
[[nodiscard]] std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    const int shift = std::countr_zero(mask);
    const unsigned long value = (pixel & mask) >> shift;
    const unsigned long max = mask >> shift;
    return static_cast<std::uint8_t>((value * 255 + max / 2) / max);
}

// Converts one pixel through the image's own channel masks, so the result follows whatever bit
// layout those masks describe.
[[nodiscard]] Rgb pixel_colour(XImage* image, int x, int y) {
    const unsigned long pixel = XGetPixel(image, x, y);
    return Rgb{channel(pixel, image->red_mask), channel(pixel, image->green_mask),
               channel(pixel, image->blue_mask)};
}

// Appends the value most significant byte first, as PNG requires.
void append_be32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xff);
}

// Writes length, type, data, then a CRC. The CRC covers type and data but not the length, which is
// why start is taken after the length is written.
void append_png_chunk(std::string& png, std::string_view type, std::string_view data) {
    append_be32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = png.size();
    png += type;
    png += data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + start),
                           static_cast<uInt>(png.size() - start));
    append_be32(png, static_cast<std::uint32_t>(crc));
}

// An 8-bit RGB PNG: no filtering, one zlib stream. Enough for looking at a failed test.
[[nodiscard]] Result<void> write_png(const std::filesystem::path& path, unsigned width,
                                     unsigned height, const std::string& rgb) {
    // Every row gets a leading filter byte 0 followed by width*3 colour bytes. For example, width
    // 2 and height 1 give 7 raw bytes. rgb must hold at least width*height*3 bytes.
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (unsigned row = 0; row < height; ++row) {
        raw += '\0';
        raw.append(rgb, static_cast<std::size_t>(row) * width * 3,
                   static_cast<std::size_t>(width) * 3);
    }
    // compressBound gives an upper limit for the buffer. compress2 then writes the real size back
    // into compressed_size, which trims the string.
    uLongf compressed_size = compressBound(static_cast<uLong>(raw.size()));
    std::string compressed(compressed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressed_size,
                  reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
                  Z_BEST_SPEED) != Z_OK)
        return Error{"cannot compress the screenshot"};
    compressed.resize(compressed_size);

    std::string header;
    append_be32(header, width);
    append_be32(header, height);
    header +=
        std::string{8, 2, 0, 0, 0}; // 8 bits per channel, RGB, deflate, no filter, no interlace
    // The fixed eight-byte signature every PNG file starts with.
    std::string png = "\x89PNG\r\n\x1a\n";
    append_png_chunk(png, "IHDR", header);
    append_png_chunk(png, "IDAT", compressed);
    append_png_chunk(png, "IEND", {});

    // Checking the stream after the write catches both a failed open and a short write.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out) return Error{"cannot write " + path.string()};
    return {};
}

// Formats a window id in lower-case hex with a 0x prefix, for messages.
[[nodiscard]] std::string hex_window(unsigned long window) {
    std::ostringstream out;
    out << "0x" << std::hex << window;
    return out.str();
}

} // namespace

// call_once installs the handler a single time even if connections open concurrently. It replaces
// Xlib's default handler for the whole process.
void detail::install_x_error_handler() {
    static std::once_flag once;
    std::call_once(once, [] { XSetErrorHandler(record_x_error); });
}

// -----------------------------------------------------------------------------------------
// X11

std::string to_string(const Rgb& colour) {
    // Exactly fits '#', two hex digits per channel and the terminating NUL, for example "#2b5797".
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
    return text;
}

// One-line description used in timeout messages. It gives the id, title, role, name/class, WxH+X+Y
// geometry and the mapped, override-redirect and decoration flags.
std::string to_string(const WindowInfo& window) {
    std::ostringstream out;
    out << hex_window(window.id) << " title=\"" << window.title << "\" role=\"" << window.role
        << "\" class=\"" << window.res_name << "/" << window.res_class << "\" " << window.width
        << "x" << window.height << "+" << window.x << "+" << window.y
        << (window.mapped ? " mapped" : " unmapped")
        << (window.override_redirect ? " override-redirect" : "")
        << (window.decorated() ? " decorated" : " undecorated");
    return out.str();
}

// Each predicate owns its moved-in string, so it stays valid after the argument is gone.
WindowPredicate with_role(std::string role) {
    return [role = std::move(role)](const WindowInfo& window) { return window.role == role; };
}

WindowPredicate with_title(std::string title) {
    return [title = std::move(title)](const WindowInfo& window) { return window.title == title; };
}

// Matches either half of WM_CLASS, so both "probe" and "Probe" find the test's window.
WindowPredicate with_class(std::string name) {
    return [name = std::move(name)](const WindowInfo& window) {
        return window.res_name == name || window.res_class == name;
    };
}

// Owns the connection and the atoms interned by open(), and closes the connection on destruction.
// Copying is disabled so only one owner can close it. XDisplay moves the State by pointer.
struct XDisplay::State {
    Display* display = nullptr;
    Window root = None;
    Atom net_wm_name = None;
    Atom wm_window_role = None;
    Atom motif_wm_hints = None;
    Atom net_wm_pid = None;
    Atom net_wm_icon = None;
    Atom wm_state = None;
    Atom wm_protocols = None;
    Atom wm_delete_window = None;

    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (display != nullptr) XCloseDisplay(display);
    }

    [[nodiscard]] bool has_property(Window window, Atom name) const {
        return read_property(display, window, name).has_value();
    }

    // Under a window manager the client sits inside a frame; it is the one with WM_STATE.
    [[nodiscard]] Window client_of(Window window, int depth) const {
        // A window that has WM_STATE or WM_CLASS counts as a client and is returned as it is, and
        // depth 0 also stops the search. Otherwise the children are searched depth-first and the
        // first that resolves to a client wins. When none does, or the query fails, the window
        // passed in comes back.
        if (has_property(window, wm_state) || has_property(window, XA_WM_CLASS) || depth == 0)
            return window;
        Window root_return = None;
        Window parent = None;
        Window* raw_children = nullptr;
        unsigned count = 0;
        if (XQueryTree(display, window, &root_return, &parent, &raw_children, &count) == 0)
            return window;
        const std::unique_ptr<Window, XFreeDeleter> children(raw_children);
        for (unsigned i = 0; i < count; ++i) {
            const Window client = client_of(children.get()[i], depth - 1);
            if (has_property(client, wm_state) || has_property(client, XA_WM_CLASS)) return client;
        }
        return window;
    }
};

XDisplay::XDisplay(std::unique_ptr<State> state) : m_state(std::move(state)) {}
XDisplay::XDisplay(XDisplay&& other) noexcept = default;
XDisplay& XDisplay::operator=(XDisplay&& other) noexcept = default;
XDisplay::~XDisplay() = default;

// Interns each atom once per connection; False means an atom not yet known to the server is
// created. window_info then reuses the stored values on every call.
Result<XDisplay> XDisplay::open(const std::string& display) {
    install_x_error_handler();
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(display.c_str());
    if (state->display == nullptr) return Error{"cannot open X display " + display};
    Display* d = state->display;
    state->root = DefaultRootWindow(d);
    state->net_wm_name = XInternAtom(d, "_NET_WM_NAME", False);
    state->wm_window_role = XInternAtom(d, "WM_WINDOW_ROLE", False);
    state->motif_wm_hints = XInternAtom(d, "_MOTIF_WM_HINTS", False);
    state->net_wm_pid = XInternAtom(d, "_NET_WM_PID", False);
    state->net_wm_icon = XInternAtom(d, "_NET_WM_ICON", False);
    state->wm_state = XInternAtom(d, "WM_STATE", False);
    state->wm_protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    state->wm_delete_window = XInternAtom(d, "WM_DELETE_WINDOW", False);
    return XDisplay(std::move(state));
}

// Returns nullopt when the window no longer exists. X errors from these lookups go to
// record_x_error instead of ending the process.
std::optional<WindowInfo> XDisplay::window_info(unsigned long window) {
    Display* d = m_state->display;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(d, window, &attributes) == 0) return std::nullopt;

    WindowInfo info;
    info.id = window;
    Window child = None;
    // Translating 0,0 into root coordinates gives the absolute position even when a frame, not the
    // root, is the parent.
    if (XTranslateCoordinates(d, window, m_state->root, 0, 0, &info.x, &info.y, &child) == 0)
        return std::nullopt;
    info.width = static_cast<unsigned>(attributes.width);
    info.height = static_cast<unsigned>(attributes.height);
    info.mapped = attributes.map_state != IsUnmapped;
    info.override_redirect = attributes.override_redirect != False;

    info.wm_name = read_string(d, window, XA_WM_NAME);
    info.net_wm_name = read_string(d, window, m_state->net_wm_name);
    info.title = info.net_wm_name.empty() ? info.wm_name : info.net_wm_name;
    const std::string wm_class = read_string(d, window, XA_WM_CLASS);
    // read_string leaves WM_CLASS as "name\0class". With no NUL present, the whole text is the
    // name and the class stays empty.
    const auto nul = wm_class.find('\0');
    info.res_name = wm_class.substr(0, nul);
    if (nul != std::string::npos) info.res_class = wm_class.substr(nul + 1);
    info.role = read_string(d, window, m_state->wm_window_role);

    // Motif hints: flags, functions, decorations, input mode, status; bit 1 of the flags
    // says the decorations field is meaningful.
    constexpr unsigned long motif_decorations_flag = 1UL << 1;
    if (const auto hints = read_property(d, window, m_state->motif_wm_hints);
        hints && hints->longs.size() >= 3 && (hints->longs[0] & motif_decorations_flag) != 0)
        info.motif_decorations = hints->longs[2];
    if (const auto pid = read_property(d, window, m_state->net_wm_pid); pid && !pid->longs.empty())
        info.net_wm_pid = pid->longs[0];
    if (const auto icon = read_property(d, window, m_state->net_wm_icon); icon) {
        const auto& longs = icon->longs;
        // _NET_WM_ICON holds entries of width, height, then width*height ARGB values. A truncated
        // entry stops parsing and keeps the icons before it. Example: longs {2, 1, a, b} give one
        // 2x1 icon and at becomes 4.
        for (std::size_t at = 0; at + 2 <= longs.size();) {
            WindowInfo::Icon one{.width = static_cast<unsigned>(longs[at]),
                                 .height = static_cast<unsigned>(longs[at + 1])};
            const std::size_t pixels = std::size_t{one.width} * one.height;
            if (at + 2 + pixels > longs.size()) break;
            for (std::size_t i = 0; i < pixels; ++i)
                one.argb.push_back(static_cast<std::uint32_t>(longs[at + 2 + i]));
            info.icons.push_back(std::move(one));
            at += 2 + pixels;
        }
    }
    // accepts_delete is true only when WM_PROTOCOLS lists WM_DELETE_WINDOW.
    if (const auto protocols = read_property(d, window, m_state->wm_protocols); protocols)
        info.accepts_delete = std::ranges::find(protocols->longs, m_state->wm_delete_window) !=
                              protocols->longs.end();
    return info;
}

// Walks the root's direct children in the order XQueryTree returns them, bottom of the stack
// first. It skips windows that vanish, and unmapped ones when the scope is mapped. Each remaining
// window resolves to its client at most two levels down, through a frame.
std::vector<WindowInfo> XDisplay::list_windows(WindowScope scope) {
    Display* d = m_state->display;
    Window root_return = None;
    Window parent = None;
    Window* raw_children = nullptr;
    unsigned count = 0;
    std::vector<WindowInfo> windows;
    if (XQueryTree(d, m_state->root, &root_return, &parent, &raw_children, &count) == 0)
        return windows;
    const std::unique_ptr<Window, XFreeDeleter> children(raw_children);
    for (unsigned i = 0; i < count; ++i) {
        const Window top = children.get()[i];
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(d, top, &attributes) == 0) continue;
        if (scope == WindowScope::mapped && attributes.map_state == IsUnmapped) continue;
        if (auto info = window_info(m_state->client_of(top, 2))) windows.push_back(*info);
    }
    return windows;
}

// Polls list_windows until the predicate matches. Because the list runs bottom to top, the last
// match kept is the topmost one. On timeout, the error lists the windows present at that moment.
Result<WindowInfo> XDisplay::wait_for_window(const WindowPredicate& predicate, milliseconds timeout,
                                             std::string_view what) {
    std::optional<WindowInfo> found;
    const bool ok = poll_until(timeout, [&] {
        for (auto& window : list_windows())
            if (predicate(window)) found = std::move(window); // the topmost match wins
        return found.has_value();
    });
    if (ok) return std::move(*found);
    return Error{"timed out after " + ms_text(timeout) + " waiting for " + std::string(what) +
                 "; mapped windows:\n" + describe_windows()};
}

// Succeeds once no listed window matches the predicate.
Result<void> XDisplay::wait_for_window_gone(const WindowPredicate& predicate, milliseconds timeout,
                                            std::string_view what) {
    const bool ok =
        poll_until(timeout, [&] { return std::ranges::none_of(list_windows(), predicate); });
    if (ok) return {};
    return Error{"timed out after " + ms_text(timeout) + " waiting for " + std::string(what) +
                 " to go; mapped windows:\n" + describe_windows()};
}

// Checks first that the window exists and advertises WM_DELETE_WINDOW. It then sends the protocol
// message with an empty event mask, which X delivers to the window's owner, so this asks the
// window to close but never destroys it.
Result<void> XDisplay::close_window(unsigned long window) {
    const auto info = window_info(window);
    if (!info) return Error{"window " + hex_window(window) + " does not exist"};
    if (!info->accepts_delete)
        return Error{"window " + hex_window(window) + " does not take WM_DELETE_WINDOW"};

    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = m_state->wm_protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(m_state->wm_delete_window);
    event.xclient.data.l[1] = CurrentTime;
    // The reset must come before the send, and XSync must run before the check, so that only an
    // error from this request is counted.
    last_x_error = 0;
    const Status sent = XSendEvent(m_state->display, window, False, NoEventMask, &event);
    XSync(m_state->display, False);
    if (sent == 0 || last_x_error != 0)
        return Error{"cannot send WM_DELETE_WINDOW to " + hex_window(window) + " (X error " +
                     std::to_string(last_x_error.load()) + ")"};
    return {};
}

// Requires XTest. It moves the pointer to x,y on the current screen (-1), then presses and
// releases button 1. XSync flushes the fake events before returning.
Result<void> XDisplay::click(int x, int y) {
    Display* d = m_state->display;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
        return Error{"the X server has no XTest extension"};
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XSync(d, False);
    return {};
}

// Keycodes for the keysym and for every modifier are looked up first, so an unknown name fails
// before any key goes down. Modifiers are pressed in order, the key is tapped, and the modifiers
// are released in reverse. ctrl, shift and alt map to left-hand keysyms, and any other name is
// used as a keysym itself.
Result<void> XDisplay::key(std::string_view keysym, std::vector<std::string> modifiers) {
    Display* d = m_state->display;
    auto code_of = [d](const std::string& name) -> KeyCode {
        const KeySym sym = XStringToKeysym(name.c_str());
        return sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    };
    const KeyCode main_code = code_of(std::string(keysym));
    if (main_code == 0) return Error{"no key for the keysym \"" + std::string(keysym) + "\""};
    std::vector<KeyCode> held;
    for (const auto& modifier : modifiers) {
        const std::string name = modifier == "ctrl"    ? "Control_L"
                                 : modifier == "shift" ? "Shift_L"
                                 : modifier == "alt"   ? "Alt_L"
                                                       : modifier;
        const KeyCode code = code_of(name);
        if (code == 0) return Error{"no key for the modifier \"" + modifier + "\""};
        held.push_back(code);
    }
    for (KeyCode code : held)
        XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, main_code, True, CurrentTime);
    XTestFakeKeyEvent(d, main_code, False, CurrentTime);
    for (auto it = held.rbegin(); it != held.rend(); ++it)
        XTestFakeKeyEvent(d, *it, False, CurrentTime);
    XSync(d, False);
    return {};
}

// Types through key() one character at a time. Letters and digits use their own keysym, with shift
// for capitals, and a few punctuation marks map to named keysyms. Any other character fails, and
// the characters before it stay typed. Example: "A_b" sends shift+A, shift+underscore, then b.
Result<void> XDisplay::type_text(std::string_view text) {
    for (const char c : text) {
        std::string name;
        std::vector<std::string> modifiers;
        switch (c) {
        case '/':
            name = "slash";
            break;
        case '.':
            name = "period";
            break;
        case '-':
            name = "minus";
            break;
        case '_':
            name = "underscore";
            modifiers.push_back("shift");
            break;
        case ' ':
            name = "space";
            break;
        default:
            if (!std::isalnum(static_cast<unsigned char>(c)))
                return Error{std::string("cannot type the character '") + c + "'"};
            name = std::string(1, c);
            if (std::isupper(static_cast<unsigned char>(c))) modifiers.push_back("shift");
        }
        if (auto typed = key(name, modifiers); !typed) return typed;
    }
    return {};
}

// Errors from XSetInputFocus surface only after XSync, hence the reset, sync and check.
Result<void> XDisplay::set_focus(unsigned long window) {
    last_x_error = 0;
    XSetInputFocus(m_state->display, window, RevertToParent, CurrentTime);
    XSync(m_state->display, False);
    if (last_x_error != 0)
        return Error{"cannot focus " + hex_window(window) + " (X error " +
                     std::to_string(last_x_error.load()) + ")"};
    return {};
}

// Captures the whole root window and converts each pixel to three RGB bytes, row by row, which is
// the layout write_png expects.
Result<void> XDisplay::screenshot(const std::filesystem::path& path) {
    Display* d = m_state->display;
    XWindowAttributes root{};
    XGetWindowAttributes(d, m_state->root, &root);
    const ImagePtr image(XGetImage(d, m_state->root, 0, 0, static_cast<unsigned>(root.width),
                                   static_cast<unsigned>(root.height), AllPlanes, ZPixmap));
    if (!image) return Error{"cannot read the root window's pixels"};
    std::string rgb;
    rgb.reserve(static_cast<std::size_t>(root.width) * static_cast<std::size_t>(root.height) * 3);
    for (int y = 0; y < root.height; ++y) {
        for (int x = 0; x < root.width; ++x) {
            const Rgb colour = pixel_colour(image.get(), x, y);
            rgb += static_cast<char>(colour.red);
            rgb += static_cast<char>(colour.green);
            rgb += static_cast<char>(colour.blue);
        }
    }
    return write_png(path, static_cast<unsigned>(root.width), static_cast<unsigned>(root.height),
                     rgb);
}

// Rejects coordinates outside the root window before reading a 1x1 image there. For example, with
// width 1280, x must lie in 0..1279.
Result<Rgb> XDisplay::pixel_at(int x, int y) {
    Display* d = m_state->display;
    XWindowAttributes root{};
    XGetWindowAttributes(d, m_state->root, &root);
    if (x < 0 || y < 0 || x >= root.width || y >= root.height)
        return Error{"pixel " + std::to_string(x) + "," + std::to_string(y) +
                     " lies outside the screen"};
    const ImagePtr image(XGetImage(d, m_state->root, x, y, 1, 1, AllPlanes, ZPixmap));
    if (!image) return Error{"cannot read the root window's pixels"};
    return pixel_colour(image.get(), 0, 0);
}

// Lists the windows one per line for error messages, or "(none)" when the list is empty.
std::string XDisplay::describe_windows() {
    std::string text;
    for (const auto& window : list_windows())
        text += "  " + to_string(window) + "\n";
    return text.empty() ? "  (none)\n" : text;
}

// -----------------------------------------------------------------------------------------
// MapWatch

struct MapWatch::State {
    // Opened by start(). After that, only the watcher thread uses it, until the destructor closes
    // it after the join.
    Display* display = nullptr;
    Atom wm_window_role = None;
    // Guards maps, unmaps and seq, which the watcher thread and the readers share.
    mutable std::mutex mutex;
    std::vector<Mapped> maps;
    std::vector<Unmapped> unmaps;
    // One counter shared by both lists, so seq orders maps against unmaps.
    std::uint64_t seq = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    // Drains every pending event, recording unmaps and maps with a timestamp and a shared sequence
    // number, then sleeps 0.5 ms. stop is checked only between drains. A mapped window's role is
    // read before taking the lock, so readers never wait on that round trip.
    void run() {
        while (!stop) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == UnmapNotify) {
                    const std::lock_guard lock(mutex);
                    unmaps.push_back(
                        {.window = event.xunmap.window, .t_ms = monotonic_ms(), .seq = ++seq});
                    continue;
                }
                if (event.type != MapNotify) continue;
                Mapped mapped{.window = event.xmap.window,
                              .role = read_string(display, event.xmap.window, wm_window_role),
                              .t_ms = monotonic_ms(),
                              .seq = 0};
                const std::lock_guard lock(mutex);
                mapped.seq = ++seq;
                maps.push_back(std::move(mapped));
            }
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    }
};

MapWatch::MapWatch(std::unique_ptr<State> state) : m_state(std::move(state)) {}

// Stop, join, then close: the thread has to be finished before its connection goes away.
MapWatch::~MapWatch() {
    m_state->stop = true;
    m_state->thread.join();
    XCloseDisplay(m_state->display);
}

// SubstructureNotify on the root reports maps and unmaps of the root's children. XSync makes the
// selection take effect before the thread starts, so maps after start() returns are seen. The
// thread keeps a raw State pointer, which stays valid because moving the unique_ptr does not move
// the State.
Result<std::unique_ptr<MapWatch>> MapWatch::start(const std::string& display) {
    detail::install_x_error_handler();
    auto state = std::make_unique<State>();
    state->display = XOpenDisplay(display.c_str());
    if (state->display == nullptr) return Error{"cannot open X display " + display};
    state->wm_window_role = XInternAtom(state->display, "WM_WINDOW_ROLE", False);
    XSelectInput(state->display, DefaultRootWindow(state->display), SubstructureNotifyMask);
    XSync(state->display, False);
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<MapWatch>(new MapWatch(std::move(state)));
}

// Returns a copy taken under the lock, so callers can iterate over it while the thread keeps
// appending.
std::vector<MapWatch::Mapped> MapWatch::maps() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->maps;
}

std::vector<MapWatch::Unmapped> MapWatch::unmaps() const {
    const std::lock_guard lock(m_state->mutex);
    return m_state->unmaps;
}

// Polls every 2 ms for the first recorded map with the role, including maps from before the call.
// The list is checked before the deadline, so even a zero timeout sees maps already recorded.
Result<MapWatch::Mapped> MapWatch::wait_for_map(const std::string& role,
                                                milliseconds timeout) const {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& mapped : maps())
            if (mapped.role == role) return mapped;
        if (std::chrono::steady_clock::now() >= until)
            return Error{"no window with role \"" + role + "\" was mapped"};
        std::this_thread::sleep_for(milliseconds(2));
    }
}

} // namespace tavrin::e2e
