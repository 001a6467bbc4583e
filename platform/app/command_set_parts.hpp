#pragma once

// The framework's command sets, one registration per set, shared between their source files.

#include "platform/app/app.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

void register_path_commands(Application& app, CommandRegistry& registry);
void register_event_commands(Application& app, CommandRegistry& registry);
void register_window_commands(Application& app, CommandRegistry& registry);
void register_webview_commands(Application& app, CommandRegistry& registry);
void register_menu_commands(Application& app, CommandRegistry& registry);

// Which windows' listeners an event reaches: every window, or those with `label`.
struct EventTarget {
    bool any = true;
    std::string label;
};

// Delivers `event` to the listeners registered by pages. Main thread only.
void emit_to_pages(const ApplicationHandle& app, const EventTarget& target, std::string_view event,
                   const nlohmann::json& payload);

// Drops the listeners of a window that is gone, or of one of its window objects. Main thread only.
void forget_listeners(const ApplicationHandle& app, std::string_view window_label,
                      std::optional<std::uint64_t> frame_id = std::nullopt);

// Drops the menu bar and popup recorded for a window that is gone. Main thread only.
void forget_menus(const ApplicationHandle& app, std::string_view window_label);

// Data of streamed replies that pages fetch by channel id.
class ChannelStore {
public:
    void put(std::uint64_t id, nlohmann::json data) {
        std::lock_guard guard(m_lock);
        m_data[id] = std::move(data);
    }
    Result<nlohmann::json> take(std::uint64_t id) {
        std::lock_guard guard(m_lock);
        auto it = m_data.find(id);
        if (it == m_data.end()) return Error{"channel " + std::to_string(id) + " does not exist"};
        nlohmann::json data = std::move(it->second);
        m_data.erase(it);
        return data;
    }

private:
    std::mutex m_lock;
    std::map<std::uint64_t, nlohmann::json> m_data;
};

[[nodiscard]] inline std::shared_ptr<ChannelStore> channel_store(Application& app) {
    app.state().register_if_absent(std::make_shared<ChannelStore>());
    return app.state().get<ChannelStore>();
}

} // namespace platform
