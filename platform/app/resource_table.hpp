#pragma once

// Values that pages hold by id (images, menus and their items, updates), dropped by
// "plugin:resources|close" or when the document that made them goes (its frame, or its whole
// window). Each value keeps its type, so an id of one kind never passes for another.

#include "platform/app/app.hpp"
#include "platform/app/bridge.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace platform {

// The document a value was made for: its window and the frame the call came from.
struct ResourceOwner {
    std::string window_label;
    std::uint64_t frame_id = 0;

    static ResourceOwner of(const CommandContext& context) {
        return {std::string(context.window_label), context.frame_id};
    }
};

class ResourceTable {
public:
    template <class T> std::uint64_t add(std::shared_ptr<T> value, ResourceOwner owner) {
        std::lock_guard guard(m_lock);
        const std::uint64_t id = ++m_next;
        m_values.emplace(id, Entry{std::type_index(typeid(T)), std::move(value), std::move(owner)});
        return id;
    }
    template <class T> Result<std::shared_ptr<T>> get(std::uint64_t id) const {
        std::lock_guard guard(m_lock);
        auto it = m_values.find(id);
        if (it == m_values.end())
            return Error{"resource " + std::to_string(id) + " does not exist"};
        if (it->second.type != std::type_index(typeid(T)))
            return Error{"resource " + std::to_string(id) + " is not of the expected kind"};
        return std::static_pointer_cast<T>(it->second.value);
    }
    Result<void> close(std::uint64_t id) {
        std::shared_ptr<void> dropped; // released outside the lock
        std::lock_guard guard(m_lock);
        auto it = m_values.find(id);
        if (it == m_values.end())
            return Error{"resource " + std::to_string(id) + " does not exist"};
        dropped = std::move(it->second.value);
        m_values.erase(it);
        return {};
    }
    // Drops the values of a window that is gone, or of one of its documents.
    void forget(std::string_view window_label, std::optional<std::uint64_t> frame_id) {
        std::vector<std::shared_ptr<void>> dropped; // released outside the lock
        std::lock_guard guard(m_lock);
        std::erase_if(m_values, [&](auto& entry) {
            const ResourceOwner& owner = entry.second.owner;
            if (owner.window_label != window_label || (frame_id && owner.frame_id != *frame_id))
                return false;
            dropped.push_back(std::move(entry.second.value));
            return true;
        });
    }

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
        ResourceOwner owner;
    };
    mutable std::mutex m_lock;
    std::uint64_t m_next = 0;
    std::map<std::uint64_t, Entry> m_values;
};

// The application's one table, registered on first use.
[[nodiscard]] inline std::shared_ptr<ResourceTable> resource_table(StateRegistry& state) {
    state.register_if_absent(std::make_shared<ResourceTable>());
    return state.get<ResourceTable>();
}

// An image made by "plugin:image|new": straight RGBA, row by row.
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;
};

} // namespace platform
