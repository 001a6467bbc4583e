#include "platform/updater/installer.hpp"

#include "platform/base/win32.hpp"

#include <string>

namespace platform::updater {

using win32::UniqueHandle;
using win32::windows_error;

Result<void> run_installer(const std::filesystem::path& installer) {
    const std::wstring& path = installer.native();
    // Readers only while it starts: the verified bytes cannot be swapped for others.
    UniqueHandle held(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (held.get() == INVALID_HANDLE_VALUE)
        return windows_error("cannot open the downloaded installer", ::GetLastError());

    // The command line is the program alone; a Windows path cannot hold a quotation mark.
    std::wstring command_line = L"\"" + path + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION information{};
    if (!::CreateProcessW(path.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          nullptr, &startup, &information))
        return windows_error("cannot start the installer", ::GetLastError());
    UniqueHandle process(information.hProcess);
    UniqueHandle thread(information.hThread);
    return {};
}

} // namespace platform::updater
