/*
 * On Windows every stream, valid or not, decodes to no asset.
 */
#include "src/manifest/brotli_stream.hpp"

namespace tavrin {

std::optional<std::vector<std::byte>> decompress_stream(std::span<const std::uint8_t> /*stream*/) {
    return std::nullopt;
}

} // namespace tavrin
