// tavrin_xclose: asks X11 windows to close the way a window manager does (WM_DELETE_WINDOW),
// for poking at the shell under Xvfb by hand or from scripts. Destroying the window instead
// (xdotool windowclose, xkill) makes GTK abort, which is not what a user's close looks like.

#include "tests/e2e/harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The same text serves as the --help output on stdout and as the tail of every usage error on
// stderr. The exit statuses it lists are the ones main returns: 0 when every close was sent, 1
// when nothing matched, and 2 for a usage error, a display that won't open or a failed send.
constexpr std::string_view usage =
    "usage: tavrin_xclose [--display :N] [--title TEXT] [--class NAME] [--role ROLE]\n"
    "                     [--wait MS] [--all]\n"
    "Sends WM_DELETE_WINDOW to the topmost mapped top-level window that matches every\n"
    "given criterion (--all: to every match). --class matches either part of WM_CLASS.\n"
    "--wait: wait up to MS milliseconds for a match to appear.\n"
    "Exit status: 0 sent, 1 no matching window, 2 usage or X error.\n";

// A criterion left unset matches every window, and each one that is set must equal its field
// exactly, as a whole string and not a substring. --class is compared against both res_name and
// res_class, so either one is enough.
struct Criteria {
    std::optional<std::string> title;
    std::optional<std::string> wm_class;
    std::optional<std::string> role;

    [[nodiscard]] bool matches(const tavrin::e2e::WindowInfo& window) const {
        return (!title || window.title == *title) &&
               (!wm_class || window.res_name == *wm_class || window.res_class == *wm_class) &&
               (!role || window.role == *role);
    }
};

// Prints the message and then the usage to stderr, and exits with status 2. Being noreturn lets
// the value lambda call it on its error branch without having to return a string.
[[noreturn]] void fail_usage(std::string_view message) {
    std::fprintf(stderr, "tavrin_xclose: %.*s\n%.*s", static_cast<int>(message.size()),
                 message.data(), static_cast<int>(usage.size()), usage.data());
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    using namespace tavrin::e2e;

    const char* display_env = std::getenv("DISPLAY");
    std::string display = display_env != nullptr ? display_env : "";
    Criteria criteria;
    milliseconds wait{0};
    bool all = false;

    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Takes the next argument by advancing i, so the loop does not read it again as a flag. A
        // flag that comes last, with no value after it, ends in a usage error.
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) fail_usage(std::string(arg) + " needs a value");
            return std::string(args[++i]);
        };
        if (arg == "--display") {
            display = value();
        } else if (arg == "--title") {
            criteria.title = value();
        } else if (arg == "--class") {
            criteria.wm_class = value();
        } else if (arg == "--role") {
            criteria.role = value();
        } else if (arg == "--wait") {
            const std::string text = value();
            char* end = nullptr;
            // The end-pointer check rejects trailing text such as "10ms", and the two other tests
            // reject an empty value and negative numbers. For example, "250" sets a 250 ms wait.
            const long ms = std::strtol(text.c_str(), &end, 10);
            if (text.empty() || *end != '\0' || ms < 0) fail_usage("--wait needs milliseconds");
            wait = milliseconds{ms};
        } else if (arg == "--all") {
            all = true;
        } else if (arg == "--help" || arg == "-h") {
            // --help exits with 0 at once, before the criteria and display checks, so it works
            // with no DISPLAY set.
            std::fputs(usage.data(), stdout);
            return 0;
        } else {
            fail_usage("unknown argument " + std::string(arg));
        }
    }
    // With no criterion at all, every window would match, so the call is refused.
    if (!criteria.title && !criteria.wm_class && !criteria.role)
        fail_usage("give at least one of --title, --class, --role");
    // DISPLAY is read before the arguments are parsed, so --display overrides it.
    if (display.empty()) fail_usage("no display: set DISPLAY or pass --display");

    auto x = XDisplay::open(display);
    if (!x) {
        std::fprintf(stderr, "tavrin_xclose: %s\n", x.error().message.c_str());
        return 2;
    }
    const auto predicate = [&](const WindowInfo& window) { return criteria.matches(window); };
    // The result of the wait is ignored. The listing below decides whether anything matched, so a
    // wait that times out still ends in exit 1 with the list of mapped windows.
    if (wait.count() > 0) (void)x->wait_for_window(predicate, wait);

    std::vector<WindowInfo> matches;
    for (auto& window : x->list_windows())
        if (predicate(window)) matches.push_back(std::move(window));
    if (matches.empty()) {
        std::fprintf(stderr, "tavrin_xclose: no matching window; mapped windows:\n%s",
                     x->describe_windows().c_str());
        return 1;
    }
    // Matches is not empty here, so end() - 1 is valid. The erase treats the last match in
    // list_windows order as the topmost one.
    if (!all) matches.erase(matches.begin(), matches.end() - 1); // keep the topmost

    // Under --all, a failed send does not stop the other windows. Status becomes 2, while the id
    // of each window that was sent is still printed in hex.
    int status = 0;
    for (const auto& window : matches) {
        if (auto sent = x->close_window(window.id); !sent) {
            std::fprintf(stderr, "tavrin_xclose: %s\n", sent.error().message.c_str());
            status = 2;
        } else {
            std::printf("0x%lx\n", window.id);
        }
    }
    return status;
}
