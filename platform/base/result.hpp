#pragma once

#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace platform {

// An error whose message is fit to print after "<context>: ".
struct Error {
    std::string message;

    // An OS error number (errno, or one returned as errno is, as posix_spawn and pthread_create
    // do) in the system's words: "No such file or directory (os error 2)".
    [[nodiscard]] static Error from_errno(int code);
    // The same after "<context>: ".
    [[nodiscard]] static Error from_errno(std::string_view context, int code);
    // The one wording of an OS error, for a system text found elsewhere (Windows' GetLastError
    // codes, worded by FormatMessage): "<system_text> (os error <code>)".
    [[nodiscard]] static Error from_os_error(std::string_view system_text, std::int64_t code);
};

// The debug description of an OS error number, for reports that show one:
// Os { code: 2, message: "No such file or directory" }.
[[nodiscard]] std::string debug_os_error(int code);

// A small expected-like result: a value or an Error.
template <class T> class [[nodiscard]] Result {
public:
    Result(T value) : m_state(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : m_state(std::in_place_index<1>, std::move(error)) {}

    [[nodiscard]] bool has_value() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    T& value() & {
        assert(has_value());
        return std::get<0>(m_state);
    }
    const T& value() const& {
        assert(has_value());
        return std::get<0>(m_state);
    }
    T&& value() && {
        assert(has_value());
        return std::get<0>(std::move(m_state));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    const Error& error() const& {
        assert(!has_value());
        return std::get<1>(m_state);
    }
    Error&& error() && {
        assert(!has_value());
        return std::get<1>(std::move(m_state));
    }

private:
    std::variant<T, Error> m_state;
};

template <> class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Error error) : m_error(std::move(error)), m_failed(true) {}

    [[nodiscard]] bool has_value() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return has_value(); }
    const Error& error() const& {
        assert(m_failed);
        return m_error;
    }

private:
    Error m_error;
    bool m_failed = false;
};

inline Error make_error(std::string message) {
    return Error{std::move(message)};
}

} // namespace platform
