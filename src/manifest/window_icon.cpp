/*
 * Returns a non-owning view of the embedded 32x32 RGBA window icon pixels.
 */
#include "src/manifest/window_icon.hpp"

#include "src/manifest/asset_table.hpp"

#include <span>

namespace tavrin {

platform::DefaultWindowIcon default_window_icon() noexcept {
    return {.pixels = std::span<const std::uint8_t>(embedded::window_icon_rgba),
            .width = 32,
            .height = 32};
}

} // namespace tavrin
