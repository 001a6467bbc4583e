/*
 * Implements the updater's page commands, run on worker threads. register_updater_commands builds
 * one shared UpdaterState and wraps each run function in a command that holds it. check asks the
 * configured endpoints in turn and stores a found release in the shared ResourceTable as a
 * PendingUpdate, whose id goes back to the page as rid; download and install then take that rid. A
 * download goes to a temporary file beside the install folder and is kept only after its minisign
 * signature verifies, and install unpacks only such a file. The busy flag lets one operation run
 * at a time.
 */
#include "platform/plugins/updater_commands.hpp"

#include "platform/app/app.hpp"
#include "platform/app/page_channel.hpp"
#include "platform/app/resource_table.hpp"
#include "platform/app/resources.hpp"
#include "platform/updater/module.hpp"
#include "platform/updater/release.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace platform::plugins {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A release description is small; anything larger is not one.
constexpr std::size_t kMaxDescriptionBytes = 1024 * 1024;

// An update a page holds by id: the release, and once downloaded and verified, its payload.
struct PendingUpdate {
    updater::Release release;
    // The version running when the check found this release, reported to the page as
    // currentVersion.
    SemVer current_version;
    // Held through download and install, so two calls on the same update do not both work on
    // verified_payload.
    std::mutex lock;
    // Set only after the signature verified; cleared by a successful install.
    std::optional<fs::path> verified_payload;

    // Removes a verified file that was never installed when the last reference to the update goes.
    ~PendingUpdate() {
        if (verified_payload) ::unlink(verified_payload->c_str());
    }
};

struct UpdaterState {
    UpdaterConfig config;
    UpdaterOptions options;
    SemVer current_version;
    // The table taken from the application state, shared by every command of this registration.
    std::shared_ptr<ResourceTable> resources;
    // One transfer or installation at a time: each holds a worker thread while it runs.
    std::atomic<bool> busy{false};
};

class BusyGuard {
public:
    // exchange returns the previous value. false means this guard set the flag and owns it; true
    // means another operation holds it, and this guard changes nothing.
    explicit BusyGuard(std::atomic<bool>& flag) : m_flag(flag), m_held(!flag.exchange(true)) {}
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;
    // Clears only a flag it set, so a refused guard never releases another operation's claim.
    ~BusyGuard() {
        if (m_held) m_flag = false;
    }
    [[nodiscard]] bool held() const { return m_held; }

private:
    std::atomic<bool>& m_flag;
    bool m_held;
};

// Only the trust anchors are set; every other HTTP option keeps its default.
updater::HttpOptions http_options(const UpdaterState& state) {
    updater::HttpOptions options;
    options.ca_file = state.options.test_ca_file;
    return options;
}

// A test layout takes precedence. Otherwise the resources folder must hold the running
// executable's file name and the server executable under server/.
Result<updater::InstallLayout> install_layout(const UpdaterState& state) {
    if (state.options.test_install_layout) return *state.options.test_install_layout;
    auto folder = resources_folder();
    if (!folder) return std::move(folder).error();
    std::error_code error;
    // /proc/self/exe is a Linux link to the running executable's file.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return make_error("cannot find the running executable: " + error.message());
    return updater::InstallLayout{
        .install_dir = *folder,
        .required_executables = {executable.filename(), fs::path("server") / "tavrin-server"}};
}

// rid must be a non-negative JSON integer; a negative or fractional id is refused before the
// lookup. A lookup failure is returned as it is.
Result<std::shared_ptr<PendingUpdate>> update_of(const UpdaterState& state, const Json& args) {
    auto rid = args.find("rid");
    if (rid == args.end() || !rid->is_number_unsigned())
        return Error{"argument \"rid\" must be an update's resource id"};
    return state.resources->get<PendingUpdate>(rid->get<std::uint64_t>());
}

// Each command loads the updater module here, on its worker thread, if no command has yet.
Result<Json> check(UpdaterState& state, const ResourceOwner& owner) {
    auto module = updater::updater_module();
    if (!module) return std::move(module).error();
    const updater::UpdateTarget target = updater::build_target();
    std::string failures;
    for (const std::string& endpoint : state.config.endpoints) {
        // A template that cannot be expanded counts as that endpoint's failure, like a transport
        // error, and the next endpoint is tried.
        auto url = updater::expand_endpoint(endpoint, target, state.current_version);
        auto answer = url ? (*module)->https_get(*url, http_options(state), kMaxDescriptionBytes)
                          : Result<updater::HttpAnswer>(url.error());
        // An endpoint that does not answer gives way to the next one.
        if (!answer) {
            // Failures are joined with "; ", e.g. "a; b" when two endpoints did not answer.
            failures += (failures.empty() ? "" : "; ") + answer.error().message;
            continue;
        }
        auto release =
            updater::read_release(answer->status, answer->body, target, state.current_version);
        // An endpoint that answered with an unreadable release ends the check; later endpoints are
        // not tried.
        if (!release) return make_error("the update check failed: " + release.error().message);
        // No newer release: the page gets null and nothing is stored.
        if (!release->has_value()) return Json(nullptr);
        auto update = std::make_shared<PendingUpdate>();
        update->release = std::move(**release);
        update->current_version = state.current_version;
        Json result = {{"version", to_string(update->release.version)},
                       {"currentVersion", to_string(update->current_version)},
                       {"date", update->release.date},
                       {"notes", update->release.notes}};
        // The calling page owns the stored update through owner; the page receives the stored
        // update's id as rid.
        result["rid"] = state.resources->add(std::move(update), owner);
        return result;
    }
    // Reached only when every endpoint failed or the list is empty.
    if (failures.empty()) return make_error("the update check failed: no endpoint is configured");
    return make_error("the update check failed: " + failures);
}

// Downloads beside the application folder (so that the install stays on one file system) and
// keeps the file only once its signature holds.
Result<void> download(UpdaterState& state, PendingUpdate& update, const PageChannel& channel) {
    // A second download of the same update waits here, then finds the payload already set and
    // returns at once.
    std::lock_guard guard(update.lock);
    if (update.verified_payload) return {};
    auto module = updater::updater_module();
    if (!module) return std::move(module).error();
    // The signature is parsed before any transfer, so an unreadable one fails without downloading
    // anything.
    auto signature = updater::parse_minisign_signature(update.release.signature);
    if (!signature)
        return make_error("the update's signature is unreadable: " + signature.error().message);
    auto layout = install_layout(state);
    if (!layout) return std::move(layout).error();
    const fs::path folder = layout->install_dir;
    // E.g. install folder /opt/app gives /opt/.app.download-XXXXXX: a hidden sibling on the same
    // file system as the folder.
    std::string name =
        (folder.parent_path() / ("." + folder.filename().string() + ".download-XXXXXX")).string();
    // mkstemp creates the file exclusively and rewrites the X's in name in place. Only the path is
    // passed on, so the descriptor is closed.
    const int fd = ::mkstemp(name.data());
    if (fd < 0) return Error::from_errno("cannot create the download file", errno);
    ::close(fd);
    const fs::path file = name;

    // Page events: Started with contentLength, or null when the length is unknown, Progress for
    // each chunk, and Finished once verification holds.
    const updater::DownloadProgress progress{
        .started =
            [&channel](std::optional<std::uint64_t> length) {
                channel.send({{"event", "Started"},
                              {"data", {{"contentLength", length ? Json(*length) : Json()}}}});
            },
        .chunk =
            [&channel](std::size_t length) {
                channel.send({{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
            },
    };
    auto downloaded =
        (*module)->https_download(update.release.url, file, http_options(state), progress);
    if (downloaded) {
        // Checked against the configured public key, never against a key taken from the release.
        auto verified = (*module)->verify_minisign_file(state.config.pubkey, *signature, file);
        if (!verified)
            downloaded = make_error("the downloaded update failed verification: " +
                                    verified.error().message);
    }
    // Any failure of transfer or verification removes the file, so no unverified payload stays
    // behind.
    if (!downloaded) {
        ::unlink(file.c_str());
        return downloaded;
    }
    update.verified_payload = file;
    channel.send({{"event", "Finished"}});
    return {};
}

Result<void> install(const UpdaterState& state, PendingUpdate& update) {
    std::lock_guard guard(update.lock);
    // Only a payload whose signature held is ever unpacked.
    if (!update.verified_payload)
        return make_error("the update has not been downloaded and verified yet");
    auto module = updater::updater_module();
    if (!module) return std::move(module).error();
    auto layout = install_layout(state);
    if (!layout) return std::move(layout).error();
    auto installed = (*module)->install_archive(*update.verified_payload, *layout);
    if (!installed)
        return make_error("the update could not be installed: " + installed.error().message);
    ::unlink(update.verified_payload->c_str());
    update.verified_payload.reset();
    return {};
}

Result<Json> run_check(UpdaterState& state, const CommandContext& context, const Json&) {
    BusyGuard busy(state.busy);
    // The flag is taken before the module loads or any endpoint is asked.
    if (!busy.held()) return make_error("another update operation is running");
    return check(state, ResourceOwner::of(context));
}

// The update and the channel are resolved before the busy flag is taken, so a bad argument fails
// at once even while another operation runs.
Result<Json> run_download(UpdaterState& state, const CommandContext& context, const Json& args,
                          bool then_install) {
    auto update = update_of(state, args);
    if (!update) return std::move(update).error();
    auto channel = PageChannel::from_args(context, args, "onEvent");
    if (!channel) return std::move(channel).error();
    BusyGuard busy(state.busy);
    if (!busy.held()) return make_error("another update operation is running");
    auto done = download(state, **update, *channel);
    // Install runs only after a successful download, still under the same busy guard.
    if (done && then_install) done = install(state, **update);
    // Flushed whether the operation succeeded or failed.
    channel->flush();
    if (!done) return std::move(done).error();
    return Json(nullptr);
}

} // namespace

void register_updater_commands(Application& app, UpdaterConfig config, UpdaterOptions options) {
    // An existing table is kept, so the get call below returns whichever table the application
    // state holds.
    app.state().register_if_absent(std::make_shared<ResourceTable>());
    auto state = std::make_shared<UpdaterState>();
    state->config = std::move(config);
    state->options = std::move(options);
    // The version the check compares against and sends to endpoint templates.
    state->current_version = app.manifest().package.version;
    state->resources = app.state().get<ResourceTable>();

    // Each command captures the state's shared_ptr, so the state lives as long as any registered
    // command.
    const auto add = [&app, &state](std::string_view command, auto run) {
        app.commands().add(
            "plugin:updater|" + std::string(command),
            Command{CommandThread::worker,
                    [state, run](const CommandContext& context, const Json& args) -> Result<Json> {
                        return run(*state, context, args);
                    }});
    };
    add("check", &run_check);
    add("download", [](UpdaterState& s, const CommandContext& c, const Json& a) {
        return run_download(s, c, a, false);
    });
    add("download_and_install", [](UpdaterState& s, const CommandContext& c, const Json& a) {
        return run_download(s, c, a, true);
    });
    add("install", [](UpdaterState& s, const CommandContext&, const Json& a) -> Result<Json> {
        auto update = update_of(s, a);
        if (!update) return std::move(update).error();
        // install takes the same flag, so it cannot start while a check or download runs.
        BusyGuard busy(s.busy);
        if (!busy.held()) return make_error("another update operation is running");
        if (auto installed = install(s, **update); !installed) return installed.error();
        return Json(nullptr);
    });
}

} // namespace platform::plugins
