#pragma once

#include "platform/app/app.hpp"
#include "platform/plugins/updater.hpp"
#include "src/manifest/settings.hpp"
#include "src/server/supervisor.hpp"

namespace tavrin {

// The application builder with the shell's four plugins, in order, and its two hooks. The
// product passes no updater options; test programs do.
[[nodiscard]] platform::Builder make_builder(const SupervisorTimings& timings = {},
                                             platform::plugins::UpdaterOptions updater = {});

// Assembles the application, builds its manifest on a thread of its own and runs the event
// loop, which ends the process. Returns only the exit status of a start-up failure whose report
// is written, after releasing what it holds.
[[nodiscard]] int run_shell(const ManifestConstants& constants = kManifestConstants,
                            const SupervisorTimings& timings = {},
                            platform::plugins::UpdaterOptions updater = {});

// Stack of the thread that builds the manifest: the manifest is built as straight-line code.
inline constexpr std::size_t kManifestThreadStack = std::size_t{8} * 1024 * 1024;

} // namespace tavrin
