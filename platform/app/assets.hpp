#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class Application;

// What the framework needs of an application's embedded assets.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;

    // Called once the application exists; may do nothing.
    virtual void prepare_assets(Application& app) = 0;
    // The decompressed content of the asset with exactly this key ("/index.html"), or nothing.
    [[nodiscard]] virtual std::optional<std::vector<std::byte>>
    lookup_asset(std::string_view key) const = 0;
    // (key, stored bytes) for every asset, in table order.
    [[nodiscard]] virtual std::vector<std::pair<std::string_view, std::span<const std::byte>>>
    list_assets() const = 0;
    // Content-security-policy hashes of a page: its own, then the global ones.
    [[nodiscard]] virtual std::vector<std::string_view>
    page_csp_hashes(std::string_view key) const = 0;
};

// A straight-alpha RGBA bitmap, rows top to bottom; either borrowed static data or owned.
struct DefaultWindowIcon {
    std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> pixels;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    [[nodiscard]] std::span<const std::uint8_t> rgba() const {
        if (const auto* view = std::get_if<0>(&pixels)) return *view;
        return std::get<1>(pixels);
    }
};

} // namespace platform
