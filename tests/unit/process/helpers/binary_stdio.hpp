#pragma once

// The helpers' output must reach the test byte for byte: on Windows the C runtime's standard
// streams start in text mode, which would turn each "\n" into "\r\n".

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace tavrin_test {

inline void use_binary_stdio() {
#ifdef _WIN32
    ::_setmode(0, _O_BINARY);
    ::_setmode(1, _O_BINARY);
    ::_setmode(2, _O_BINARY);
#endif
}

} // namespace tavrin_test
