#pragma once

// The few process facts that each operating system answers its own way.

#include "platform/base/result.hpp"

#include <filesystem>
#include <span>

namespace platform {

// Fills `bytes` from the system's random source; blocks until it can.
void fill_random(std::span<unsigned char> bytes);

// Whether the caller runs on the process's first thread.
[[nodiscard]] bool on_process_main_thread();

// The running executable's absolute path.
[[nodiscard]] Result<std::filesystem::path> executable_path();

} // namespace platform
