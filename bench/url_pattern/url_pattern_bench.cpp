// Times the URL pattern cases that used to crawl, and the start-up compile of the remote origin
// for every granted key. Run by hand from a release build:
// build/bench/url_pattern/url_pattern_bench.

#include "platform/acl/origin.hpp"
#include "platform/url/pattern/url_pattern.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::url::UrlPattern;
using platform::url::UrlPatternOptions;
using Clock = std::chrono::steady_clock;

// Median of `rounds` runs of `work`, in microseconds.
double median_us(int rounds, const std::function<void()>& work) {
    // Each round is timed on its own; after sorting, the entry at size / 2 is the median, for
    // example the third of 5 samples.
    std::vector<double> samples;
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        work();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
}

void report(const char* name, double us, const std::string& answer) {
    std::printf("%-58s %12.1f us  %s\n", name, us, answer.c_str());
}

std::string verdict(bool value) {
    return value ? "true" : "false";
}

// The pattern is compiled once, outside the timing, so only test is measured; a compile failure is
// reported with 0 us.
void time_test(const char* name, const std::string& pattern_text, const std::string& url,
               UrlPatternOptions options = {}) {
    auto pattern = UrlPattern::create(pattern_text, std::nullopt, options);
    if (!pattern) {
        report(name, 0, "compile error: " + pattern.error().message);
        return;
    }
    std::string answer;
    const double us = median_us(5, [&] {
        const auto matched = pattern->test(url);
        // Each round overwrites the answer, so the last round's verdict or error is the one
        // reported.
        answer = matched ? verdict(*matched) : "error: " + matched.error().message;
    });
    report(name, us, answer);
}

// Unlike time_test, each round times the whole create, and an error message is cut to 60
// characters to keep the report on one line.
void time_compile(const char* name, const std::string& pattern_text,
                  UrlPatternOptions options = {}) {
    std::string answer;
    const double us = median_us(5, [&] {
        auto pattern = UrlPattern::create(pattern_text, std::nullopt, options);
        answer = pattern ? "compiled" : "error: " + pattern.error().message.substr(0, 60);
    });
    report(name, us, answer);
}

} // namespace

int main() {
    {
        std::string answer;
        // One sample is all 99 compiles, so the figure reported is their total, not the time of
        // one compile.
        const double us = median_us(7, [&] {
            for (int key = 0; key < 99; ++key) {
                auto origin = platform::acl::compile_remote_origin("http://127.0.0.1:*/*");
                answer = origin ? "compiled" : origin.error().message;
            }
        });
        report("99 x compile \"http://127.0.0.1:*/*\"", us, answer);
    }
    // Builds 300 "a/" segments and ends in "endx", so the pattern's final "/end" never matches and
    // every way of spreading the segments over the three wildcards is tried before the answer is
    // false.
    std::string deep_path = "https://example.com/";
    for (int i = 0; i < 300; ++i)
        deep_path += "a/";
    deep_path += "endx";
    time_test("/*/*/*/end vs \"a/\" x 300 + \"endx\"", "https://example.com/*/*/*/end", deep_path);
    time_compile("compile 71 \"*\" + \"ht:+htt\"", std::string(71, '*') + "ht:+htt");
    time_test("/****************foo/bar vs /foo/bar", "https://example.com/****************foo/bar",
              "https://example.com/foo/bar");
    // For each count, the same dots are compiled once inside a group and once bare, both with
    // ignore_case on.
    for (int dots : {10, 100, 1000}) {
        const std::string name = "ignore_case compile /(" + std::to_string(dots) + " dots)";
        time_compile(name.c_str(), "https://example.com/(" + std::string(dots, '.') + ")",
                     UrlPatternOptions{.ignore_case = true});
        const std::string plain = "ignore_case compile /" + std::to_string(dots) + " dots";
        time_compile(plain.c_str(), "https://example.com/" + std::string(dots, '.'),
                     UrlPatternOptions{.ignore_case = true});
    }
    // A loopback URL with a port, a deeper path, a query and a fragment, tested against the same
    // pattern the 99-compile case uses.
    time_test("http://127.0.0.1:*/* vs a loopback page", "http://127.0.0.1:*/*",
              "http://127.0.0.1:8123/app/index.html?x=1#top");
    return 0;
}
