/*
 * Brings the application from launch to a supervised local server. The steps run in a fixed order:
 * open the splash window, resolve the bundled server's path among the resources, then spawn it
 * through the shell plugin. After that, the child process is parked in a shared ServerChildSlot
 * registered in the application state, and the child's event receiver is handed to a detached
 * supervise_server coroutine. The first failing step stops the rest, so no server is started
 * without a splash and nothing is supervised without a started server.
 */
#include "src/server/setup.hpp"

#include "platform/async/runtime.hpp"
#include "platform/base/thread.hpp"
#include "platform/plugins/builtin.hpp"
#include "src/server/server_child_slot.hpp"

#include <memory>

namespace tavrin {
namespace {

// Reports through report_fatal with the caller's location, captured by the default argument, and
// returns an error that joins both texts, e.g. "could not start tavrin-server: <cause>".
platform::Error fatal(std::string_view message, const platform::Error& error,
                      std::source_location where = std::source_location::current()) {
    platform::report_fatal(message, error.message, where);
    return platform::Error{std::string(message) + ": " + error.message};
}

} // namespace

platform::WindowRequest splash_window_request() {
    return platform::WindowRequest{
        .label = std::string(kSplashWindowLabel),
        .page = platform::PageLocation::asset("index.html"),
        .title = "Tavrin",
        .width = 220,
        .height = 220,
        .resizable = false,
        .decorations = false,
        .centered = true,
    };
}

platform::Result<void> setup_application(platform::Application& app,
                                         const SupervisorTimings& timings) {
    // The handle is taken before any step that can fail and is only moved into the supervisor's
    // task at the end.
    platform::ApplicationHandle supervisor_handle = app.handle();

    if (auto splash = app.handle().create_window(splash_window_request()); !splash)
        return fatal("could not open the splash window", splash.error());

    auto server_path = app.handle().resolve_resource_path(std::string(kServerPath));
    if (!server_path)
        return fatal("the bundled server is missing from this build", server_path.error());

    auto shell = app.state().get<platform::plugins::Shell>();
    if (!shell)
        return fatal("could not start tavrin-server",
                     platform::Error{"the child-process plugin is not initialised"});
    auto launched = shell->spawn(shell->command(*server_path));
    if (!launched) return fatal("could not start tavrin-server", launched.error());

    // The slot is filled before it is registered, so whoever finds it in the state finds it
    // holding the process.
    auto slot = std::make_shared<ServerChildSlot>();
    *slot->child.lock() = std::move(launched->child);
    app.state().register_if_absent(slot);

    // The receiver of the child's events moves into the task, and the coroutine runs detached, so
    // setup returns before the server has announced anything.
    platform::async::spawn_detached(supervise_server(SupervisorTask{
        .app = std::move(supervisor_handle),
        .events = std::move(launched->events),
        .timings = timings,
    }));
    return {};
}

} // namespace tavrin
