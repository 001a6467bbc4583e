// Starts the stdin_eof helper and then the sleeper helper through the child-process library,
// prints the sleeper's pid and waits to be killed. While the sleeper lives, the stdin_eof
// helper sees the end of its input only if no later child holds the parent's ends of its pipes.
#include "platform/process/child_process.hpp"
#include "tests/unit/process/helpers/binary_stdio.hpp"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

int main() {
    tavrin_test::use_binary_stdio();
    auto reporter = platform::process::spawn({.program = TAVRIN_STDIN_EOF_HELPER});
    if (!reporter) {
        std::fprintf(stderr, "%s\n", reporter.error().message.c_str());
        return 1;
    }
    auto sleeper = platform::process::spawn({.program = TAVRIN_SLEEPER_HELPER});
    if (!sleeper) {
        std::fprintf(stderr, "%s\n", sleeper.error().message.c_str());
        return 1;
    }
    std::printf("%d\n", sleeper->child.pid());
    std::fflush(stdout);
    for (;;) {
#ifdef _WIN32
        ::Sleep(INFINITE);
#else
        ::pause();
#endif
    }
}
