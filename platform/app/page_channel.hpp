#pragma once

// A page's Channel, passed inside a command's arguments as "__CHANNEL__:<id>": the handler
// streams messages to the calling frame through it.

#include "platform/app/app.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

class PageChannel {
public:
    // The channel in argument `name`, for the frame that made the call.
    [[nodiscard]] static Result<PageChannel>
    from_args(const CommandContext& context, const nlohmann::json& args, std::string_view name);

    // Queues `message` for the page; from any thread, delivered in the order sent.
    void send(nlohmann::json message) const;
    // Off the main thread: waits until every message sent so far has been handed to the page,
    // so that the call's reply cannot overtake them.
    void flush() const;

private:
    PageChannel(ApplicationHandle app, std::string window_label, std::uint64_t frame_id,
                std::uint32_t id)
        : m_app(std::move(app)), m_window_label(std::move(window_label)), m_frame_id(frame_id),
          m_id(id) {}

    ApplicationHandle m_app;
    std::string m_window_label;
    std::uint64_t m_frame_id;
    std::uint32_t m_id;
};

} // namespace platform
