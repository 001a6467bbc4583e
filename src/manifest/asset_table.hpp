#pragma once

#include "platform/app/assets.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace tavrin {

// One embedded asset: its path with a leading "/" and its content as one complete Brotli stream.
struct AssetEntry {
    std::string_view key;
    std::span<const std::uint8_t> data;
};

// The content-security-policy hashes recorded for one HTML page.
struct PageCspHashes {
    std::string_view key;
    std::span<const std::string_view> hashes;
};

// Hash-and-displace perfect hashing: the key's hash picks a bucket, the bucket's displacement
// pair turns the key's other two hash words into a slot that no other key of the map uses.
// The build-time generator and the run-time look-up share these functions, so they agree.
struct KeyHash {
    std::uint32_t bucket;
    std::uint32_t f1;
    std::uint32_t f2;
};

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

[[nodiscard]] constexpr std::uint64_t mix_bits(std::uint64_t x) noexcept {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebULL;
    x ^= x >> 31;
    return x;
}

[[nodiscard]] constexpr KeyHash hash_key(std::string_view key, std::uint64_t seed) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL ^ mix_bits(seed); // FNV-1a over the key's bytes
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    const std::uint64_t a = mix_bits(h);
    const std::uint64_t b = mix_bits(a ^ 0x9e3779b97f4a7c15ULL);
    return {.bucket = static_cast<std::uint32_t>(a >> 32),
            .f1 = static_cast<std::uint32_t>(a),
            .f2 = static_cast<std::uint32_t>(b)};
}

// Wraps on overflow by design: the generator searched with the same arithmetic.
[[nodiscard]] constexpr std::uint32_t displaced_slot(const KeyHash& hash, Displacement d,
                                                     std::uint32_t slot_count) noexcept {
    return (d.d2 + hash.f1 * d.d1 + hash.f2) % slot_count;
}

// A map fixed at build time, keyed by text, with constant-time exact look-up. Rows stay in
// table order; `slots` maps each hash slot to its row.
template <class Row> struct StaticMap {
    std::uint64_t seed = 0;
    std::span<const Displacement> displacements;
    std::span<const std::uint32_t> slots;
    std::span<const Row> rows;

    [[nodiscard]] constexpr const Row* find(std::string_view key) const noexcept {
        if (rows.empty() || displacements.empty() || slots.size() != rows.size()) return nullptr;
        const KeyHash hash = hash_key(key, seed);
        const Displacement d = displacements[hash.bucket % displacements.size()];
        const std::uint32_t row =
            slots[displaced_slot(hash, d, static_cast<std::uint32_t>(slots.size()))];
        if (row >= rows.size()) return nullptr;
        const Row& candidate = rows[row];
        // The slot only says where the key would be; the key itself must match exactly.
        if (candidate.key.size() != key.size() || candidate.key != key) return nullptr;
        return &candidate;
    }
};

using AssetMap = StaticMap<AssetEntry>;
using CspHashMap = StaticMap<PageCspHashes>;

// The application's embedded web assets, as the framework's asset provider. Holds views of
// static data only; copying or dropping a table never touches the rows.
class AssetTable final : public platform::AssetProvider {
public:
    explicit AssetTable(AssetMap assets, std::span<const std::string_view> global_csp_hashes = {},
                        CspHashMap page_csp_hashes = {}) noexcept;

    void prepare_assets(platform::Application& app) override;
    [[nodiscard]] std::optional<std::vector<std::byte>>
    lookup_asset(std::string_view key) const override;
    [[nodiscard]] std::vector<std::pair<std::string_view, std::span<const std::byte>>>
    list_assets() const override;
    [[nodiscard]] std::vector<std::string_view>
    page_csp_hashes(std::string_view key) const override;

private:
    AssetMap m_assets;
    std::span<const std::string_view> m_global_csp_hashes;
    CspHashMap m_page_csp_hashes;
};

// The table over the assets compiled into this program.
[[nodiscard]] AssetTable make_asset_table() noexcept;

// Written by the build's asset generator (tools/gen_assets.cpp).
namespace embedded {
extern const AssetMap assets;
extern const std::span<const std::string_view> global_csp_hashes;
extern const CspHashMap page_csp_hashes;
extern const std::array<std::uint8_t, 4096> window_icon_rgba; // 32x32 straight-alpha RGBA
} // namespace embedded

} // namespace tavrin
