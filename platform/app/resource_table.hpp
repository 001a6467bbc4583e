#pragma once

// Values that pages hold by id (images, menus and their items), dropped by
// "plugin:resources|close". Each value keeps its type, so an id of one kind never passes for
// another.

#include "platform/app/app.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

namespace platform {

class ResourceTable {
public:
    template <class T> std::uint64_t add(std::shared_ptr<T> value) {
        std::lock_guard guard(m_lock);
        const std::uint64_t id = ++m_next;
        m_values.emplace(id, Entry{std::type_index(typeid(T)), std::move(value)});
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

private:
    struct Entry {
        std::type_index type;
        std::shared_ptr<void> value;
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
