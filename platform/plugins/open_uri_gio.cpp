// The default handler as the desktop's MIME associations name it (GIO reads the XDG
// mimeapps.list files and .desktop entries), launched directly.

#include "platform/plugins/open_uri.hpp"

#include <gio/gio.h>

#include <string>

namespace platform::plugins {

Result<void> open_with_default_handler(std::string_view uri) {
    const std::string text(uri);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) return {};
    std::string message =
        "could not open " + text + ": " + (error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return Error{std::move(message)};
}

} // namespace platform::plugins
