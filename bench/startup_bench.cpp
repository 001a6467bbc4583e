// Start-up and shut-down of the real shell under Xvfb with the fixture server, beside a bare
// GTK + WebKitGTK program doing the same window work (startup_floor), measured the same way in
// the same run.
//
//   startup_bench [rounds]
//
// The floor and the shell take turns, `rounds` times each (7 by default), on one Xvfb, so that
// a change in the machine's load weighs on both. Per metric: both medians, both ranges and the
// median of the per-round ratios shell / floor.

#include "bench/bench_support.hpp"
#include "tests/e2e/harness.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrin::e2e;
using namespace tavrin::bench;
using namespace std::chrono_literals;

enum Metric { first_paint, announce_to_get, close_to_gone, pss, metric_count };

constexpr std::array<const char*, metric_count> kNames = {
    "exec -> splash first paint, ms", "announced -> main GET /, ms",
    "WM_DELETE_WINDOW -> exited, server gone, ms", "PSS of the tree, main open, MiB"};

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

// One start, main window and close of `floor` (startup_floor) or of the shell, timed alike.
Sample run_once(const Xvfb& xvfb, XDisplay& x, bool floor) {
    auto dir = need(InstallDir::create(), "install folder");
    FixtureLog log(dir.file("fixture.log"));
    ProcessOptions options{.program = floor ? TAVRIN_BENCH_STARTUP_FLOOR : dir.shell_path()};
    if (floor) options.args = {dir.server_path().string(), TAVRIN_BENCH_ASSETS};
    options.env = display_env(xvfb);
    options.env.push_back(log.env());
    // The splash stays up long enough for its first paint to be seen.
    options.env.emplace_back("TAVRIN_FIXTURE_SCRIPT", "bind;listen;sleep:1500;announce;serve");
    const char* who = floor ? "floor" : "shell";

    Sample sample{};
    const auto started = monotonic_ms();
    auto process = need(ShellProcess::start(options), std::string("start the ") + who);
    // The splash shows the page background (#121416) near its corner.
    for (;;) {
        auto splash = x.wait_for_window(with_role("splash"), 10ms);
        if (splash) {
            auto pixel = x.pixel_at(splash->x + 4, splash->y + 4);
            if (pixel && *pixel == Rgb{0x12, 0x14, 0x16}) break;
        }
        if (monotonic_ms() - started > default_wait.count())
            fail(std::string(who) + ": no splash paint\n" + process.stderr_text());
        std::this_thread::sleep_for(1ms);
    }
    sample[first_paint] = static_cast<double>(monotonic_ms() - started);

    auto announced = need(log.wait_for_event("announced", default_wait), "announcement");
    auto get = need(log.wait_for(
                        [](const LogRecord& r) {
                            return r.value("event", "") == "request" &&
                                   r.value("method", "") == "GET" && r.value("path", "") == "/";
                        },
                        default_wait, "GET /"),
                    std::string(who) + ": main window's GET /");
    sample[announce_to_get] = get["t_ms"].get<double>() - announced["t_ms"].get<double>();

    auto main = need(x.wait_for_window(with_role("main"), default_wait), "main window");
    std::this_thread::sleep_for(500ms);
    sample[pss] = group_pss_mib(process.pid());

    const auto server = log.server_pid();
    if (!server) fail("no server pid");
    const auto closing = monotonic_ms();
    need(x.close_window(main.id), "close main");
    if (!process.wait_for_exit(default_wait)) fail(std::string(who) + " did not exit");
    need(wait_for_pid_gone(*server, default_wait), "server gone");
    sample[close_to_gone] = static_cast<double>(monotonic_ms() - closing);
    return sample;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    auto xvfb = need(Xvfb::start(), "Xvfb");
    auto x = need(XDisplay::open(xvfb.display()), "X display");

    std::array<std::vector<double>, metric_count> floors, shells, ratios;
    for (int round = 0; round < rounds; ++round) {
        const Sample floor = run_once(xvfb, x, true);
        const Sample shell = run_once(xvfb, x, false);
        for (int m = 0; m < metric_count; ++m) {
            floors[m].push_back(floor[m]);
            shells[m].push_back(shell[m]);
            ratios[m].push_back(floor[m] > 0 ? shell[m] / floor[m] : 0);
        }
    }
    std::printf("%d rounds, floor and shell in turns      shell median (min-max)    floor "
                "median (min-max)   paired ratio\n",
                rounds);
    for (int m = 0; m < metric_count; ++m) {
        auto [smin, smax] = std::minmax_element(shells[m].begin(), shells[m].end());
        auto [fmin, fmax] = std::minmax_element(floors[m].begin(), floors[m].end());
        std::printf("%-44s %7.0f (%4.0f-%4.0f)     %7.0f (%4.0f-%4.0f)     %5.2f\n", kNames[m],
                    median(shells[m]), *smin, *smax, median(floors[m]), *fmin, *fmax,
                    median(ratios[m]));
    }
    return 0;
}
