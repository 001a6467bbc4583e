// Reads its standard input to the end; then writes "eof" to the file named by
// TAVRIN_TEST_MARKER (when set) and "eof" on its standard output, and exits with code 0.
#include "tests/unit/process/helpers/binary_stdio.hpp"

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

int main() {
    tavrin_test::use_binary_stdio();
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    // The marker goes first: the reader of standard output may be gone already.
    if (const char* marker = std::getenv("TAVRIN_TEST_MARKER")) {
        if (std::FILE* file = std::fopen(marker, "w")) {
            std::fputs("eof\n", file);
            std::fclose(file);
        }
    }
    std::fputs("eof\n", stdout);
    return 0;
}
