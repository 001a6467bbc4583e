// Writes a fixed set of lines on both output streams and exits with code 3.
#include "tests/unit/process/helpers/binary_stdio.hpp"

#include <cstring>

#include <unistd.h>

namespace {

void write_all(int fd, const char* text) {
    std::size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t written = ::write(fd, text, left);
        if (written <= 0) return;
        text += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

int main() {
    tavrin_test::use_binary_stdio();
    write_all(STDOUT_FILENO, "first\n");
    write_all(STDERR_FILENO, "err one\n");
    write_all(STDOUT_FILENO, "crlf\r\n");
    write_all(STDOUT_FILENO, "invalid \xff\xfe utf-8\n");
    write_all(STDERR_FILENO, "err two");
    write_all(STDOUT_FILENO, "no terminator");
    return 3;
}
