// Time of the manifest build, and of one compile of the origin pattern that its grants compile
// once per allowed command, as medians over many runs in this process.
//
//   manifest_bench [runs]

#include "bench/bench_support.hpp"
#include "platform/acl/origin.hpp"
#include "src/manifest/asset_table.hpp"
#include "src/manifest/build_app_manifest.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

template <class F> double time_ms(F&& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
        .count();
}

} // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 51;
    std::vector<double> build;
    std::vector<double> origin;
    for (int i = 0; i < runs; ++i) {
        build.push_back(time_ms([] {
            auto manifest = tavrin::build_app_manifest(tavrin::make_asset_table());
            if (!manifest) std::abort();
        }));
        origin.push_back(time_ms([] {
            auto compiled = platform::acl::compile_remote_origin("http://127.0.0.1:*/*");
            if (!compiled) std::abort();
        }));
    }
    using tavrin::bench::median;
    std::printf("medians of %d runs\n", runs);
    std::printf("manifest build                      %8.3f ms (min %.3f)  target <= 1 ms\n",
                median(build), *std::min_element(build.begin(), build.end()));
    std::printf("one \"http://127.0.0.1:*/*\" compile %8.3f ms (min %.3f), x 99 = %.3f ms\n",
                median(origin), *std::min_element(origin.begin(), origin.end()),
                99 * median(origin));
    return 0;
}
