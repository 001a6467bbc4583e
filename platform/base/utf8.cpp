#include "platform/base/utf8.hpp"

namespace platform {

namespace {

constexpr char32_t kEscapedByteBase = 0xDC00;

} // namespace

Utf8Sequence decode_utf8_sequence(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (lead < 0x80) return {.code_point = lead, .length = 1};
    std::size_t needed = 0;
    char32_t value = 0;
    // The range of the first continuation byte; it rules out overlong forms, surrogates and
    // values past U+10FFFF.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        value = lead & 0x0F;
        if (lead == 0xE0) lower = 0xA0;
        if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        value = lead & 0x07;
        if (lead == 0xF0) lower = 0x90;
        if (lead == 0xF4) upper = 0x8F;
    } else {
        return {.code_point = std::nullopt, .length = 1};
    }
    std::size_t length = 1;
    for (; length <= needed; ++length) {
        if (length >= bytes.size()) return {.code_point = std::nullopt, .length = length};
        const auto byte = static_cast<unsigned char>(bytes[length]);
        // The offending byte is not part of the subpart; it starts over.
        if (byte < lower || byte > upper) return {.code_point = std::nullopt, .length = length};
        lower = 0x80;
        upper = 0xBF;
        value = (value << 6) | (byte & 0x3F);
    }
    return {.code_point = value, .length = length};
}

std::u32string decode_utf8(std::string_view bytes, InvalidUtf8 invalid) {
    // Every byte yields at most one code point, so the result never outgrows the input; writing
    // through an index keeps the common ASCII byte to a compare and a store.
    std::u32string out(bytes.size(), U'\0');
    std::size_t n = 0;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte < 0x80) {
            out[n++] = byte;
            ++i;
            continue;
        }
        const Utf8Sequence sequence = decode_utf8_sequence(bytes.substr(i));
        if (sequence.code_point) {
            out[n++] = *sequence.code_point;
        } else if (invalid == InvalidUtf8::replace) {
            out[n++] = U'\uFFFD';
        } else {
            for (std::size_t k = 0; k < sequence.length; ++k)
                out[n++] = kEscapedByteBase + static_cast<unsigned char>(bytes[i + k]);
        }
        i += sequence.length;
    }
    out.resize(n);
    return out;
}

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    // Valid sequences decode only from their shortest form, so encoding them again gives back
    // the same bytes.
    return encode_utf8(decode_utf8({reinterpret_cast<const char*>(bytes.data()), bytes.size()}));
}

void append_utf8(char32_t c, std::string& out, InvalidUtf8 invalid) {
    if (invalid == InvalidUtf8::escape && c >= kEscapedByteBase + 0x80 &&
        c <= kEscapedByteBase + 0xFF) {
        out += static_cast<char>(c - kEscapedByteBase);
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string encode_utf8(std::u32string_view code_points) {
    std::string out;
    out.reserve(code_points.size());
    for (char32_t c : code_points) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            append_utf8(c, out);
        }
    }
    return out;
}

} // namespace platform
