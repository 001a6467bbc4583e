#include "platform/base/utf8.hpp"

namespace platform {

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
    static constexpr char kReplacement[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        const std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        std::size_t needed = 0;
        std::uint8_t low = 0x80, high = 0xBF; // range of the first continuation byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            out += kReplacement;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (std::size_t k = 0; k < needed; ++k, ++j) {
            const std::uint8_t lo = k == 0 ? low : 0x80;
            const std::uint8_t hi = k == 0 ? high : 0xBF;
            if (j >= n || bytes[j] < lo || bytes[j] > hi) {
                complete = false;
                break;
            }
        }
        if (complete) {
            out.append(reinterpret_cast<const char*>(bytes.data() + i), j - i);
        } else {
            // The bytes up to the offending one form one maximal subpart; the offending byte
            // starts over.
            out += kReplacement;
        }
        i = j;
    }
    return out;
}

} // namespace platform
