// The process-control plugin ("process"): restart and exit of the application for pages.

#include "platform/app/app.hpp"
#include "platform/app/resources.hpp"
#include "platform/plugins/builtin.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <array>
#include <limits>
#include <string>

extern char** environ;

namespace platform::plugins {
namespace {

using Json = nlohmann::json;

class SpawnFileActions {
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    posix_spawn_file_actions_t* get() { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions{};
};

class SpawnAttributes {
public:
    SpawnAttributes() { ::posix_spawnattr_init(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    posix_spawnattr_t* get() { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes{};
};

// Starts the executable again by the path it runs from: no arguments, this process's
// environment and working directory, its standard streams and nothing else. In particular the
// write end of the current server's standard input stays here, so that server sees end of file
// once this process has gone.
Result<void> start_new_instance() {
    auto executable = executable_path();
    if (!executable) return executable.error();
    std::string program = executable->native();

    SpawnFileActions actions;
    // Toolkit libraries do not all open their descriptors close-on-exec.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    ::posix_spawnattr_setsigmask(attributes.get(), &no_signals);
    ::posix_spawnattr_setsigdefault(attributes.get(), &default_signals);
    ::posix_spawnattr_setflags(attributes.get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::array<char*, 2> argv{program.data(), nullptr};
    pid_t pid = -1;
    // A failed exec (no such file, no permission) comes back as posix_spawn's own result.
    if (const int error = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(),
                                        argv.data(), environ);
        error != 0)
        return Error::from_errno("could not start " + program, error);
    return {};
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
