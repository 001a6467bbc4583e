// The shell with knobs that only tests turn: a shorter start deadline, constants that do not
// parse, and an updater pointed at a release server of the test's own (its endpoint, its
// signing key and the CA of its certificate). A build may compile in another version
// (TAVRIN_TEST_SHELL_VERSION), to stand for a newer release. Everything else is the product's
// own start-up.

#include "src/main/startup.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <utility>

int main(int argc, char** argv) {
    tavrin::ManifestConstants constants = tavrin::kManifestConstants;
#ifdef TAVRIN_TEST_SHELL_VERSION
    constants.version_text = TAVRIN_TEST_SHELL_VERSION;
#endif
    tavrin::SupervisorTimings timings;
    platform::plugins::UpdaterOptions updater;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const std::string_view value = arg.substr(arg.find('=') + 1);
        if (arg.starts_with("--deadline-ms="))
            timings.start_deadline =
                std::chrono::milliseconds(std::strtoll(value.data(), nullptr, 10));
        else if (arg == "--bad-version")
            constants.version_text = "0.2";
        else if (arg == "--bad-pubkey")
            constants.update_pubkey = "bm90IGEga2V5Cg==";
        else if (arg.starts_with("--update-endpoint="))
            constants.update_endpoint = value;
        else if (arg.starts_with("--update-pubkey="))
            constants.update_pubkey = value;
        else if (arg.starts_with("--update-ca="))
            updater.test_ca_file = std::filesystem::path(value);
    }
    return tavrin::run_shell(constants, timings, std::move(updater));
}
