// Start-up and shut-down of the real shell under Xvfb with the fixture server, beside a bare
// GTK + WebKitGTK program doing the same window work (startup_floor), measured the same way in
// the same run.
//
//   startup_bench [rounds]
//
// Each round runs the floor and the shell cold, then both warm, on one Xvfb, so that a change in
// the machine's load weighs on both; which of the two goes first alternates from round to round.
// Cold: the page cache dropped first (when the bench may write /proc/sys/vm/drop_caches) and the
// program's WebKit cache and data folders emptied. Warm: the next start, same folders. Per metric:
// both medians, both ranges and the median of the per-round ratios shell / floor. Then the
// stripped sizes of both programs and the shell's manifest build time.

#include "bench/bench_support.hpp"
#include "src/manifest/asset_table.hpp"
#include "src/manifest/build_app_manifest.hpp"
#include "tests/e2e/harness.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tavrin::e2e;
using namespace tavrin::bench;
using namespace std::chrono_literals;

enum Metric {
    first_paint,
    splash_blank,
    announce_to_connect,
    announce_to_get,
    main_blank,
    no_window,
    pss,
    close_to_gone,
    metric_count
};

constexpr std::array<const char*, metric_count> kNames = {
    "exec -> splash first paint, ms",         "splash on screen unpainted, ms",
    "announced -> first connect (probe), ms", "announced -> main GET /, ms",
    "main on screen unpainted, ms",           "no window on screen at hand-over, ms",
    "PSS of the tree, main open, MiB",        "WM_DELETE_WINDOW -> exited, server gone, ms",
};

// The splash page's background and the fixture page's.
constexpr Rgb kSplashBackground{0x12, 0x14, 0x16};
constexpr Rgb kMainBackground{0x2b, 0x57, 0x97};

using Sample = std::array<double, metric_count>;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "startup_bench: %s\n", what.c_str());
    std::exit(1);
}

template <typename T> T need(platform::Result<T> result, const std::string& what) {
    if (!result) fail(what + ": " + result.error().message);
    return std::move(*result);
}

void need(const platform::Result<void>& result, const std::string& what) {
    if (!result) fail(what + ": " + result.error().message);
}

// Drops the page cache, so that the next start reads its libraries from disk; false where the
// bench may not.
bool drop_page_cache() {
    ::sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    control << "3\n";
    control.flush();
    return static_cast<bool>(control);
}

// Where one program keeps WebKit's caches and data from run to run.
struct Homes {
    fs::path cache;
    fs::path data;
};

bool painted(XDisplay& x, const WindowInfo& window, Rgb colour) {
    auto pixel = x.pixel_at(window.x + 4, window.y + 4);
    return pixel && *pixel == colour;
}

std::optional<std::int64_t> map_time(const MapWatch& watch, const std::string& role) {
    for (const auto& mapped : watch.maps())
        if (mapped.role == role) return mapped.t_ms;
    return std::nullopt;
}

std::optional<std::int64_t> unmap_time(const MapWatch& watch, const std::string& role) {
    for (const auto& mapped : watch.maps()) {
        if (mapped.role != role) continue;
        for (const auto& unmapped : watch.unmaps())
            if (unmapped.window == mapped.window) return unmapped.t_ms;
    }
    return std::nullopt;
}

// One start, main window and close of `floor` (startup_floor) or of the shell, timed alike.
Sample run_once(const Xvfb& xvfb, XDisplay& x, bool floor, const Homes& homes) {
    auto dir = need(InstallDir::create(), "install folder");
    FixtureLog log(dir.file("fixture.log"));
    ProcessOptions options{.program = floor ? TAVRIN_BENCH_STARTUP_FLOOR : dir.shell_path()};
    if (floor) options.args = {dir.server_path().string(), TAVRIN_BENCH_ASSETS};
    options.env = display_env(xvfb);
    options.env.push_back(log.env());
    options.env.emplace_back("XDG_CACHE_HOME", homes.cache.string());
    options.env.emplace_back("XDG_DATA_HOME", homes.data.string());
    // The splash stays up long enough for its first paint to be seen.
    options.env.emplace_back("TAVRIN_FIXTURE_SCRIPT", "bind;listen;sleep:1500;announce;serve");
    const std::string who = floor ? "floor" : "shell";
    auto watch = need(MapWatch::start(xvfb.display()), "watch the maps");

    Sample sample{};
    const auto started = monotonic_ms();
    auto process = need(ShellProcess::start(options), "start the " + who);
    for (;;) {
        auto splash = x.wait_for_window(with_role("splash"), 10ms);
        if (splash && painted(x, *splash, kSplashBackground)) break;
        if (monotonic_ms() - started > default_wait.count())
            fail(who + ": no splash paint\n" + process.stderr_text());
        std::this_thread::sleep_for(1ms);
    }
    const auto splash_painted = monotonic_ms();
    sample[first_paint] = static_cast<double>(splash_painted - started);
    const auto splash_mapped = map_time(*watch, "splash");
    sample[splash_blank] = static_cast<double>(splash_painted - splash_mapped.value_or(0));

    for (;;) {
        auto main = x.wait_for_window(with_role("main"), 10ms);
        if (main && painted(x, *main, kMainBackground)) break;
        if (monotonic_ms() - started > default_wait.count())
            fail(who + ": no main paint\n" + process.stderr_text());
        std::this_thread::sleep_for(1ms);
    }
    const auto main_painted = monotonic_ms();
    const auto main_mapped = map_time(*watch, "main");
    if (!main_mapped) fail(who + ": main window painted but its map not seen");
    sample[main_blank] = static_cast<double>(main_painted - *main_mapped);
    const auto splash_gone = unmap_time(*watch, "splash");
    sample[no_window] =
        splash_gone ? static_cast<double>(std::max<std::int64_t>(0, *main_mapped - *splash_gone))
                    : 0;

    auto announced = need(log.wait_for_event("announced", default_wait), "announcement");
    auto connected = need(log.wait_for_event("connection_open", default_wait), "first connect");
    auto get = need(log.wait_for(
                        [](const LogRecord& r) {
                            return r.value("event", "") == "request" &&
                                   r.value("method", "") == "GET" && r.value("path", "") == "/";
                        },
                        default_wait, "GET /"),
                    who + ": main window's GET /");
    const double announced_ms = announced["t_ms"].get<double>();
    sample[announce_to_connect] = connected["t_ms"].get<double>() - announced_ms;
    sample[announce_to_get] = get["t_ms"].get<double>() - announced_ms;

    auto main = need(x.wait_for_window(with_role("main"), default_wait), "main window");
    std::this_thread::sleep_for(500ms);
    sample[pss] = group_pss_mib(process.pid());

    const auto server = log.server_pid();
    if (!server) fail("no server pid");
    const auto closing = monotonic_ms();
    need(x.close_window(main.id), "close main");
    if (!process.wait_for_exit(default_wait)) fail(who + " did not exit");
    need(wait_for_pid_gone(*server, default_wait), "server gone");
    sample[close_to_gone] = static_cast<double>(monotonic_ms() - closing);
    return sample;
}

struct Table {
    std::array<std::vector<double>, metric_count> floors, shells, ratios;

    void add(const Sample& floor, const Sample& shell) {
        for (int m = 0; m < metric_count; ++m) {
            floors[m].push_back(floor[m]);
            shells[m].push_back(shell[m]);
            ratios[m].push_back(floor[m] > 0 ? shell[m] / floor[m] : 0);
        }
    }

    void print(const char* title) const {
        std::printf("%-44s shell median (min-max)    floor median (min-max)   paired ratio\n",
                    title);
        for (int m = 0; m < metric_count; ++m) {
            auto [smin, smax] = std::minmax_element(shells[m].begin(), shells[m].end());
            auto [fmin, fmax] = std::minmax_element(floors[m].begin(), floors[m].end());
            // A ratio to a floor of zero says nothing; the medians do.
            const bool has_ratio = std::all_of(floors[m].begin(), floors[m].end(),
                                               [](double value) { return value > 0; });
            std::printf("  %-42s %7.0f (%4.0f-%4.0f)     %7.0f (%4.0f-%4.0f)     ", kNames[m],
                        median(shells[m]), *smin, *smax, median(floors[m]), *fmin, *fmax);
            if (has_ratio)
                std::printf("%5.2f\n", median(ratios[m]));
            else
                std::printf("    -\n");
        }
    }
};

// The size of a program with its symbols and debug information stripped.
std::uintmax_t stripped_size(const fs::path& program) {
    const fs::path copy =
        fs::temp_directory_path() / ("startup_bench_strip_" + std::to_string(::getpid()));
    const std::string command =
        "strip --strip-all -o '" + copy.string() + "' '" + program.string() + "'";
    if (std::system(command.c_str()) != 0) fail("cannot strip " + program.string());
    const auto size = fs::file_size(copy);
    fs::remove(copy);
    return size;
}

void print_sizes() {
    const fs::path shell = built_shell_path();
    const fs::path bridge = shell.parent_path() / "webext" / "libtavrin-bridge.so";
    const fs::path updater = shell.parent_path() / "updater" / "libtavrin-updater.so";
    const auto kib = [](const fs::path& file) {
        return static_cast<double>(stripped_size(file)) / 1024;
    };
    std::printf("stripped size: shell %.0f KiB + web-process extension %.0f KiB + updater module "
                "%.0f KiB (loaded on the first update command); floor %.0f KiB\n",
                kib(shell), kib(bridge), kib(updater), kib(TAVRIN_BENCH_STARTUP_FLOOR));
}

void print_manifest_time() {
    std::vector<double> runs;
    for (int i = 0; i < 51; ++i) {
        const auto started = std::chrono::steady_clock::now();
        auto manifest = tavrin::build_app_manifest(tavrin::make_asset_table());
        if (!manifest) fail("manifest build: " + manifest.error().message);
        runs.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                .count());
    }
    std::printf("manifest build: median %.3f ms, min %.3f ms over %zu runs (target <= 1 ms)\n",
                median(runs), *std::min_element(runs.begin(), runs.end()), runs.size());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    auto xvfb = need(Xvfb::start(), "Xvfb");
    auto x = need(XDisplay::open(xvfb.display()), "X display");
    const fs::path scratch =
        fs::temp_directory_path() / ("startup_bench_" + std::to_string(::getpid()));
    const std::array<Homes, 2> homes = {Homes{scratch / "floor-cache", scratch / "floor-data"},
                                        Homes{scratch / "shell-cache", scratch / "shell-data"}};

    bool dropped = true;
    Table cold;
    Table warm;
    for (int round = 0; round < rounds; ++round) {
        std::array<Sample, 2> cold_samples{};
        std::array<Sample, 2> warm_samples{};
        const bool shell_first = round % 2 == 1;
        for (int turn = 0; turn < 2; ++turn) {
            const int who = shell_first ? 1 - turn : turn; // 0 floor, 1 shell
            fs::remove_all(homes[who].cache);
            fs::remove_all(homes[who].data);
            dropped = drop_page_cache() && dropped;
            cold_samples[who] = run_once(xvfb, x, who == 0, homes[who]);
        }
        for (int turn = 0; turn < 2; ++turn) {
            const int who = shell_first ? 1 - turn : turn;
            warm_samples[who] = run_once(xvfb, x, who == 0, homes[who]);
        }
        cold.add(cold_samples[0], cold_samples[1]);
        warm.add(warm_samples[0], warm_samples[1]);
    }
    fs::remove_all(scratch);

    std::printf("%d rounds; floor and shell in turns, cold then warm\n", rounds);
    if (!dropped)
        std::printf("(the page cache could not be dropped: cold means empty WebKit caches only)\n");
    warm.print("warm");
    cold.print("cold");
    print_sizes();
    print_manifest_time();
    return 0;
}
