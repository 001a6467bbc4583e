#include "src/manifest/asset_table.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tavrin {
namespace {

struct DecoderDeleter {
    void operator()(BrotliDecoderState* state) const noexcept {
        BrotliDecoderDestroyInstance(state);
    }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// Decodes one complete Brotli stream into a buffer of its own. Anything short of a clean end
// that uses up every stored byte gives nothing: a page must never see half an asset.
[[nodiscard]] std::optional<std::vector<std::byte>>
decompress_stream(std::span<const std::uint8_t> stream) {
    const Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return std::nullopt;

    // The stream does not record its decoded size; start at a guess that fits our assets and
    // grow when the decoder asks for room.
    std::vector<std::byte> out(std::max<std::size_t>(stream.size() * 4, 1024));
    std::size_t produced = 0;
    std::size_t available_in = stream.size();
    const std::uint8_t* next_in = stream.data();
    for (;;) {
        std::size_t available_out = out.size() - produced;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + produced);
        const BrotliDecoderResult result = BrotliDecoderDecompressStream(
            decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        produced = out.size() - available_out;
        switch (result) {
        case BROTLI_DECODER_RESULT_SUCCESS:
            if (available_in != 0) return std::nullopt; // bytes after the end of the stream
            out.resize(produced);
            return out;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
            out.resize(out.size() * 2);
            break;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT: // all input given: the stream ends early
        case BROTLI_DECODER_RESULT_ERROR:
        default:
            return std::nullopt;
        }
    }
}

} // namespace

AssetTable::AssetTable(AssetMap assets, std::span<const std::string_view> global_csp_hashes,
                       CspHashMap page_csp_hashes) noexcept
    : m_assets(assets), m_global_csp_hashes(global_csp_hashes), m_page_csp_hashes(page_csp_hashes) {
}

void AssetTable::prepare_assets(platform::Application& /*app*/) {}

std::optional<std::vector<std::byte>> AssetTable::lookup_asset(std::string_view key) const {
    const AssetEntry* entry = m_assets.find(key);
    if (entry == nullptr) return std::nullopt;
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
    hashes.insert(hashes.end(), m_global_csp_hashes.begin(), m_global_csp_hashes.end());
    return hashes;
}

AssetTable make_asset_table() noexcept {
    return AssetTable(embedded::assets, embedded::global_csp_hashes, embedded::page_csp_hashes);
}

} // namespace tavrin
