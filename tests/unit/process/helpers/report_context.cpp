// Prints what it was started with: argument count, argv[0], working directory and the value of
// TAVRIN_TEST_MARKER, one per line; then, on POSIX, its open descriptors. On Windows it writes
// "leaked" to the handle whose value TAVRIN_TEST_HANDLE holds: that reaches the test only if
// the handle was inherited.
#include "tests/unit/process/helpers/binary_stdio.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dirent.h>
#endif

int main(int argc, char** argv) {
    tavrin_test::use_binary_stdio();
    const char* marker = std::getenv("TAVRIN_TEST_MARKER");
    std::printf("%d\n%s\n%s\n%s\n", argc, argv[0], std::filesystem::current_path().string().c_str(),
                marker ? marker : "(unset)");

#ifdef _WIN32
    if (const char* value = std::getenv("TAVRIN_TEST_HANDLE")) {
        auto* handle = reinterpret_cast<HANDLE>(std::strtoull(value, nullptr, 10));
        DWORD written = 0;
        ::WriteFile(handle, "leaked", 6, &written, nullptr);
    }
#else
    std::string descriptors;
    DIR* dir = ::opendir("/proc/self/fd");
    for (const dirent* entry = dir ? ::readdir(dir) : nullptr; entry; entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(::dirfd(dir))) continue;
        descriptors += descriptors.empty() ? name : " " + name;
    }
    if (dir) ::closedir(dir);
    std::printf("%s\n", descriptors.c_str());
#endif
    return 0;
}
