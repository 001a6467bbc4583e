#include "src/manifest/brotli_stream.hpp"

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

} // namespace

std::optional<std::vector<std::byte>> decompress_stream(std::span<const std::uint8_t> stream) {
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

} // namespace tavrin
