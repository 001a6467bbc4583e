// The default handler as the shell's file and protocol associations name it.

#include "platform/plugins/open_uri.hpp"

#include "platform/base/win32.hpp"

#include <windows.h>

#include <shellapi.h>

#include <string>

namespace platform::plugins {

Result<void> open_with_default_handler(std::string_view uri) {
    const std::wstring target = win32::to_utf16(uri);
    // ShellExecute answers a value above 32 on success; the error is then in GetLastError.
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result > 32) return {};
    return win32::windows_error("could not open " + std::string(uri), ::GetLastError());
}

} // namespace platform::plugins
