// The window, web-view and event sets: queries of the calling window's state through the
// backend, and events between pages (and from native code to pages) across windows.

#include "platform/app/command_set_parts.hpp"
#include "platform/app/command_sets.hpp"

#include <algorithm>
#include <vector>

namespace platform {
namespace {

using Json = nlohmann::json;

// The calling window's state; "get_all_windows" and "internal_toggle_maximize" aside, each is
// answered by the backend under its own name.
constexpr std::string_view kWindowQueries[] = {"activity_name",
                                               "available_monitors",
                                               "current_monitor",
                                               "cursor_position",
                                               "inner_position",
                                               "inner_size",
                                               "is_always_on_top",
                                               "is_closable",
                                               "is_decorated",
                                               "is_enabled",
                                               "is_focused",
                                               "is_fullscreen",
                                               "is_maximizable",
                                               "is_maximized",
                                               "is_minimizable",
                                               "is_minimized",
                                               "is_resizable",
                                               "is_visible",
                                               "monitor_from_point",
                                               "outer_position",
                                               "outer_size",
                                               "primary_monitor",
                                               "scale_factor",
                                               "scene_identifier",
                                               "theme",
                                               "title"};

// One page subscription, stored by "plugin:event|listen".
struct Listener {
    // Taken from the bus counter and returned to the page, which passes it back to unlisten. It
    // also travels with each delivered event.
    std::uint64_t id = 0;
    std::string event;
    std::string window_label;
    // Together with window_label, names the document that deliver sends to.
    std::uint64_t frame_id = 0;
    // The page's callback id. listen refuses values above 32 bits before storing it.
    std::uint32_t handler = 0;
};

// Listeners registered by pages. Touched on the main thread only (the event set's handlers
// run there), so it needs no lock.
struct EventBus {
    // Pre-incremented before each use, so the first listener id is 1.
    std::uint64_t next_id = 0;
    std::vector<Listener> listeners;
};

// The first call registers the bus. register_if_absent keeps the first value it stored, so every
// caller shares one bus.
std::shared_ptr<EventBus> event_bus(const ApplicationHandle& app) {
    app.state().register_if_absent(std::make_shared<EventBus>());
    return app.state().get<EventBus>();
}

Result<std::string> event_name(const Json& args) {
    auto it = args.find("event");
    // The empty check comes first, so "" gets this message rather than the character-set message.
    if (it == args.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return Error{"argument \"event\" must be a non-empty string"};
    const auto& name = it->get_ref<const std::string&>();
    // Each byte must be a letter, digit, '-', '/', ':' or '_': "app:ready" passes, "a b" fails.
    const bool valid = std::all_of(name.begin(), name.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_';
    });
    if (!valid)
        return Error{"event names may hold only letters, digits and the characters - / : _"};
    return name;
}

Result<EventTarget> event_target(const Json& args) {
    auto it = args.find("target");
    // A missing or null target means every window.
    if (it == args.end() || it->is_null()) return EventTarget{};
    // A bare string is taken as a window label.
    if (it->is_string()) return EventTarget{.any = false, .label = it->get<std::string>()};
    if (!it->is_object()) return Error{"argument \"target\" must be a label or a target object"};
    // A missing "kind" reads as "" and is reported below as an unknown kind.
    const std::string kind = it->value("kind", "");
    if (kind == "Any") return EventTarget{};
    // These kinds all pick by label, since each window holds one web view with the same label.
    if (kind == "AnyLabel" || kind == "Window" || kind == "Webview" || kind == "WebviewWindow") {
        auto label = it->find("label");
        if (label == it->end() || !label->is_string())
            return Error{"a target of kind " + kind + " needs a label"};
        return EventTarget{.any = false, .label = label->get<std::string>()};
    }
    return Error{"unknown event target kind \"" + kind + "\""};
}

// query views one of the string literals in kWindowQueries, so the captured view stays valid.
void register_window_query(CommandRegistry& registry, std::string_view query) {
    registry.add(
        "plugin:window|" + std::string(query),
        Command{CommandThread::main, [query](const CommandContext& context, const Json& args) {
                    // The page's arguments go to the backend unchanged, together with the calling
                    // window's label.
                    return context.app->window_query(std::string(context.window_label), query,
                                                     args);
                }});
}

} // namespace

// Sends event to each listener registered for that exact name. A targeted send keeps only
// listeners in the target window, so every listening frame of that window gets its own copy.
void emit_to_pages(const ApplicationHandle& app, const EventTarget& target, std::string_view event,
                   const Json& payload) {
    auto bus = event_bus(app);
    // Copied first: a delivery must not see the list change under it.
    const std::vector<Listener> listeners = bus->listeners;
    for (const Listener& listener : listeners) {
        if (listener.event != event) continue;
        if (!target.any && listener.window_label != target.label) continue;
        // The message carries the listener's own id beside the event name and payload.
        app.deliver(listener.window_label, listener.frame_id, listener.handler,
                    Json{{"event", event}, {"id", listener.id}, {"payload", payload}});
    }
}

// With no frame_id, drops every listener of the window. With one, drops only that frame's
// listeners.
void forget_listeners(const ApplicationHandle& app, std::string_view window_label,
                      std::optional<std::uint64_t> frame_id) {
    std::erase_if(event_bus(app)->listeners, [&](const Listener& listener) {
        return listener.window_label == window_label &&
               (!frame_id || listener.frame_id == *frame_id);
    });
}

void register_window_commands(Application&, CommandRegistry& registry) {
    for (std::string_view query : kWindowQueries)
        register_window_query(registry, query);
    // Answered from the application's own list of labels, without the backend.
    registry.add("plugin:window|get_all_windows",
                 Command{CommandThread::caller, [](const CommandContext& context, const Json&) {
                             return Result<Json>(Json(context.app->window_labels()));
                         }});
    // A backend error goes back to the page. On success the reply is null.
    registry.add("plugin:window|internal_toggle_maximize",
                 Command{CommandThread::main,
                         [](const CommandContext& context, const Json&) -> Result<Json> {
                             auto done =
                                 context.app->toggle_maximize(std::string(context.window_label));
                             if (!done) return done.error();
                             return Json(nullptr);
                         }});
}

// Web views are reported from the window list, with each label used as both the view's label and
// its window's label.
void register_webview_commands(Application&, CommandRegistry& registry) {
    // One web view per window, labelled like its window.
    registry.add("plugin:webview|get_all_webviews",
                 Command{CommandThread::caller, [](const CommandContext& context, const Json&) {
                             Json all = Json::array();
                             for (const auto& label : context.app->window_labels())
                                 all.push_back({{"label", label}, {"windowLabel", label}});
                             return Result<Json>(all);
                         }});
    // The literals become string_views that each lambda captures, and they stay valid for as long
    // as the program runs.
    for (std::string_view query : {"webview_position", "webview_size"}) {
        registry.add(
            "plugin:webview|" + std::string(query),
            Command{CommandThread::main, [query](const CommandContext& context, const Json& args) {
                        return context.app->window_query(std::string(context.window_label), query,
                                                         args);
                    }});
    }
    registry.add("plugin:webview|internal_toggle_devtools",
                 Command{CommandThread::main,
                         [](const CommandContext& context, const Json&) -> Result<Json> {
                             auto done =
                                 context.app->toggle_devtools(std::string(context.window_label));
                             if (!done) return done.error();
                             return Json(nullptr);
                         }});
}

void register_event_commands(Application&, CommandRegistry& registry) {
    registry.add(
        "plugin:event|listen",
        Command{CommandThread::main,
                [](const CommandContext& context, const Json& args) -> Result<Json> {
                    auto event = event_name(args);
                    if (!event) return event.error();
                    auto handler = args.find("handler");
                    // Accepts only a non-negative JSON integer that fits 32 bits, so negative
                    // numbers, fractions and strings are refused.
                    if (handler == args.end() || !handler->is_number_unsigned() ||
                        handler->get<std::uint64_t>() > UINT32_MAX)
                        return Error{"argument \"handler\" must be a callback id"};
                    auto bus = event_bus(*context.app);
                    const std::uint64_t id = ++bus->next_id;
                    // Repeated listen calls for the same event each add a separate listener with
                    // its own id.
                    bus->listeners.push_back(Listener{
                        .id = id,
                        .event = *event,
                        .window_label = std::string(context.window_label),
                        .frame_id = context.frame_id,
                        .handler = static_cast<std::uint32_t>(handler->get<std::uint64_t>()),
                    });
                    return Json(id);
                }});
    registry.add("plugin:event|unlisten",
                 Command{CommandThread::main,
                         [](const CommandContext& context, const Json& args) -> Result<Json> {
                             auto event = event_name(args);
                             if (!event) return event.error();
                             auto id = args.find("eventId");
                             if (id == args.end() || !id->is_number_unsigned())
                                 return Error{"argument \"eventId\" must be a listener id"};
                             auto bus = event_bus(*context.app);
                             // A page removes only its own listeners.
                             const auto removed =
                                 std::erase_if(bus->listeners, [&](const Listener& l) {
                                     // All four fields must match, so a wrong event name also
                                     // counts as no such listener.
                                     return l.id == id->get<std::uint64_t>() && l.event == *event &&
                                            l.window_label == context.window_label &&
                                            l.frame_id == context.frame_id;
                                 });
                             // Removing nothing is reported as an error rather than ignored.
                             if (removed == 0) return Error{"no such listener"};
                             return Json(nullptr);
                         }});
    registry.add("plugin:event|emit",
                 Command{CommandThread::main,
                         [](const CommandContext& context, const Json& args) -> Result<Json> {
                             auto event = event_name(args);
                             if (!event) return event.error();
                             // A default EventTarget reaches every window. A missing payload is
                             // sent as null.
                             emit_to_pages(*context.app, EventTarget{}, *event,
                                           args.value("payload", Json()));
                             return Json(nullptr);
                         }});
    registry.add("plugin:event|emit_to",
                 Command{CommandThread::main,
                         [](const CommandContext& context, const Json& args) -> Result<Json> {
                             auto event = event_name(args);
                             if (!event) return event.error();
                             // Parses the target before sending, so a bad target sends nothing.
                             auto target = event_target(args);
                             if (!target) return target.error();
                             emit_to_pages(*context.app, *target, *event,
                                           args.value("payload", Json()));
                             return Json(nullptr);
                         }});
}

} // namespace platform
