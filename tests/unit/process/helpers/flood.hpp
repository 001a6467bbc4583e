#pragma once

namespace tavrin_test {

// About 260 kB of standard output: several times what a pipe holds.
constexpr int kFloodLines = 20000;

} // namespace tavrin_test
