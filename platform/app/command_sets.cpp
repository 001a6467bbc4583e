/*
 * Builds the framework's built-in command sets as plugins. Each kSets entry pairs a set name with
 * a registration function and an optional page script; make_framework_command_set wraps the
 * matching entry in a FrameworkCommandSet, whose initialize runs that registration against the
 * application's command registry. Commands are keyed "plugin:<set>|<command>", except the channel
 * fetch, which uses acl::kChannelFetchCommand. The sets defined here share state through the
 * application's state store (the resource table, the channel store) or through objects their
 * handlers capture, and every handler they register runs on the caller's thread.
 */
#include "platform/app/command_sets.hpp"

#include "platform/acl/admission.hpp"
#include "platform/app/app.hpp"
#include "platform/app/command_set_parts.hpp"
#include "platform/app/resource_table.hpp"
#include "platform/base/semver.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>

namespace platform {
namespace {

using Json = nlohmann::json;

// The version of this framework layer, which pages may ask for.
constexpr std::string_view kFrameworkVersion = TAVRIN_PLATFORM_VERSION;

// Example: set "image" and command "new" give "plugin:image|new".
std::string key_of(std::string_view set, std::string_view command) {
    return "plugin:" + std::string(set) + "|" + std::string(command);
}

Result<Json> member(const Json& args, std::string_view name) {
    auto it = args.find(name);
    if (it == args.end()) return Error{"missing argument \"" + std::string(name) + "\""};
    return *it;
}

// Negative and floating-point JSON numbers fail the unsigned check, so for example -1 or 2.5 is
// rejected with the non-negative integer message.
Result<std::uint64_t> unsigned_member(const Json& args, std::string_view name) {
    auto value = member(args, name);
    if (!value) return value.error();
    if (!value->is_number_unsigned())
        return Error{"argument \"" + std::string(name) + "\" must be a non-negative integer"};
    return value->get<std::uint64_t>();
}

std::shared_ptr<ResourceTable> resources_of(Application& app) {
    return resource_table(app.state());
}

using Registration = void (*)(Application&, CommandRegistry&);

// Only run is set, so the bridge answers these synchronously on whatever thread the call arrived.
void add_pure(CommandRegistry& registry, std::string_view set, std::string_view command,
              CommandFunction run) {
    registry.add(key_of(set, command), Command{CommandThread::caller, std::move(run)});
}

void register_app(Application& app, CommandRegistry& registry) {
    // The manifest values are copied into strings at registration and captured by the handlers,
    // which never read the manifest again.
    const std::string version = to_string(app.manifest().package.version);
    const std::string name = app.manifest().package.name;
    const std::string identifier = app.manifest().settings.app_identifier;
    add_pure(registry, "app", "version",
             [version](auto&, auto&) -> Result<Json> { return Json(version); });
    add_pure(registry, "app", "name", [name](auto&, auto&) -> Result<Json> { return Json(name); });
    add_pure(registry, "app", "identifier",
             [identifier](auto&, auto&) -> Result<Json> { return Json(identifier); });
    add_pure(registry, "app", "framework_version",
             [](auto&, auto&) -> Result<Json> { return Json(std::string(kFrameworkVersion)); });
    // The shell runs from a plain folder, not from an installer's package.
    add_pure(registry, "app", "bundle_type",
             [](auto&, auto&) -> Result<Json> { return Json(nullptr); });
    add_pure(registry, "app", "supports_multiple_windows",
             [](auto&, auto&) -> Result<Json> { return Json(true); });

    // Listeners for the application's own events; this platform emits none, so the set only
    // remembers who listens.
    struct Listeners {
        // Pairs of (event, handler id) in a set: registering the same pair twice keeps one entry,
        // and removing a pair that is absent fails with "no such listener".
        std::mutex lock;
        std::set<std::pair<std::string, std::uint64_t>> entries;
    };
    auto listeners = std::make_shared<Listeners>();
    const auto listener_entry =
        [](const Json& args) -> Result<std::pair<std::string, std::uint64_t>> {
        auto event = member(args, "event");
        auto handler = unsigned_member(args, "handler");
        // Both arguments are read first, but a bad event is reported before a bad handler.
        if (!event || !event->is_string()) return Error{"argument \"event\" must be a string"};
        if (!handler) return handler.error();
        return std::pair{event->get<std::string>(), *handler};
    };
    add_pure(registry, "app", "register_listener",
             [listeners, listener_entry](const CommandContext&, const Json& args) -> Result<Json> {
                 auto entry = listener_entry(args);
                 if (!entry) return entry.error();
                 std::lock_guard guard(listeners->lock);
                 listeners->entries.insert(*entry);
                 return Json(nullptr);
             });
    add_pure(registry, "app", "remove_listener",
             [listeners, listener_entry](const CommandContext&, const Json& args) -> Result<Json> {
                 auto entry = listener_entry(args);
                 if (!entry) return entry.error();
                 std::lock_guard guard(listeners->lock);
                 if (listeners->entries.erase(*entry) == 0) return Error{"no such listener"};
                 return Json(nullptr);
             });
}

void register_image(Application& app, CommandRegistry& registry) {
    auto resources = resources_of(app);
    add_pure(registry, "image", "new",
             [resources](const CommandContext& context, const Json& args) -> Result<Json> {
                 auto width = unsigned_member(args, "width");
                 auto height = unsigned_member(args, "height");
                 auto rgba = member(args, "rgba");
                 if (!width) return width.error();
                 if (!height) return height.error();
                 if (!rgba) return rgba.error();
                 // Checking each side before the product keeps it small: at most 16384 × 16384 × 4
                 // = 1,073,741,824 elements, so the size comparison cannot overflow.
                 if (*width > 16384 || *height > 16384)
                     return Error{"an image may be at most 16384 pixels wide and high"};
                 // Example: width 2 and height 3 need an array of exactly 24 entries.
                 if (!rgba->is_array() || rgba->size() != *width * *height * 4)
                     return Error{"argument \"rgba\" must hold width × height × 4 bytes"};
                 auto image = std::make_shared<Image>();
                 image->width = static_cast<std::uint32_t>(*width);
                 image->height = static_cast<std::uint32_t>(*height);
                 image->rgba.reserve(rgba->size());
                 for (const Json& byte : *rgba) {
                     // Every element must be an unsigned integer no greater than 255; the first
                     // bad one aborts the command and nothing is stored.
                     if (!byte.is_number_unsigned() || byte.get<std::uint64_t>() > 255)
                         return Error{"argument \"rgba\" must hold bytes (0 to 255)"};
                     image->rgba.push_back(byte.get<std::uint8_t>());
                 }
                 // The reply is the resource id the table assigns, which image rgba, image size
                 // and resources close take as "rid".
                 return Json(resources->add(std::move(image), ResourceOwner::of(context)));
             });
    add_pure(registry, "image", "rgba",
             [resources](const CommandContext&, const Json& args) -> Result<Json> {
                 auto rid = unsigned_member(args, "rid");
                 if (!rid) return rid.error();
                 auto image = resources->get<Image>(*rid);
                 if (!image) return image.error();
                 // Answers with a JSON array of the pixel bytes, not an encoded image.
                 return Json((*image)->rgba);
             });
    add_pure(registry, "image", "size",
             [resources](const CommandContext&, const Json& args) -> Result<Json> {
                 auto rid = unsigned_member(args, "rid");
                 if (!rid) return rid.error();
                 auto image = resources->get<Image>(*rid);
                 if (!image) return image.error();
                 return Json{{"width", (*image)->width}, {"height", (*image)->height}};
             });
    // Both decoding commands are registered only to answer with an error, naming the called key.
    for (std::string_view decoder : {"from_bytes", "from_path"}) {
        add_pure(registry, "image", decoder,
                 [](const CommandContext& context, const Json&) -> Result<Json> {
                     return Error{"command " + std::string(context.key) +
                                  " failed: image decoding is not supported by this application"};
                 });
    }
}

void register_resources(Application& app, CommandRegistry& registry) {
    auto resources = resources_of(app);
    add_pure(registry, "resources", "close",
             [resources](const CommandContext&, const Json& args) -> Result<Json> {
                 auto rid = unsigned_member(args, "rid");
                 if (!rid) return rid.error();
                 // An unknown or already closed rid yields the table's error as the reply.
                 if (auto closed = resources->close(*rid); !closed) return closed.error();
                 return Json(nullptr);
             });
}

void register_channel(Application& app, CommandRegistry& registry) {
    auto channels = channel_store(app);
    registry.add(std::string(acl::kChannelFetchCommand),
                 Command{CommandThread::caller,
                         [channels](const CommandContext&, const Json& args) -> Result<Json> {
                             auto id = unsigned_member(args, "id");
                             if (!id) return id.error();
                             // take removes the entry, so a second fetch of the same id fails with
                             // "does not exist".
                             return channels->take(*id);
                         }});
}

// Drag regions: a left-button press inside an element marked data-tavrin-drag-region (and not
// inside one marked data-tavrin-drag-region="false") starts a window drag; a double press
// maximises or restores the window.
constexpr std::string_view kDragRegionScript = R"JS((function () {
  'use strict';
  if (!window.tavrin) return;
  const invoke = window.tavrin.invoke;
  const attribute = 'data-tavrin-drag-region';
  document.addEventListener('mousedown', function (event) {
    if (event.button !== 0) return;
    const start = event.target instanceof Element ? event.target : null;
    const region = start ? start.closest('[' + attribute + ']') : null;
    if (!region || region.getAttribute(attribute) === 'false') return;
    event.preventDefault();
    const command = event.detail === 2 ? 'internal_toggle_maximize' : 'start_dragging';
    invoke('plugin:window|' + command).catch(function () {});
  });
})();)JS";

// An empty page_script means the set adds no script to pages.
struct SetEntry {
    std::string_view name;
    Registration registration;
    std::string_view page_script = {};
};

// Names here must match the names make_framework_command_set is asked for; only the window set
// carries a page script.
constexpr SetEntry kSets[] = {
    {"path", &register_path_commands},
    {"event", &register_event_commands},
    {"window", &register_window_commands, kDragRegionScript},
    {"webview", &register_webview_commands},
    {"app", &register_app},
    {"resources", &register_resources},
    {"image", &register_image},
    {"menu", &register_menu_commands},
    {"channel", &register_channel},
};

// A plugin whose only work is to run its entry's registration and report its entry's script.
class FrameworkCommandSet final : public Plugin {
public:
    explicit FrameworkCommandSet(const SetEntry& entry) : m_entry(entry) {}
    [[nodiscard]] std::string_view name() const override { return m_entry.name; }
    // The plugin configuration is ignored and initialisation never fails.
    [[nodiscard]] Result<void> initialize(Application& app, const nlohmann::json&) override {
        m_entry.registration(app, app.commands());
        return {};
    }
    [[nodiscard]] std::optional<std::string_view> page_script() const override {
        if (m_entry.page_script.empty()) return std::nullopt;
        return m_entry.page_script;
    }

private:
    // Refers into kSets, which has static storage, so the reference outlives every plugin built
    // from it.
    const SetEntry& m_entry;
};

} // namespace

Error not_implemented_yet(std::string_view key) {
    return Error{"command " + std::string(key) + " is not implemented yet"};
}

// A linear search by name; a name with no entry gets a CommandOnlyPlugin built from that name.
std::unique_ptr<Plugin> make_framework_command_set(std::string_view name) {
    for (const SetEntry& entry : kSets)
        if (entry.name == name) return std::make_unique<FrameworkCommandSet>(entry);
    return std::make_unique<CommandOnlyPlugin>(name);
}

} // namespace platform
