// Start-up and shut-down timings of the real shell under Xvfb with the demo server, as medians
// over several runs, beside the floors that bare WebKitGTK reaches on these machines.
//
//   startup_bench [runs]

#include "bench/bench_support.hpp"
#include "tests/e2e/harness.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace tavrin::e2e;
using namespace tavrin::bench;
using namespace std::chrono_literals;

struct Sample {
    double first_paint_ms = 0;     // exec -> the splash page's background on screen
    double announce_to_get_ms = 0; // the listening server announces -> the main window's GET /
    double close_to_exit_ms = 0;   // WM_DELETE_WINDOW to the main window -> the shell has exited
    double rss_mib = 0;            // the shell and its web processes with the main page shown
};

std::optional<Sample> run_once(const Xvfb& xvfb, XDisplay& x) {
    auto dir = InstallDir::create();
    if (!dir) return std::nullopt;
    FixtureLog log(dir->file("fixture.log"));
    ProcessOptions options{.program = dir->shell_path()};
    options.env = display_env(xvfb);
    options.env.push_back(log.env());
    // The splash stays up long enough for its first paint to be seen.
    options.env.emplace_back("TAVRIN_FIXTURE_SCRIPT", "bind;listen;sleep:1500;announce;serve");

    Sample sample;
    const auto started = monotonic_ms();
    auto shell = ShellProcess::start(options);
    if (!shell) return std::nullopt;

    auto splash = x.wait_for_window(with_role("splash"), default_wait);
    if (!splash) return std::nullopt;
    for (;;) {
        auto pixel = x.pixel_at(splash->x + 4, splash->y + 4);
        if (pixel && *pixel == Rgb{0x12, 0x14, 0x16}) break;
        if (monotonic_ms() - started > default_wait.count()) return std::nullopt;
        std::this_thread::sleep_for(1ms);
    }
    sample.first_paint_ms = static_cast<double>(monotonic_ms() - started);

    auto listening = log.wait_for_event("announced", default_wait);
    auto request = log.wait_for_event("request", default_wait);
    if (!listening || !request) return std::nullopt;
    sample.announce_to_get_ms =
        (*request)["t_ms"].get<double>() - (*listening)["t_ms"].get<double>();

    auto main = x.wait_for_window(with_role("main"), default_wait);
    if (!main) return std::nullopt;
    std::this_thread::sleep_for(500ms);
    sample.rss_mib = group_rss_mib(shell->pid());

    const auto closing = monotonic_ms();
    if (!x.close_window(main->id)) return std::nullopt;
    if (!shell->wait_for_exit(default_wait)) return std::nullopt;
    sample.close_to_exit_ms = static_cast<double>(monotonic_ms() - closing);
    return sample;
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    auto xvfb = Xvfb::start();
    if (!xvfb) {
        std::fprintf(stderr, "no Xvfb: %s\n", xvfb.error().message.c_str());
        return 1;
    }
    auto x = XDisplay::open(xvfb->display());
    if (!x) return 1;

    std::vector<double> paint, get, close, rss;
    for (int i = 0; i < runs; ++i) {
        auto sample = run_once(*xvfb, *x);
        if (!sample) {
            std::fprintf(stderr, "run %d failed\n", i + 1);
            return 1;
        }
        paint.push_back(sample->first_paint_ms);
        get.push_back(sample->announce_to_get_ms);
        close.push_back(sample->close_to_exit_ms);
        rss.push_back(sample->rss_mib);
    }
    std::printf("medians of %d runs              ours      floor (bare WebKitGTK)\n", runs);
    std::printf("exec -> splash first paint   %7.0f ms   386 ms\n", median(paint));
    std::printf("announced -> main GET /      %7.0f ms   176 ms (107 ms as a related view)\n",
                median(get));
    std::printf("WM_DELETE_WINDOW -> exit     %7.0f ms    17 ms\n", median(close));
    std::printf("RSS with the main page       %7.0f MiB\n", median(rss));
    return 0;
}
