/*
 * Answers the process facts through the system's own calls: getrandom for random bytes, a
 * process-id and thread-id comparison for the main thread, and the /proc/self/exe link for the
 * executable path.
 */
#include "platform/base/os.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <system_error>

namespace platform {

void fill_random(std::span<unsigned char> bytes) {
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        // A short read advances only by what came; a failed call adds nothing and the loop calls
        // again.
        if (n > 0) filled += static_cast<std::size_t>(n);
    }
}

bool on_process_main_thread() {
    return getpid() == gettid();
}

Result<std::filesystem::path> executable_path() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return Error::from_errno("could not find the executable", error.value());
    return executable;
}

} // namespace platform
