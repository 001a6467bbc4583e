// The floor of the start-up benchmark: bare GTK + WebKitGTK doing only the shell's window work.
// A 220x220 undecorated view of the splash page, served through a custom scheme from the assets
// folder; the server started beside it with piped standard input and output; on its port
// announcement a 1440x900 view related to the first on http://127.0.0.1:<port>/, then the
// splash closed. Closing the main window kills the server and exits.
//
//   startup_floor <server> <assets folder>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

struct Floor {
    std::string assets;
    GPid server = 0;
    GtkWidget* splash = nullptr;
    WebKitWebView* splash_view = nullptr;
    GtkWidget* main = nullptr;
};

Floor floor_state;

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
    const std::string name = webkit_uri_scheme_request_get_path(request);
    const std::string path = floor_state.assets + "/" + name;
    gchar* content = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!g_file_get_contents(path.c_str(), &content, &length, &error)) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* stream = g_memory_input_stream_new_from_data(content, length, g_free);
    const char* type = name.ends_with(".png") ? "image/png" : "text/html";
    webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(length), type);
    g_object_unref(stream);
}

gboolean on_main_delete(GtkWidget*, GdkEvent*, gpointer) {
    if (floor_state.server > 0) {
        kill(floor_state.server, SIGKILL);
        waitpid(floor_state.server, nullptr, 0);
        floor_state.server = 0;
    }
    gtk_main_quit();
    return FALSE;
}

void open_main(unsigned port) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Tavrin");
    gtk_window_set_role(GTK_WINDOW(window), "main");
    gtk_window_set_default_size(GTK_WINDOW(window), 1440, 900);
    GtkWidget* view = webkit_web_view_new_with_related_view(floor_state.splash_view);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_main_delete), nullptr);
    const std::string uri = "http://127.0.0.1:" + std::to_string(port) + "/";
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri.c_str());
    gtk_widget_show_all(window);
    floor_state.main = window;
    gtk_widget_destroy(floor_state.splash);
    floor_state.splash = nullptr;
}

gboolean on_server_output(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* line = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
    if (status != G_IO_STATUS_NORMAL) return FALSE;
    const std::string text(line, length);
    g_free(line);
    constexpr std::string_view prefix = "TAVRIN_PORT=";
    if (!floor_state.main && text.starts_with(prefix)) {
        const unsigned long port = std::strtoul(text.c_str() + prefix.size(), nullptr, 10);
        if (port > 0 && port < 65536) open_main(static_cast<unsigned>(port));
    }
    return TRUE;
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: startup_floor <server> <assets folder>\n");
        return 2;
    }
    floor_state.assets = argv[2];
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve_asset, nullptr, nullptr);

    GtkWidget* splash = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(splash), "Tavrin");
    gtk_window_set_role(GTK_WINDOW(splash), "splash");
    gtk_window_set_decorated(GTK_WINDOW(splash), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(splash), FALSE);
    gtk_window_set_position(GTK_WINDOW(splash), GTK_WIN_POS_CENTER);
    GtkWidget* view = webkit_web_view_new();
    gtk_widget_set_size_request(view, 220, 220);
    gtk_container_add(GTK_CONTAINER(splash), view);
    g_object_ref(view); // the main view is related to it after the splash is gone
    floor_state.splash = splash;
    floor_state.splash_view = WEBKIT_WEB_VIEW(view);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://localhost/index.html");
    gtk_widget_show_all(splash);

    char* server_argv[] = {argv[1], nullptr};
    gint out_fd = -1;
    gint in_fd = -1;
    GError* error = nullptr;
    // Standard input stays open: the server ends when it reaches end-of-file.
    if (!g_spawn_async_with_pipes(nullptr, server_argv, nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr,
                                  nullptr, &floor_state.server, &in_fd, &out_fd, nullptr, &error)) {
        std::fprintf(stderr, "cannot start the server: %s\n", error->message);
        return 1;
    }
    GIOChannel* channel = g_io_channel_unix_new(out_fd);
    g_io_add_watch(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_server_output,
                   nullptr);
    gtk_main();
    return 0;
}
