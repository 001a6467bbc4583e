/*
 * Parses a channel reference from a command's JSON arguments and sends messages through it to the
 * page that made the call. from_args accepts only "__CHANNEL__:" followed by a decimal id that
 * fits 32 bits, and binds the channel to the caller's window label and frame id. send and flush
 * both post work through m_app.dispatch, and flush relies on that queue running its tasks in the
 * order they were posted.
 */
#include "platform/app/page_channel.hpp"

#include <charconv>
#include <chrono>
#include <future>

namespace platform {

constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

Result<PageChannel> PageChannel::from_args(const CommandContext& context,
                                           const nlohmann::json& args, std::string_view name) {
    const std::string what = "argument \"" + std::string(name) + "\" must be a Channel";
    auto it = args.find(name);
    if (it == args.end() || !it->is_string()) return Error{what};
    const auto& text = it->get_ref<const std::string&>();
    if (!std::string_view(text).starts_with(kChannelPrefix)) return Error{what};
    std::uint32_t id = 0;
    const char* first = text.data() + kChannelPrefix.size();
    const char* last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, id);
    // An id that overflows 32 bits, has trailing text or is empty is refused: "__CHANNEL__:7x"
    // fails on end != last.
    if (error != std::errc() || end != last || first == last) return Error{what};
    return PageChannel(*context.app, std::string(context.window_label), context.frame_id, id);
}

void PageChannel::send(nlohmann::json message) const {
    // The task holds its own copies of the handle and the address, so it does not depend on this
    // PageChannel still existing when it runs.
    m_app.dispatch([app = m_app, label = m_window_label, frame = m_frame_id, id = m_id,
                    message = std::move(message)] { app.deliver(label, frame, id, message); });
}

void PageChannel::flush() const {
    // On the main thread the loop could not run the marker while this call blocks, so waiting
    // would only end at the timeout.
    if (m_app.is_main_thread()) return;
    auto done = std::make_shared<std::promise<void>>();
    auto delivered = done->get_future();
    // The marker queues behind every earlier send, so its promise is set only after those messages
    // have gone out.
    m_app.dispatch([done] { done->set_value(); });
    // Bounded: an event loop that has ended runs nothing more.
    (void)delivered.wait_for(std::chrono::seconds(10));
}

} // namespace platform
