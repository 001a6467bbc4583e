#pragma once

// Windows building blocks: an owned HANDLE, UTF-8/UTF-16 conversion and GetLastError codes as
// our errors. Windows builds only.

#include "platform/base/result.hpp"

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace platform::win32 {

class UniqueHandle {
public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) noexcept : m_handle(handle) {}
    UniqueHandle(UniqueHandle&& other) noexcept
        : m_handle(std::exchange(other.m_handle, nullptr)) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) reset(std::exchange(other.m_handle, nullptr));
        return *this;
    }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    ~UniqueHandle() { reset(); }

    [[nodiscard]] HANDLE get() const noexcept { return m_handle; }
    void reset(HANDLE handle = nullptr) noexcept {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) ::CloseHandle(m_handle);
        m_handle = handle;
    }

private:
    HANDLE m_handle = nullptr;
};

// Invalid sequences become U+FFFD.
[[nodiscard]] std::string to_utf8(std::wstring_view text);
[[nodiscard]] std::wstring to_utf16(std::string_view text);

// GetLastError's counterpart of Error::from_errno: the system's text for the code.
[[nodiscard]] Error windows_error(DWORD error);
// The same after "<context>: ".
[[nodiscard]] Error windows_error(std::string_view context, DWORD error);

} // namespace platform::win32
