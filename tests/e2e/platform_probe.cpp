// A small program built on the framework layer, driven by the end-to-end tests. It prints what
// it sees, one line per fact, and ends with the loop's exit status.
//
//   platform_probe windows <external-url>   an asset page and an external page; the test closes
//                                           them from outside as a user would
//   platform_probe exit-from-thread         request_exit(1) from another thread
//   platform_probe hook <server-program>    the shell's window-event hook against a real child
//   platform_probe startup [fail]           plugin initialisation order and the setup hook

#include "platform/app/app.hpp"
#include "platform/async/channel.hpp"
#include "platform/plugins/builtin.hpp"
#include "src/server/server_child_slot.hpp"
#include "src/server/window_hook.hpp"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Flushing after every line lets a process reading a pipe see each fact as soon as it is printed,
// because pipes are block-buffered.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Serves exactly one page, under the key "/page.html"; every other key yields nullopt, and it
// lists no assets and no CSP hashes.
class ProbeAssets final : public platform::AssetProvider {
public:
    void prepare_assets(platform::Application&) override {}
    std::optional<std::vector<std::byte>> lookup_asset(std::string_view key) const override {
        if (key != "/page.html") return std::nullopt;
        static constexpr std::string_view kPage =
            "<!doctype html><title>probe</title><body style=\"background:#20a040\">asset page";
        // Each lookup copies the page's characters into a new byte vector.
        std::vector<std::byte> bytes(kPage.size());
        std::memcpy(bytes.data(), kPage.data(), kPage.size());
        return bytes;
    }
    std::vector<std::pair<std::string_view, std::span<const std::byte>>>
    list_assets() const override {
        return {};
    }
    std::vector<std::string_view> page_csp_hashes(std::string_view) const override { return {}; }
};

// Turns each event kind into the word the tests match; Resized carries its size, for example
// "resized 300x200".
std::string describe(const platform::WindowEvent& event) {
    using E = platform::WindowEvent;
    return std::visit(
        [](const auto& kind) -> std::string {
            using T = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<T, E::CloseRequested>) return "close-requested";
            if constexpr (std::is_same_v<T, E::Destroyed>) return "destroyed";
            if constexpr (std::is_same_v<T, E::Resized>)
                return "resized " + std::to_string(kind.width) + "x" + std::to_string(kind.height);
            if constexpr (std::is_same_v<T, E::Moved>) return "moved";
            if constexpr (std::is_same_v<T, E::Focused>)
                return kind.focused ? "focused" : "unfocused";
            if constexpr (std::is_same_v<T, E::DragDrop>) return "drag-drop";
        },
        event.kind);
}

// Every probe window is 300 by 200 and titled "probe"; the label is what the hooks and get_window
// use to find it.
platform::WindowRequest page(std::string label, platform::PageLocation location) {
    return platform::WindowRequest{.label = std::move(label),
                                   .page = std::move(location),
                                   .title = "probe",
                                   .width = 300,
                                   .height = 200};
}

// Only the asset provider is set; every other part of the manifest keeps its default.
platform::AppManifest probe_manifest() {
    platform::AppManifest manifest;
    manifest.assets = std::make_unique<ProbeAssets>();
    return manifest;
}

// Runs `steps` one after another on the main thread, `gap` apart.
void run_steps(platform::ApplicationHandle app, std::vector<std::function<void()>> steps,
               std::chrono::milliseconds gap) {
    // The detached thread only sleeps and dispatches, so each step runs on the main thread; with a
    // 700 ms gap, the first step runs 700 ms after this call.
    std::thread([app, steps = std::move(steps), gap] {
        for (const auto& step : steps) {
            std::this_thread::sleep_for(gap);
            app.dispatch(step);
        }
    }).detach();
}

// A plugin whose page script repaints every page it runs in.
class PaintingPlugin final : public platform::Plugin {
public:
    std::string_view name() const override { return "painter"; }
    platform::Result<void> initialize(platform::Application&, const nlohmann::json&) override {
        return {};
    }
    std::optional<std::string_view> page_script() const override {
        return "document.addEventListener('DOMContentLoaded', () => {"
               " document.body.style.background = '#a02040'; });";
    }
};

int windows(const std::string& external_url) {
    platform::Builder builder;
    // PROBE_PAINT adds the painting plugin, whose script replaces the asset page's background
    // colour.
    if (std::getenv("PROBE_PAINT")) builder.plugin(std::make_unique<PaintingPlugin>());
    // Prints "event <label> <kind>", with " (unknown)" added when the window's label is no longer
    // found and the event is not a destruction.
    builder.on_window_event([](const platform::Window& window, const platform::WindowEvent& event) {
        const std::string kind = describe(event);
        // Only the events whose order the test checks.
        if (std::getenv("PROBE_ALL") || kind == "close-requested" || kind == "destroyed" ||
            kind.starts_with("resized"))
            say("event " + window.label() + " " + kind +
                (window.app().get_window(window.label()) || event.is_destroyed() ? ""
                                                                                 : " (unknown)"));
    });
    builder.on_page_load([](const platform::Window& window, const std::string& url) {
        say("loaded " + window.label() + " " + url);
    });
    // Creates the centred asset window, then the external one, then a third window reusing the
    // label "asset"; the probe expects that third request to be refused and prints "yes" if it is.
    builder.setup([external_url](platform::Application& app) -> platform::Result<void> {
        // Centred, so that both windows are seen side by side.
        auto request = page("asset", platform::PageLocation::asset("page.html"));
        request.centered = true;
        auto asset = app.handle().create_window(std::move(request));
        // If either of the first two windows fails, setup fails with that error; the duplicate's
        // result is only printed.
        if (!asset) return asset.error();
        auto external = app.handle().create_window(
            page("external", platform::PageLocation::external(external_url)));
        if (!external) return external.error();
        auto duplicate =
            app.handle().create_window(page("asset", platform::PageLocation::asset("page.html")));
        say(std::string("duplicate label refused: ") + (duplicate ? "no" : "yes"));
        return {};
    });
    auto app = std::move(builder).build(probe_manifest());
    // A failed build prints the error and returns 2.
    if (!app) {
        say("build failed: " + app.error().message);
        return 2;
    }
    app->run();
}

int exit_from_thread() {
    platform::Builder builder;
    // Each page load starts a detached thread that calls request_exit(1), so the exit request
    // comes from a thread other than the one running the loop.
    builder.on_page_load([](const platform::Window& window, const std::string&) {
        auto app = window.app();
        std::thread([app] { app.request_exit(1); }).detach();
    });
    builder.setup([](platform::Application& app) -> platform::Result<void> {
        auto window =
            app.handle().create_window(page("only", platform::PageLocation::asset("page.html")));
        if (!window) return window.error();
        return {};
    });
    auto app = std::move(builder).build(probe_manifest());
    if (!app) return 2;
    app->run();
}

int hook(const std::string& server_program) {
    platform::Builder builder;
    // The shell plugin puts a Shell in the app state; setup uses it to spawn the server.
    builder.plugin(platform::plugins::make_shell_plugin());
    // The shell's own hook is registered before the refusing hook below.
    builder.on_window_event(tavrin::handle_window_event);
    // A second hook that refuses the first close request of "main".
    auto refused = std::make_shared<bool>(false);
    builder.on_window_event([refused](const platform::Window& window,
                                      const platform::WindowEvent& event) {
        if (const auto* close = std::get_if<platform::WindowEvent::CloseRequested>(&event.kind)) {
            // The match is exact, so "Main" and "main2" are never refused.
            if (window.label() == "main" && !*refused) {
                *refused = true;
                close->prevent_close();
                say("refused close of main");
            }
        }
        // After "main" is destroyed, reports whether the slot still holds the child, which shows
        // what the shell's hook did with the server.
        if (event.is_destroyed()) {
            say("destroyed " + window.label());
            // The shell's hook has run by now.
            if (window.label() == "main") {
                auto slot = window.app().state().get<tavrin::ServerChildSlot>();
                say(std::string("slot ") +
                    (slot && slot->child.lock()->has_value() ? "holds the server" : "empty"));
            }
        }
    });
    builder.setup([server_program](platform::Application& app) -> platform::Result<void> {
        auto shell = app.state().get<platform::plugins::Shell>();
        auto launched = shell->spawn(shell->command(server_program));
        if (!launched) return launched.error();
        // The child is moved into a slot in the app state, where the hook above reads it.
        auto slot = std::make_shared<tavrin::ServerChildSlot>();
        *slot->child.lock() = std::move(launched->child);
        app.state().register_if_absent(slot);
        // Watches the child's events for up to an hour per wait and prints the termination;
        // anything that is not a ChildEvent ends the watch.
        std::thread([events = std::move(launched->events)]() mutable {
            for (;;) {
                auto event = events.recv_blocking_until(std::chrono::steady_clock::now() +
                                                        std::chrono::hours(1));
                auto* child_event = std::get_if<platform::process::ChildEvent>(&event);
                if (!child_event) return;
                if (auto* end = std::get_if<platform::process::Terminated>(child_event)) {
                    say("server terminated: " + platform::process::describe(*end));
                    return;
                }
            }
        }).detach();

        auto handle = app.handle();
        // "Main" and "main2" differ from "main" only in case or suffix; "keeper" is created first
        // and closed last.
        for (const char* label : {"keeper", "Main", "main2", "main"}) {
            auto window =
                handle.create_window(page(label, platform::PageLocation::asset("page.html")));
            if (!window) return window.error();
        }
        // Each step looks its window up when it runs, so a label with no window just prints
        // "closing".
        auto close = [handle](std::string label) {
            return [handle, label] {
                say("closing " + label);
                if (auto window = handle.get_window(label)) window->close();
            };
        };
        // The first close of "main" is refused and the second goes through; the reopened "main" is
        // closed without refusal, because the flag is already set.
        run_steps(handle,
                  {close("Main"), close("main2"), close("main"), close("main"),
                   [handle] {
                       say("reopening main");
                       (void)handle.create_window(
                           page("main", platform::PageLocation::asset("page.html")));
                   },
                   close("main"), close("keeper")},
                  std::chrono::milliseconds(700));
        return {};
    });
    auto app = std::move(builder).build(probe_manifest());
    if (!app) return 2;
    app->run();
}

// Records its initialisation and the settings it was given.
class RecordingPlugin final : public platform::Plugin {
public:
    RecordingPlugin(std::string name, bool fail) : m_name(std::move(name)), m_fail(fail) {}
    std::string_view name() const override { return m_name; }
    platform::Result<void> initialize(platform::Application&,
                                      const nlohmann::json& settings) override {
        // Prints the settings given to this plugin, for example "init second {"answer":42}".
        say("init " + m_name + " " + settings.dump());
        // Fails only when the plugin was built with fail set.
        if (m_fail) return platform::Error{"RecordingError { plugin: \"" + m_name + "\" }"};
        return {};
    }

private:
    std::string m_name;
    bool m_fail;
};

int startup(bool fail) {
    platform::Builder builder;
    // Registration order is first, second, third; with fail set, the second plugin's
    // initialisation fails.
    builder.plugin(std::make_unique<RecordingPlugin>("first", false))
        .plugin(std::make_unique<RecordingPlugin>("second", fail))
        .plugin(std::make_unique<RecordingPlugin>("third", false));
    builder.setup([](platform::Application& app) -> platform::Result<void> {
        std::string names;
        for (const auto& name : app.plugin_names())
            names += name + " ";
        say("setup " + names);
        // A loop with no window left to end it.
        app.handle().request_exit(7);
        return {};
    });
    // No window hooks are registered in this scenario.
    say("built with " + std::to_string(builder.window_event_hook_count()) + " window hooks");
    auto manifest = probe_manifest();
    // Settings are keyed by plugin name, so only "second" receives {"answer":42}.
    manifest.settings.plugins["second"] = nlohmann::json{{"answer", 42}};
    auto app = std::move(builder).build(std::move(manifest));
    if (!app) {
        say("build failed: " + app.error().message);
        // 101 marks a failed build, which the fail run expects.
        return 101;
    }
    say("running");
    app->run();
}

} // namespace

int main(int argc, char** argv) {
    // Missing arguments become empty strings, and startup takes the failing path only when the
    // second argument is exactly "fail".
    const std::string scenario = argc > 1 ? argv[1] : "";
    const std::string argument = argc > 2 ? argv[2] : "";
    if (scenario == "windows") return windows(argument);
    if (scenario == "exit-from-thread") return exit_from_thread();
    if (scenario == "hook") return hook(argument);
    if (scenario == "startup") return startup(argument == "fail");
    // Any other scenario prints usage and returns 2.
    std::fprintf(stderr, "usage: platform_probe windows URL | exit-from-thread | hook PROGRAM\n");
    return 2;
}
