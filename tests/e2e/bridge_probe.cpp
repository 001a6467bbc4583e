// Pages of our own assets under the shell's own manifest and plugins, for what the product shell
// cannot show: an asset page in the main window, a page in a window labelled "splash", and two
// windows that exchange events. Pages report through "plugin:probe|report", which this program
// grants to every window and prints as "report <window> <name> <json>".
//
//   bridge_probe pages    "main" and "splash", each on an asset page that runs its invocations
//   bridge_probe events   "main" and "other" listen; once both are ready the program emits
//                         "go", and "other" answers with an emit to all and one to "main"

#include "platform/acl/access_table.hpp"
#include "platform/app/app.hpp"
#include "platform/plugins/builtin.hpp"
#include "platform/plugins/updater.hpp"
#include "src/manifest/asset_table.hpp"
#include "src/manifest/build_app_manifest.hpp"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

using Json = nlohmann::json;

// Each line is flushed at once, so a reader of the pipe sees a report as soon as it is printed.
void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prepended to every page's script: report sends a name and value through the probe's command, and
// outcome turns a promise into {ok, value} or {ok: false, error}.
constexpr std::string_view kHelpers = R"JS(
function report(name, value) { return tavrin.invoke('plugin:probe|report', { name: name, value: value }); }
function outcome(promise) {
  return promise.then(function (value) { return { ok: true, value: value }; },
                      function (error) { return { ok: false, error: String(error && error.message) }; });
}
)JS";

// Pages by asset key; "{keys}" stands for the granted keys as a JSON array.
const std::map<std::string, std::string_view, std::less<>> kPages = {
    {"/pages-main.html", R"JS(
(async function () {
  report('local', { version: await outcome(tavrin.invoke('plugin:app|version')),
                    dialog: await outcome(tavrin.invoke('plugin:dialog|message', { message: 'x' })),
                    href: location.href, origin: self.origin });
})();
)JS"},
    {"/pages-splash.html", R"JS(
(async function () {
  const results = {};
  for (const key of {keys}) results[key] = await outcome(tavrin.invoke(key, {}));
  report('splash', results);
})();
)JS"},
    {"/events-main.html", R"JS(
(async function () {
  await tavrin.listen('go', function (e) { report('go', e.payload); });
  await tavrin.listen('greet', function (e) { report('greet', e.payload); });
  await tavrin.listen('to-main', function (e) { report('to-main', e.payload); });
  report('ready', null);
})();
)JS"},
    {"/events-other.html", R"JS(
(async function () {
  await tavrin.listen('to-main', function (e) { report('to-main', e.payload); });
  await tavrin.listen('done', function () { report('done', null); });
  await tavrin.listen('go', async function (e) {
    report('go', e.payload);
    await tavrin.emit('greet', { from: 'other' });
    await tavrin.emitTo('main', 'to-main', { from: 'other' });
    await tavrin.emit('done', null);
  });
  report('ready', null);
})();
)JS"},
};

// Builds each page when it is looked up: a minimal HTML document whose one script is the helpers
// followed by the page's own script. A key not in kPages yields no asset.
class ProbeAssets final : public platform::AssetProvider {
public:
    // The granted command keys as JSON array text, substituted into the splash page.
    explicit ProbeAssets(std::string keys) : m_keys(std::move(keys)) {}
    void prepare_assets(platform::Application&) override {}
    std::optional<std::vector<std::byte>> lookup_asset(std::string_view key) const override {
        auto page = kPages.find(key);
        if (page == kPages.end()) return std::nullopt;
        std::string script(page->second);
        // Only the first "{keys}" is replaced, and 6 is its length, so "for (const key of {keys})"
        // becomes a loop over the literal array.
        if (auto at = script.find("{keys}"); at != std::string::npos) script.replace(at, 6, m_keys);
        const std::string html = "<!doctype html><meta charset=\"utf-8\"><title>probe</title>"
                                 "<script>" +
                                 std::string(kHelpers) + script + "</script>";
        // The page text is copied byte for byte into the returned buffer.
        std::vector<std::byte> bytes(html.size());
        std::memcpy(bytes.data(), html.data(), html.size());
        return bytes;
    }
    std::vector<std::pair<std::string_view, std::span<const std::byte>>>
    list_assets() const override {
        return {};
    }
    std::vector<std::string_view> page_csp_hashes(std::string_view) const override { return {}; }

private:
    std::string m_keys;
};

// Prints the reports; in the events scenario, emits "go" once both windows are ready.
class ProbePlugin final : public platform::Plugin {
public:
    std::string_view name() const override { return "probe"; }
    platform::Result<void> initialize(platform::Application& app, const Json&) override {
        // The count of "ready" reports, shared by every call of the handler through the closure.
        auto ready = std::make_shared<int>(0);
        app.commands().add(
            "plugin:probe|report",
            platform::Command{platform::CommandThread::main,
                              [ready](const platform::CommandContext& context,
                                      const Json& args) -> platform::Result<Json> {
                                  // A missing name gives "" and a missing value prints null, e.g.
                                  // a report from window "main" named "go" with {from: "native"}
                                  // prints: report main go {"from":"native"}.
                                  const std::string name = args.value("name", "");
                                  say("report " + std::string(context.window_label) + " " + name +
                                      " " + args.value("value", Json()).dump());
                                  // "go" is emitted only when the count reaches exactly 2, once
                                  // both event pages are listening; a later "ready" makes it 3 and
                                  // emits nothing.
                                  if (name == "ready" && ++*ready == 2)
                                      context.app->emit("go", Json{{"from", "native"}});
                                  return Json(nullptr);
                              }});
        return {};
    }
};

platform::acl::LabelPattern label(std::string_view text) {
    auto pattern = platform::acl::LabelPattern::compile(text);
    // Only the literals "other" and "*" are compiled here, and a pattern that fails to compile
    // ends the program.
    if (!pattern) std::abort();
    return std::move(pattern).value();
}

platform::WindowRequest window(std::string label, std::string page) {
    return platform::WindowRequest{.label = std::move(label),
                                   .page = platform::PageLocation::asset(std::move(page)),
                                   .title = "probe",
                                   .width = 300,
                                   .height = 200};
}

int run(const std::string& scenario) {
    auto manifest = tavrin::build_app_manifest(tavrin::make_asset_table());
    if (!manifest) {
        say("manifest failed: " + manifest.error().message);
        return 2;
    }
    auto& grants = manifest->access_table.allowed_commands;
    Json keys = Json::array();
    // Every key is collected before the probe's own key is granted below, so the splash page tries
    // each shell key but never the report command itself.
    for (auto& [key, list] : grants) {
        keys.push_back(key);
        // The events scenario needs a second window whose pages may use the event set.
        if (scenario == "events" && key.starts_with("plugin:event|"))
            for (auto& grant : list)
                grant.window_patterns.push_back(label("other"));
    }
    std::vector<platform::acl::LabelPattern> everywhere;
    everywhere.push_back(label("*"));
    // The report command is granted to local pages in every window, so both scenarios' windows can
    // report.
    grants["plugin:probe|report"].push_back(platform::acl::CommandGrant{
        .origin = platform::acl::LocalOrigin{}, .window_patterns = std::move(everywhere)});
    // The shell's assets give way to the probe pages, with the key list as dumped JSON text.
    manifest->assets = std::make_unique<ProbeAssets>(keys.dump());

    platform::Builder builder;
    builder.plugin(platform::plugins::make_shell_plugin())
        .plugin(platform::plugins::make_updater_plugin())
        .plugin(platform::plugins::make_process_plugin())
        .plugin(platform::plugins::make_dialog_plugin())
        .plugin(std::make_unique<ProbePlugin>());
    const std::string second = scenario == "events" ? "other" : "splash";
    builder.setup([scenario, second](platform::Application& app) -> platform::Result<void> {
        // Main is opened first, then the second window; each page is named
        // "<scenario>-<label>.html", e.g. "events-other.html".
        for (const std::string& label : {std::string("main"), second}) {
            auto opened =
                app.handle().create_window(window(label, scenario + "-" + label + ".html"));
            // A window that cannot be opened fails the setup hook.
            if (!opened) return opened.error();
        }
        return {};
    });
    auto app = std::move(builder).build(std::move(*manifest));
    if (!app) {
        say("build failed: " + app.error().message);
        return 2;
    }
    app->run();
}

} // namespace

int main(int argc, char** argv) {
    // With no argument the scenario is empty and falls through to the usage message.
    const std::string scenario = argc > 1 ? argv[1] : "";
    if (scenario == "pages" || scenario == "events") return run(scenario);
    std::fprintf(stderr, "usage: bridge_probe pages | events\n");
    // Status 2 is also what run returns when the manifest or the build fails.
    return 2;
}
