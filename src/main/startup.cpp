/*
 * Starts the shell. make_builder registers the shell, updater, process and dialog plugins, the
 * setup hook with its timings, and the window-event hook. run_shell then builds the application
 * manifest on a named thread with its own stack, passes that manifest to the builder and runs the
 * application. Each start-up failure is reported, then either returned as status 101 or ended at
 * once through exit_now.
 */
#include "src/main/startup.hpp"

#include "platform/app/app.hpp"
#include "platform/base/thread.hpp"
#include "platform/plugins/builtin.hpp"
#include "platform/plugins/updater.hpp"
#include "src/manifest/build_app_manifest.hpp"
#include "src/server/setup.hpp"
#include "src/server/window_hook.hpp"

#include <utility>

namespace tavrin {
namespace {
// The one exit status for start-up failures, whether it is returned or passed to exit_now.
constexpr int kStartupFailure = 101;
}

platform::Builder make_builder(const SupervisorTimings& timings,
                               platform::plugins::UpdaterOptions updater) {
    platform::Builder builder;
    builder.plugin(platform::plugins::make_shell_plugin())
        .plugin(platform::plugins::make_updater_plugin(std::move(updater)))
        .plugin(platform::plugins::make_process_plugin())
        .plugin(platform::plugins::make_dialog_plugin())
        .setup([timings](platform::Application& app) { return setup_application(app, timings); })
        .on_window_event(handle_window_event);
    return builder;
}

int run_shell(const ManifestConstants& constants, const SupervisorTimings& timings,
              platform::plugins::UpdaterOptions updater) {
    platform::Builder builder = make_builder(timings, std::move(updater));

    AssetTable assets = make_asset_table();
    auto built = platform::run_on_named_thread<platform::AppManifest>(
        "gen-app-context", kManifestThreadStack,
        [&assets, &constants]() -> std::optional<platform::AppManifest> {
            auto manifest = build_app_manifest(std::move(assets), constants);
            if (!manifest) {
                platform::report_fatal("could not build the application manifest",
                                       manifest.error().message);
                return std::nullopt;
            }
            return std::move(manifest).value();
        });
    // This fails only when the thread itself could not be started. A failed manifest build shows
    // up instead as an empty value, already reported inside the thread.
    if (!built) {
        platform::report_fatal("unable to create thread with 8MiB stack", built.error().message);
        return kStartupFailure;
    }
    if (!built.value()) {
        platform::write_stderr("failed to create the generated application context\n");
        // This path ends the process straight away instead of returning the status to main.
        platform::exit_now(kStartupFailure);
    }

    // The builder is consumed here and receives ownership of the manifest; setup_application runs
    // as part of the build.
    auto app = std::move(builder).build(std::move(*built.value()));
    if (!app) {
        platform::report_fatal("error while running Tavrin", app.error().message);
        return kStartupFailure;
    }
    app->run();
}

} // namespace tavrin
