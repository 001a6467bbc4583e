#pragma once

#include <exception>
#include <mutex>
#include <utility>

namespace platform {

// A value behind a mutex that remembers when a holder ended by an exception while holding
// it: the value may then be half-updated, so later holders are told instead of trusting it.
template <class T> class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : m_value(std::move(value)) {}

    class Lock {
    public:
        explicit Lock(Guarded& owner)
            : m_owner(owner), m_guard(owner.m_mutex), m_exceptions(std::uncaught_exceptions()) {}
        ~Lock() {
            if (std::uncaught_exceptions() > m_exceptions) m_owner.m_poisoned = true;
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

        [[nodiscard]] bool poisoned() const { return m_owner.m_poisoned; }
        T& operator*() { return m_owner.m_value; }
        T* operator->() { return &m_owner.m_value; }

    private:
        Guarded& m_owner;
        std::unique_lock<std::mutex> m_guard;
        int m_exceptions;
    };

    // Waits for the lock; check poisoned() before touching the value.
    [[nodiscard]] Lock lock() { return Lock(*this); }

private:
    std::mutex m_mutex;
    bool m_poisoned = false;
    T m_value{};
};

} // namespace platform
