/*
 * Decodes strict standard base64 into bytes. base64_value maps one character to its 6-bit value,
 * or -1 outside the alphabet. decode_base64 first checks the length and counts trailing padding,
 * then shifts each data character's bits into an accumulator and emits a byte whenever eight are
 * ready. Any stray character, including '=' before the end, fails with its offset.
 */
#include "platform/updater/base64.hpp"

#include <cstdint>
#include <cstdio>

namespace platform::updater {
namespace {

int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

} // namespace

Result<std::string> decode_base64(std::string_view text) {
    if (text.size() % 4 != 0) {
        return make_error("length " + std::to_string(text.size()) + " is not a multiple of 4");
    }
    std::size_t padding = 0;
    // A non-empty text here is at least four characters long, so text[size - 2] exists. For
    // "QQ==", padding is 2 and only "QQ" is decoded.
    if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t data_chars = text.size() - padding;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t bits = 0;
    int bit_count = 0;
    for (std::size_t i = 0; i < data_chars; ++i) {
        const int value = base64_value(text[i]);
        if (value < 0) {
            char what[64];
            if (text[i] == '=') {
                std::snprintf(what, sizeof what, "padding inside the text at offset %zu", i);
            } else {
                std::snprintf(what, sizeof what, "invalid character 0x%02x at offset %zu",
                              static_cast<unsigned>(static_cast<unsigned char>(text[i])), i);
            }
            return make_error(what);
        }
        // The accumulator is unsigned, so old high bits are simply shifted out. Only the low
        // bit_count + 8 bits are ever read. For "QQ", bits becomes 16, then 1040 with 12 bits, and
        // the byte emitted is 1040 >> 4 = 65.
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        bit_count += 6;
        if (bit_count >= 8) {
            bit_count -= 8;
            out += static_cast<char>((bits >> bit_count) & 0xffU);
        }
    }
    // After the loop 0, 2 or 4 bits are left over, and they must be zero. In the "QQ" example,
    // 1040 & 15 = 0. With 0 bits left, the mask is 0.
    if ((bits & ((1U << bit_count) - 1U)) != 0)
        return make_error("non-zero bits before the padding");
    return out;
}

} // namespace platform::updater
