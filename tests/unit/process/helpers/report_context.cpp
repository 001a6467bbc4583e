// Prints what it was started with: argument count, argv[0], working directory, the value of
// TAVRIN_TEST_MARKER and its open descriptors, one per line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <dirent.h>

int main(int argc, char** argv) {
    const char* marker = std::getenv("TAVRIN_TEST_MARKER");
    std::printf("%d\n%s\n%s\n%s\n", argc, argv[0], std::filesystem::current_path().c_str(),
                marker ? marker : "(unset)");

    std::string descriptors;
    DIR* dir = ::opendir("/proc/self/fd");
    for (const dirent* entry = dir ? ::readdir(dir) : nullptr; entry; entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || name == std::to_string(::dirfd(dir))) continue;
        descriptors += descriptors.empty() ? name : " " + name;
    }
    if (dir) ::closedir(dir);
    std::printf("%s\n", descriptors.c_str());
    return 0;
}
