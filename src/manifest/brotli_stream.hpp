#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavrin {

// Decodes one complete Brotli stream into a buffer of its own. Anything short of a clean end
// that uses up every stored byte gives nothing: a page must never see half an asset. The
// Windows build has no Brotli decoder (and no web view to serve assets to): nothing there.
[[nodiscard]] std::optional<std::vector<std::byte>>
decompress_stream(std::span<const std::uint8_t> stream);

} // namespace tavrin
