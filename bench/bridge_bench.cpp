// The command bridge's round trip in the real shell under Xvfb, beside bare WebKitGTK's raw
// script-message handler (raw_floor) measured in the same run: "plugin:app|version" from page
// call to resolved promise, sequentially and with 64 calls in flight, and the memory of the
// shell and its web process before and after 100,000 calls and after bad input.
//
//   bridge_bench [rounds]
//
// The floor and the shell take turns, `rounds` times each (3 by default), so that a change in
// the machine's load weighs on both; the figures are medians over all their batches.

#include "bench/bench_support.hpp"
#include "tests/e2e/harness.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace tavrin::e2e;
using namespace tavrin::bench;
using Json = nlohmann::json;

constexpr milliseconds kPhase{600'000};

// The batches' figures: milliseconds per call sequentially, calls per second with 64 in flight.
struct Figures {
    std::vector<double> sequential_ms;
    std::vector<double> in_flight_per_s;

    void add(const Json& measured) {
        for (double ms : measured.at("sequential_ms").get<std::vector<double>>())
            sequential_ms.push_back(ms);
        for (double rate : measured.at("in_flight_per_s").get<std::vector<double>>())
            in_flight_per_s.push_back(rate);
    }
};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "bridge_bench: %s\n", what.c_str());
    std::exit(1);
}

void run_floor(const Xvfb& xvfb, Figures& figures) {
    ProcessOptions options{.program = TAVRIN_BENCH_RAW_FLOOR};
    options.env = display_env(xvfb);
    auto floor = ShellProcess::start(options);
    if (!floor) fail("cannot start the floor program: " + floor.error().message);
    if (floor->wait_for_exit(kPhase) != 0)
        fail("the floor program failed:\n" + floor->stderr_text());
    const std::string out = floor->stdout_text();
    const Json measured = Json::parse(out, nullptr, false);
    if (measured.is_discarded()) fail("unreadable floor figures: " + out);
    figures.add(measured);
}

// Resident memory of the shell's process group (the shell, its web process and the fixture)
// and of the shell's own process, in MiB.
struct Memory {
    double group = 0;
    double shell = 0;
};

struct ShellRun {
    Memory start, before, after_calls, after_bad;
};

ShellRun run_shell(const Xvfb& xvfb, Figures& figures) {
    auto dir = InstallDir::create();
    if (!dir) fail("install folder: " + dir.error().message);
    FixtureLog log(dir->file("fixture.log"));
    ProcessOptions options{.program = dir->shell_path()};
    options.env = display_env(xvfb);
    options.env.push_back(log.env());
    options.env.emplace_back("TAVRIN_FIXTURE_PAGE", "bench");
    auto shell = ShellProcess::start(options);
    if (!shell) fail("cannot start the shell: " + shell.error().message);
    auto phase = [&](const std::string& name) {
        auto record = log.wait_for(
            [&name](const LogRecord& r) {
                return r.value("event", "") == "report" && r["body"].is_object() &&
                       r["body"].value("page", "") == name;
            },
            kPhase, name);
        if (!record) fail(record.error().message + "\n" + shell->stderr_text());
        return (*record)["body"]["results"];
    };
    auto memory = [&] {
        return Memory{group_rss_mib(shell->pid()), process_rss_mib(shell->pid())};
    };
    ShellRun run;
    phase("bench-start");
    run.start = memory();
    figures.add(phase("bench"));
    phase("bench-before");
    run.before = memory();
    phase("bench-after-calls");
    run.after_calls = memory();
    phase("bench-after-bad");
    run.after_bad = memory();
    if (!shell->running()) fail("the shell ended during the run");
    return run;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    auto xvfb = Xvfb::start();
    if (!xvfb) fail("Xvfb: " + xvfb.error().message);
    Figures floor_batches;
    Figures bridge_batches;
    ShellRun shell;
    for (int round = 0; round < rounds; ++round) {
        run_floor(*xvfb, floor_batches);
        shell = run_shell(*xvfb, bridge_batches);
    }
    struct Medians {
        double sequential_ms;
        double in_flight_per_s;
    };
    auto medians = [](const Figures& f) {
        return Medians{median(f.sequential_ms), median(f.in_flight_per_s)};
    };
    const Medians floor = medians(floor_batches);
    const Medians ours = medians(bridge_batches);

    std::printf(
        "plugin:app|version round trip, medians of %zu batches  bridge     floor (raw handler)\n",
        bridge_batches.sequential_ms.size());
    std::printf("sequential, per call                       %9.3f ms %9.3f ms   ratio %.2f (target "
                "<= 1.10)\n",
                ours.sequential_ms, floor.sequential_ms, ours.sequential_ms / floor.sequential_ms);
    std::printf("sequential, calls/s                        %9.0f    %9.0f\n",
                1000 / ours.sequential_ms, 1000 / floor.sequential_ms);
    std::printf("64 in flight, calls/s                      %9.0f    %9.0f      ratio %.2f (target "
                ">= 0.80)\n",
                ours.in_flight_per_s, floor.in_flight_per_s,
                ours.in_flight_per_s / floor.in_flight_per_s);
    std::printf("RSS of the last round, MiB   shell + web process + fixture   shell alone\n");
    const std::pair<const char*, const Memory*> rows[] = {{"at start", &shell.start},
                                                          {"before 100,000 calls", &shell.before},
                                                          {"after them", &shell.after_calls},
                                                          {"after bad input", &shell.after_bad}};
    for (const auto& [name, memory] : rows)
        std::printf("%-22s %12.0f %24.0f\n", name, memory->group, memory->shell);
    return 0;
}
