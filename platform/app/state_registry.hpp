#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace platform {

// The application's typed state store: at most one value per type, kept for the life of the
// application. Values are shared: a look-up hands out a reference of its own.
class StateRegistry {
public:
    // Registers `value` unless a value of type T is already there; true when it was registered.
    template <class T> bool register_if_absent(std::shared_ptr<T> value) {
        std::lock_guard guard(m_lock);
        return m_values.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
    }

    template <class T> [[nodiscard]] std::shared_ptr<T> get() const {
        std::lock_guard guard(m_lock);
        auto it = m_values.find(std::type_index(typeid(T)));
        if (it == m_values.end()) return nullptr;
        return std::static_pointer_cast<T>(it->second);
    }

private:
    mutable std::mutex m_lock;
    std::unordered_map<std::type_index, std::shared_ptr<void>> m_values;
};

} // namespace platform
