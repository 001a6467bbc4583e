#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tavrin::test {

using Bytes = std::vector<std::uint8_t>;

// A file of the repository, byte for byte; a missing file fails the calling test.
inline Bytes read_source_file(const std::string& relative) {
    std::ifstream in(std::string(TAVRIN_SOURCE_DIR) + "/" + relative, std::ios::binary);
    EXPECT_TRUE(in) << relative;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace tavrin::test
