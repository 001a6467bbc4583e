#pragma once

// Values that pages hold by id (images, updates), dropped by "plugin:resources|close". An id
// names one value of one type: asking for it as another type is an error, not a cast.

#include "platform/base/result.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>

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
        if (it == m_values.end() || it->second.type != std::type_index(typeid(T)))
            return Error{"resource " + std::to_string(id) + " does not exist"};
        return std::static_pointer_cast<T>(it->second.value);
    }
    Result<void> close(std::uint64_t id) {
        std::shared_ptr<void> dropped;
        std::lock_guard guard(m_lock);
        auto it = m_values.find(id);
        if (it == m_values.end())
            return Error{"resource " + std::to_string(id) + " does not exist"};
        // Released after the lock: a value's destructor may do work of its own.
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

} // namespace platform
