// Prints the numbers of its open descriptors, one per line, leaving out the one it reads them
// through.
#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main() {
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) return 1;
    const int own = dirfd(folder);
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name == "." || name == ".." || std::atoi(name.c_str()) == own) continue;
        std::printf("%s\n", name.c_str());
    }
    closedir(folder);
    return 0;
}
