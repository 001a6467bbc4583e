// The native-dialog plugin ("dialog"): the file-open dialog for pages. The options are checked
// here; the backend only shows the toolkit's chooser and says what the user picked.

#include "platform/app/app.hpp"
#include "platform/plugins/builtin.hpp"

namespace platform::plugins {
namespace {

using Json = nlohmann::json;

// Reads an optional boolean option: absent or null gives false, a boolean gives its value, and
// anything else gives an error naming the option. For example, {"multiple": "yes"} fails with
// "option \"multiple\" must be a boolean".
Result<bool> flag(const Json& options, std::string_view name) {
    auto it = options.find(name);
    if (it == options.end() || it->is_null()) return false;
    if (!it->is_boolean()) return Error{"option \"" + std::string(name) + "\" must be a boolean"};
    return it->get<bool>();
}

// Absent or null gives an empty list. Each entry must be an object with a string name and a list
// of extensions, each a non-empty text without "/". The first bad entry or extension fails the
// whole call, so no partial list comes back. {"name": "Images", "extensions": ["png", "jpg"]}
// passes; ["png", ""] or ["a/b"] fails.
Result<std::vector<FileDialogFilter>> filters_of(const Json& options) {
    auto it = options.find("filters");
    if (it == options.end() || it->is_null()) return std::vector<FileDialogFilter>{};
    if (!it->is_array()) return Error{"option \"filters\" must be a list"};
    std::vector<FileDialogFilter> filters;
    for (const Json& entry : *it) {
        // For a non-object entry, end() stands in for both lookups, so the check below rejects the
        // entry before either iterator is dereferenced.
        auto name = entry.is_object() ? entry.find("name") : entry.end();
        auto extensions = entry.is_object() ? entry.find("extensions") : entry.end();
        if (!entry.is_object() || name == entry.end() || !name->is_string() ||
            extensions == entry.end() || !extensions->is_array())
            return Error{"each filter must be {name, extensions: [...]}"};
        FileDialogFilter filter{.name = name->get<std::string>(), .extensions = {}};
        for (const Json& extension : *extensions) {
            if (!extension.is_string() || extension.get_ref<const std::string&>().empty() ||
                extension.get_ref<const std::string&>().find('/') != std::string::npos)
                return Error{"a filter's extensions must be non-empty texts without \"/\""};
            filter.extensions.push_back(extension.get<std::string>());
        }
        filters.push_back(std::move(filter));
    }
    return filters;
}

// Shared by open and save. Missing or null options become an empty object. Title is optional,
// defaultPath must be non-empty when given, and the three flags and then the filters are read in
// that order, returning the first error. Nothing in request comes from them until every check
// passes; for example, {"multiple": true, "directory": true} gives several directories.
Result<FileOpenRequest> open_request(const Json& args) {
    auto it = args.find("options");
    const Json options = it == args.end() || it->is_null() ? Json::object() : *it;
    if (!options.is_object()) return Error{"argument \"options\" must be an object"};
    FileOpenRequest request;
    if (auto title = options.find("title"); title != options.end() && !title->is_null()) {
        if (!title->is_string()) return Error{"option \"title\" must be a string"};
        request.title = title->get<std::string>();
    }
    if (auto path = options.find("defaultPath"); path != options.end() && !path->is_null()) {
        if (!path->is_string() || path->get_ref<const std::string&>().empty())
            return Error{"option \"defaultPath\" must be a non-empty string"};
        request.default_path = path->get<std::string>();
    }
    auto multiple = flag(options, "multiple");
    if (!multiple) return multiple.error();
    auto directory = flag(options, "directory");
    if (!directory) return directory.error();
    auto create = flag(options, "canCreateDirectories");
    if (!create) return create.error();
    auto filters = filters_of(options);
    if (!filters) return filters.error();
    request.count = *multiple ? FileDialogCount::several : FileDialogCount::one;
    request.pick = *directory ? FileDialogPick::directories : FileDialogPick::files;
    request.can_create_directories = *create;
    request.filters = std::move(filters).value();
    return request;
}

// The message is required and may be empty, and title is optional. Kind, when present and not
// null, must be one of three texts; a non-string kind becomes "" and so falls to the error.
// Without kind, the level stays as MessageRequest sets it.
Result<MessageRequest> message_request(const Json& args, MessageRequest::Buttons buttons) {
    MessageRequest request{.buttons = buttons};
    auto message = args.find("message");
    if (message == args.end() || !message->is_string())
        return Error{"argument \"message\" must be a string"};
    request.message = message->get<std::string>();
    if (auto title = args.find("title"); title != args.end() && !title->is_null()) {
        if (!title->is_string()) return Error{"argument \"title\" must be a string"};
        request.title = title->get<std::string>();
    }
    if (auto kind = args.find("kind"); kind != args.end() && !kind->is_null()) {
        const std::string level = kind->is_string() ? kind->get<std::string>() : "";
        if (level == "info")
            request.level = MessageRequest::Level::info;
        else if (level == "warning")
            request.level = MessageRequest::Level::warning;
        else if (level == "error")
            request.level = MessageRequest::Level::error;
        else
            return Error{"argument \"kind\" must be \"info\", \"warning\" or \"error\""};
    }
    return request;
}

// A command shown on the main thread that answers when the user does.
Command answering_later(AsyncCommandFunction start) {
    return Command{.thread = CommandThread::main, .run = {}, .start = std::move(start)};
}

// The page's alert and confirm become the dialog plugin's "message" and "confirm": alert
// returns at once, confirm returns the invocation's promise.
constexpr std::string_view kDialogScript = R"JS((function () {
  'use strict';
  if (!window.tavrin) return;
  const invoke = window.tavrin.invoke;
  function text(message) { return message === undefined ? '' : String(message); }
  window.alert = function alert(message) {
    invoke('plugin:dialog|message', { message: text(message) }).catch(function () {});
  };
  window.confirm = async function confirm(message) {
    return invoke('plugin:dialog|confirm', { message: text(message) });
  };
})();)JS";

// Registers five commands (open, save and three message kinds), each answering through its
// Completion instead of a return value.
class DialogPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "dialog"; }
    [[nodiscard]] std::optional<std::string_view> page_script() const override {
        return kDialogScript;
    }
    [[nodiscard]] Result<void> initialize(Application& app, const Json&) override {
        // Shown on the main thread; the answer comes when the user gives it.
        app.commands().add(
            "plugin:dialog|open",
            answering_later([](const CommandContext& context, const Json& args, Completion done) {
                auto request = open_request(args);
                // Bad options answer with the error and no dialog is shown.
                if (!request) return done(request.error());
                // The count is captured on its own so the callback can shape the answer without
                // the request.
                const FileDialogCount count = request->count;
                context.app->open_file_dialog(
                    std::string(context.window_label), *request, [count, done](auto chosen) {
                        // An error passes through, and an empty result answers null. With several
                        // allowed, the answer is the list of paths; otherwise it is the first
                        // path, or null if the list is empty. Choosing /tmp/a.txt in single mode
                        // answers "/tmp/a.txt".
                        if (!chosen) return done(chosen.error());
                        if (!*chosen) return done(Json(nullptr));
                        Json paths = Json::array();
                        for (const auto& path : **chosen)
                            paths.push_back(path.string());
                        if (count == FileDialogCount::several) return done(paths);
                        done(paths.empty() ? Json(nullptr) : paths.front());
                    });
            }));
        // Not granted to any page today; kept so that a grant is all they need.
        app.commands().add(
            "plugin:dialog|save",
            answering_later([](const CommandContext& context, const Json& args, Completion done) {
                // Save reuses the open checks, then forces a single save pick, so {"multiple":
                // true, "directory": true} still asks for one path to save.
                auto request = open_request(args);
                if (!request) return done(request.error());
                request->pick = FileDialogPick::save;
                request->count = FileDialogCount::one;
                context.app->open_file_dialog(std::string(context.window_label), *request,
                                              [done](auto chosen) {
                                                  if (!chosen) return done(chosen.error());
                                                  // An empty result and an empty list both answer
                                                  // null; otherwise the answer is the first path as a
                                                  // string.
                                                  if (!*chosen || (*chosen)->empty())
                                                      return done(Json(nullptr));
                                                  done(Json((*chosen)->front().string()));
                                              });
            }));
        // The three message commands share one handler and differ only in their buttons.
        const std::pair<std::string_view, MessageRequest::Buttons> messages[] = {
            {"message", MessageRequest::Buttons::ok},
            {"confirm", MessageRequest::Buttons::ok_cancel},
            {"ask", MessageRequest::Buttons::yes_no}};
        for (const auto& [command, buttons] : messages) {
            app.commands().add("plugin:dialog|" + std::string(command),
                               answering_later([buttons](const CommandContext& context,
                                                         const Json& args, Completion done) {
                                   auto request = message_request(args, buttons);
                                   if (!request) return done(request.error());
                                   context.app->show_message(std::string(context.window_label),
                                                             *request, [done](Result<bool> answer) {
                                                                 if (!answer)
                                                                     return done(answer.error());
                                                                 // The backend's yes or no becomes JSON true or
                                                                 // false; a failure passes its error to the page.
                                                                 done(Json(*answer));
                                                             });
                               }));
        }
        return {};
    }
};

} // namespace

// Each call builds a new plugin; its commands are added only when initialize runs.
std::unique_ptr<Plugin> make_dialog_plugin() {
    return std::make_unique<DialogPlugin>();
}

} // namespace platform::plugins
