/*
 * Judges and dispatches one command call from a page. Bridge::invoke checks the bridge key first,
 * then turns the calling frame into a local or remote origin, admits the call against the access
 * table under a lock, looks up the handler and parses the arguments. After the key check, every
 * failure is answered through the responder and invoke still returns true; only an unsigned
 * message returns false with no reply. An admitted call becomes a closure that owns its call data
 * and runs on the thread the command names.
 */
#include "platform/app/bridge.hpp"

#include "platform/acl/admission.hpp"
#include "platform/app/app.hpp"
#include "platform/app/backend.hpp"
#include "platform/async/runtime.hpp"
#include "platform/url/url.hpp"

#include <asio/post.hpp>

#include <atomic>
#include <exception>
#include <memory>

namespace platform {
namespace {

// The origin of a URL whose scheme has tuple origins; empty for every other URL (their origins
// are opaque and never equal another).
std::string tuple_origin(const url::Url& url) {
    static constexpr std::string_view kTupleSchemes[] = {"http", "https", "ws", "wss", "ftp"};
    bool tuple = false;
    for (std::string_view scheme : kTupleSchemes)
        tuple = tuple || url.protocol == scheme;
    if (!tuple || url.hostname.empty()) return {};
    std::string origin = url.protocol + "://" + url.hostname;
    if (!url.port.empty()) origin += ":" + url.port;
    return origin;
}

// Unequal lengths return at once; equal lengths OR together the XOR of every byte pair, so the
// loop runs the full length whatever position differs first.
bool same_bytes(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

std::string to_json_text(const nlohmann::json& value) {
    // Compact output (indent -1); the replace handler substitutes invalid UTF-8 in strings instead
    // of throwing during the dump.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

BridgeReply to_reply(const Result<nlohmann::json>& result) {
    if (!result) return {false, result.error().message};
    return {true, to_json_text(*result)};
}

// Runs a handler, turning an escaping exception into the call's error.
BridgeReply run_command(const Command& command, const CommandContext& context,
                        const nlohmann::json& args) {
    // Only std::exception is caught here; anything else thrown by a handler propagates out of the
    // work closure.
    try {
        return to_reply(command.run(context, args));
    } catch (const std::exception& failure) {
        return {false, "command " + std::string(context.key) + " failed: " + failure.what()};
    }
}

// Starts a handler that answers later; an exception before it has answered is the answer.
void start_command(const Command& command, const CommandContext& context,
                   const nlohmann::json& args, Responder respond) {
    // The shared flag is what makes the reply happen once: whichever of the completion or the
    // catch block exchanges it first replies, and the other is dropped.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    auto once = [answered, respond](BridgeReply reply) {
        if (!answered->exchange(true)) respond(std::move(reply));
    };
    try {
        command.start(context, args,
                      [once](Result<nlohmann::json> result) { once(to_reply(result)); });
    } catch (const std::exception& failure) {
        once({false, "command " + std::string(context.key) + " failed: " + failure.what()});
    }
}

} // namespace

Error command_not_found(std::string_view key) {
    return Error{"command " + std::string(key) + " not found"};
}

JudgedFrame judge_frame(std::string_view frame_url, std::string_view frame_origin) {
    const std::string asset_origin = std::string(kAssetScheme) + "://localhost";
    if (frame_url.starts_with(asset_origin + "/")) {
        // An asset URL is local only when the document's origin agrees; otherwise it falls to the
        // same empty-URL remote result as a mismatched identity.
        if (frame_origin == asset_origin) return {.local = true, .url = {}};
        return {.local = false, .url = {}};
    }
    if (frame_origin.empty() || frame_origin == "null") return {.local = false, .url = {}};
    auto parsed = url::parse_url(frame_url);
    if (!parsed || tuple_origin(*parsed) != frame_origin) return {.local = false, .url = {}};
    return {.local = false, .url = std::string(frame_url)};
}

bool Bridge::signed_with_key(std::string_view key) const {
    return same_bytes(key, m_bridge_key);
}

bool Bridge::invoke(const ApplicationHandle& app, BridgeCall call, Responder respond) {
    if (!signed_with_key(call.bridge_key)) return false;

    const JudgedFrame frame = judge_frame(call.frame_url, call.frame_origin);
    const acl::Invocation invocation{
        .command = call.key,
        .webview_label = call.webview_label,
        .window_label = call.window_label,
        .origin = frame.local ? acl::PageOrigin::local() : acl::PageOrigin::remote(frame.url),
    };
    // The table is shared with other threads calling invoke, so admission reads it under
    // m_table_lock.
    Result<std::vector<acl::CommandGrant>> admitted = [&] {
        std::lock_guard guard(m_table_lock);
        return acl::admit(m_table, invocation);
    }();
    if (!admitted) {
        respond({false, admitted.error().message});
        return true;
    }
    const Command* command = m_registry.find(call.key);
    if (command == nullptr) {
        respond({false, command_not_found(call.key).message});
        return true;
    }
    auto args = parse_arguments(call.args);
    if (!args) {
        respond({false, "invalid arguments for " + call.key + ": " + args.error().message});
        return true;
    }

    // The closure owns moved copies of the call, the parsed arguments and the responder, so it can
    // outlive this call; the context's string views point into that copy and last only while the
    // closure runs.
    auto work = [app, call = std::move(call), command, args = std::move(args).value(),
                 respond = std::move(respond)] {
        const CommandContext context{
            .app = &app,
            .key = call.key,
            .window_label = call.window_label,
            .webview_label = call.webview_label,
            .frame_url = call.frame_url,
            .frame_id = call.frame_id,
        };
        if (command->start)
            start_command(*command, context, args, std::move(respond));
        else
            respond(run_command(*command, context, args));
    };
    switch (command->thread) {
    case CommandThread::caller:
        work();
        break;
    case CommandThread::main:
        // Already on the main thread the work runs inline instead of being queued through
        // dispatch.
        if (app.is_main_thread())
            work();
        else
            app.dispatch(std::move(work));
        break;
    case CommandThread::worker:
        asio::post(async::runtime(), std::move(work));
        break;
    }
    // True means the call was accepted, not that it has been answered; worker and dispatched work
    // reply later.
    return true;
}

} // namespace platform
