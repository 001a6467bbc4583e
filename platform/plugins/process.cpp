// The process-control plugin ("process"): restart and exit of the application for pages.

#include "platform/app/app.hpp"
#include "platform/base/os.hpp"
#include "platform/plugins/builtin.hpp"
#include "platform/process/child_process.hpp"

#include <limits>

namespace platform::plugins {
namespace {

using Json = nlohmann::json;

// Starts the executable again by the path it runs from. Only the standard streams pass to it:
// the write end of the current server's standard input stays here, so that server sees end of
// file once this process has gone.
Result<void> start_new_instance() {
    auto executable = executable_path();
    if (!executable) return executable.error();
    return process::start_detached(*executable);
}

class ProcessPlugin final : public Plugin {
public:
    [[nodiscard]] std::string_view name() const override { return "process"; }
    [[nodiscard]] Result<void> initialize(Application& app, const Json&) override {
        // Starting a program waits on the system: off the main thread.
        app.commands().add(
            "plugin:process|restart",
            Command{CommandThread::worker, [](const CommandContext& context, const Json&) {
                        if (auto started = start_new_instance(); !started)
                            return Result<Json>(Error{"could not restart the application: " +
                                                      started.error().message});
                        // Through the event loop, which hides nothing and destroys no window,
                        // so the window-event hooks see no destruction.
                        context.app->request_exit(0);
                        return Result<Json>(Json(nullptr));
                    }});
        app.commands().add(
            "plugin:process|exit",
            Command{CommandThread::caller,
                    [](const CommandContext& context, const Json& args) -> Result<Json> {
                        auto code = args.find("code");
                        if (code == args.end() || !code->is_number_integer() ||
                            code->get<std::int64_t>() < std::numeric_limits<int>::min() ||
                            code->get<std::int64_t>() > std::numeric_limits<int>::max())
                            return Error{"argument \"code\" must be an integer"};
                        context.app->request_exit(code->get<int>());
                        return Json(nullptr);
                    }});
        return {};
    }
};

} // namespace

std::unique_ptr<Plugin> make_process_plugin() {
    return std::make_unique<ProcessPlugin>();
}

} // namespace platform::plugins
