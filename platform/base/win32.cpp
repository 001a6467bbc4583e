/*
 * Converts between UTF-8 and UTF-16 through the Windows conversion calls, and turns GetLastError
 * codes into Error values carrying the system's message text.
 */
#include "platform/base/win32.hpp"

namespace platform::win32 {

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    // The first call, with no buffer, only measures; it gives 0 on failure, which yields an empty
    // string.
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), size, nullptr,
                              nullptr);
    return result;
}

std::wstring to_utf16(std::string_view text) {
    if (text.empty()) return {};
    const int length = static_cast<int>(text.size());
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), size);
    return result;
}

Error windows_error(DWORD error) {
    wchar_t* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the call allocates buffer itself, so it is released with
    // LocalFree; language 0 lets the system choose.
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string message = buffer ? to_utf8(std::wstring_view(buffer, length)) : std::string();
    if (buffer) ::LocalFree(buffer);
    // The system's text ends with a line break.
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    // A code the system has no text for still gets a readable message.
    if (message.empty()) message = "Unknown error";
    return Error::from_os_error(message, error);
}

Error windows_error(std::string_view context, DWORD error) {
    // Only the message text of the inner Error is kept, after the context.
    return Error{std::string(context) + ": " + windows_error(error).message};
}

} // namespace platform::win32
