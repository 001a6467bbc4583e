#pragma once

// The page command bridge, portable half: the command registry, the judgement of each call
// (bridge key, the calling frame's identity, admission) and the dispatch of admitted calls to
// their handlers. A backend only carries calls in and replies out.

#include "platform/acl/access_table.hpp"
#include "platform/base/result.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace platform {

class ApplicationHandle;

// One invocation as the backend received it. Everything but `key` and `args` comes from the
// engine or the backend, never from the page.
struct BridgeCall {
    std::string key;
    std::string bridge_key;   // the key the web-process side signed the message with
    std::string args;         // JSON text
    std::string frame_url;    // the calling frame's URL as the engine reports it
    std::string frame_origin; // the calling frame's origin as its document sees it
    // The calling window object's id, given by the web-process side; a frame gets a new one
    // with every document it shows.
    std::uint64_t frame_id = 0;
    std::string window_label;
    std::string webview_label;
};

// A reply: on success JSON text, otherwise the failure's message.
struct BridgeReply {
    bool ok = false;
    std::string payload;
};

// Sends a reply back to the page; callable from any thread, exactly once.
using Responder = std::function<void(BridgeReply)>;

// What a command handler knows of its caller.
struct CommandContext {
    const ApplicationHandle* app;
    std::string_view key;
    std::string_view window_label;
    std::string_view webview_label;
    std::string_view frame_url;
    std::uint64_t frame_id = 0;
};

// Where a handler runs. Handlers that do I/O or wait run on a worker; handlers that touch
// windows run on the main thread; cheap pure ones run where the call arrived.
enum class CommandThread { caller, main, worker };

using CommandFunction =
    std::function<Result<nlohmann::json>(const CommandContext&, const nlohmann::json& args)>;

// Completes a call that answers later (a dialog waiting for its user); callable from any
// thread, exactly once.
using Completion = std::function<void(Result<nlohmann::json>)>;
// A handler that starts its work and returns at once. The context's texts live only during
// the call: copy what the completion needs.
using AsyncCommandFunction =
    std::function<void(const CommandContext&, const nlohmann::json& args, Completion done)>;

// `run` answers at once; a command with `start` answers through its completion instead.
struct Command {
    CommandThread thread = CommandThread::caller;
    CommandFunction run;
    AsyncCommandFunction start;
};

// Filled while the application is built (plugins and command sets register their commands in
// their initialisation) and only read once the event loop runs, so look-ups need no lock.
class CommandRegistry {
public:
    void add(std::string key, Command command) {
        m_commands.insert_or_assign(std::move(key), std::move(command));
    }
    [[nodiscard]] const Command* find(std::string_view key) const {
        auto it = m_commands.find(key);
        return it == m_commands.end() ? nullptr : &it->second;
    }

private:
    std::map<std::string, Command, std::less<>> m_commands;
};

// Limits on what a page may send, so that no call can exhaust the shell.
inline constexpr std::size_t kMaxArgumentBytes = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxArgumentDepth = 128;

// The error for an admitted key that has no handler.
[[nodiscard]] Error command_not_found(std::string_view key);

class Bridge {
public:
    Bridge(std::string bridge_key, const acl::CommandAccessTable& table,
           const CommandRegistry& registry)
        : m_bridge_key(std::move(bridge_key)), m_table(table), m_registry(registry) {}

    // Judges and runs one call; `respond` gets exactly one reply. Returns false, without
    // replying, for a message that is not signed with the bridge key: it is dropped.
    bool invoke(const ApplicationHandle& app, BridgeCall call, Responder respond);
    // Whether a message from the web-process side carries the bridge key.
    [[nodiscard]] bool signed_with_key(std::string_view key) const;

private:
    std::string m_bridge_key;
    std::mutex m_table_lock;
    const acl::CommandAccessTable& m_table;
    const CommandRegistry& m_registry;
};

// How the bridge sees the calling frame: a page of our own assets is local; any other page is
// remote with its URL, but only when the URL's origin is the frame's true origin. A frame
// whose identity does not hold together gets an empty URL, which no remote pattern matches.
struct JudgedFrame {
    bool local = false;
    std::string url;
};
[[nodiscard]] JudgedFrame judge_frame(std::string_view frame_url, std::string_view frame_origin);

// Parses a call's arguments: a JSON object within the limits above.
[[nodiscard]] Result<nlohmann::json> parse_arguments(std::string_view text);

} // namespace platform
