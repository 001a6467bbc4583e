/*
 * Serves the embedded web assets to the framework. Each lookup finds its entry through the
 * build-time perfect-hash map and decodes its Brotli stream into a new buffer. Listing returns the
 * stored compressed bytes unchanged, and CSP lookups put any page-specific hashes ahead of the
 * global ones.
 */
#include "src/manifest/asset_table.hpp"

#include "src/manifest/brotli_stream.hpp"

namespace tavrin {

AssetTable::AssetTable(AssetMap assets, std::span<const std::string_view> global_csp_hashes,
                       CspHashMap page_csp_hashes) noexcept
    : m_assets(assets), m_global_csp_hashes(global_csp_hashes), m_page_csp_hashes(page_csp_hashes) {
}

void AssetTable::prepare_assets(platform::Application& /*app*/) {}

std::optional<std::vector<std::byte>> AssetTable::lookup_asset(std::string_view key) const {
    const AssetEntry* entry = m_assets.find(key);
    if (entry == nullptr) return std::nullopt;
    // A key that is found but whose stream will not decode also gives nullopt, the same as an
    // unknown key.
    return decompress_stream(entry->data);
}

std::vector<std::pair<std::string_view, std::span<const std::byte>>>
AssetTable::list_assets() const {
    std::vector<std::pair<std::string_view, std::span<const std::byte>>> listed;
    listed.reserve(m_assets.rows.size());
    for (const AssetEntry& entry : m_assets.rows)
        listed.emplace_back(entry.key, std::as_bytes(entry.data));
    return listed;
}

std::vector<std::string_view> AssetTable::page_csp_hashes(std::string_view key) const {
    std::vector<std::string_view> hashes;
    if (const PageCspHashes* page = m_page_csp_hashes.find(key))
        hashes.assign(page->hashes.begin(), page->hashes.end());
    // A page with no entry of its own still gets the global hashes.
    hashes.insert(hashes.end(), m_global_csp_hashes.begin(), m_global_csp_hashes.end());
    return hashes;
}

AssetTable make_asset_table() noexcept {
    return AssetTable(embedded::assets, embedded::global_csp_hashes, embedded::page_csp_hashes);
}

} // namespace tavrin
