// The shell with knobs that only tests turn: a shorter start deadline and constants that do
// not parse. Everything else is the product's own start-up.

#include "src/main/startup.hpp"

#include <chrono>
#include <cstdlib>
#include <string_view>

int main(int argc, char** argv) {
    tavrin::ManifestConstants constants = tavrin::kManifestConstants;
    tavrin::SupervisorTimings timings;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--deadline-ms="))
            timings.start_deadline = std::chrono::milliseconds(
                std::strtoll(arg.substr(arg.find('=') + 1).data(), nullptr, 10));
        else if (arg == "--bad-version")
            constants.version_text = "0.2";
        else if (arg == "--bad-pubkey")
            constants.update_pubkey = "bm90IGEga2V5Cg==";
    }
    return tavrin::run_shell(constants, timings);
}
