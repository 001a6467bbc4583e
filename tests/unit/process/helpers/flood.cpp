// Writes numbered lines far beyond a pipe's buffer on standard output (every thousandth also on
// standard error), then creates the file named by TAVRIN_TEST_MARKER (when set) and exits with
// code 0.
#include "tests/unit/process/helpers/flood.hpp"
#include "tests/unit/process/helpers/binary_stdio.hpp"

#include <cstdio>
#include <cstdlib>

int main() {
    tavrin_test::use_binary_stdio();
    for (int i = 0; i < tavrin_test::kFloodLines; ++i) {
        std::printf("line %07d\n", i);
        if (i % 1000 == 0) std::fprintf(stderr, "progress %07d\n", i);
    }
    std::fflush(stdout);
    if (const char* marker = std::getenv("TAVRIN_TEST_MARKER")) {
        if (std::FILE* file = std::fopen(marker, "w")) std::fclose(file);
    }
    return 0;
}
