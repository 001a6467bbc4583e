// The floor of the bridge benchmark: bare WebKitGTK with a raw script-message handler that
// answers at once, timed by the same page code as the shell's bridge. Prints the figures as
// one JSON line and exits.

#include "tests/fixtures/round_trip_script.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

// Answers each "floor" message straight away with a fixed string built in the sender's JavaScript
// context, so the page's promise resolves with no work in between; returning TRUE stops any other
// handler from running for the message.
gboolean on_call(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                 gpointer) {
    JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "0.2.0");
    webkit_script_message_reply_return_value(reply, answer);
    // The reply has already been handed over, so this function's own reference to the answer can
    // go.
    g_object_unref(answer);
    return TRUE;
}

// Prints the figures the page sends as one line and flushes at once, so a parent reading standard
// output has the line before the process exits; quitting the main loop lets main return 0.
void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    std::printf("%s\n", text);
    std::fflush(stdout);
    g_free(text);
    gtk_main_quit();
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* scripts = webkit_user_content_manager_new();
    // Registered with a reply, so the page's postMessage on "floor" returns a promise that
    // resolves to what on_call sends back.
    webkit_user_content_manager_register_script_message_handler_with_reply(scripts, "floor",
                                                                           nullptr);
    webkit_user_content_manager_register_script_message_handler(scripts, "done");
    // The "::floor" detail limits this connection to messages sent to the "floor" handler.
    g_signal_connect(scripts, "script-message-with-reply-received::floor", G_CALLBACK(on_call),
                     nullptr);
    g_signal_connect(scripts, "script-message-received::done", G_CALLBACK(on_done), nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(scripts);
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);

    // The shared measuring script comes first, then a call that times one postMessage per call and
    // posts the figures as JSON text to "done".
    const std::string page =
        "<!doctype html><meta charset=\"utf-8\"><script>" +
        std::string(tavrin::fixture::round_trip_script) +
        "(async function () {\n"
        "  const floor = window.webkit.messageHandlers.floor;\n"
        "  const figures = await measure(function () { return floor.postMessage('version'); });\n"
        "  window.webkit.messageHandlers.done.postMessage(JSON.stringify(figures));\n"
        "})();</script>";
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "http://127.0.0.1/");
    // Runs until on_done quits the loop.
    gtk_main();
    return 0;
}
