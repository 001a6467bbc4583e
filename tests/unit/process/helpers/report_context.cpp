// Prints what it was started with: argument count, argv[0], working directory and the value of
// TAVRIN_TEST_MARKER, one per line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>

int main(int argc, char** argv) {
    const char* marker = std::getenv("TAVRIN_TEST_MARKER");
    std::printf("%d\n%s\n%s\n%s\n", argc, argv[0], std::filesystem::current_path().c_str(),
                marker ? marker : "(unset)");
    return 0;
}
