/*
 * Answers the process facts through Windows calls: BCryptGenRandom for random bytes, a thread id
 * taken at static initialisation, and GetModuleFileNameW for the path.
 */
#include "platform/base/os.hpp"

#include "platform/base/win32.hpp"

#include <windows.h>

#include <bcrypt.h>

#include <string>

namespace platform {
namespace {

// Static initialisation runs on the process's first thread.
const DWORD g_main_thread_id = ::GetCurrentThreadId();

} // namespace

void fill_random(std::span<unsigned char> bytes) {
    // A failing call is retried after a one-millisecond pause, so this returns only once the whole
    // span is filled.
    while (::BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                             BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
        ::Sleep(1);
    }
}

bool on_process_main_thread() {
    return ::GetCurrentThreadId() == g_main_thread_id;
}

Result<std::filesystem::path> executable_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0)
            return win32::windows_error("could not find the executable", ::GetLastError());
        // A length equal to the buffer size means the path was cut short, so the buffer doubles
        // (260, 520, 1040 characters) and the call repeats.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace platform
