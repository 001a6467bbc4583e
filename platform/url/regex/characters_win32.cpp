// Windows has no ID_Start/ID_Continue tables; its character types come close: letters start an
// identifier, and digits and combining marks may continue one.

#include "platform/url/regex/js_translator.hpp"

#include <windows.h>

namespace platform::url::detail {
namespace {

WORD character_type(char32_t c) {
    wchar_t units[2];
    int count = 1;
    if (c >= 0x10000) {
        units[0] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
        units[1] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        count = 2;
    } else {
        units[0] = static_cast<wchar_t>(c);
    }
    WORD types[2] = {0, 0};
    if (!::GetStringTypeW(CT_CTYPE1, units, count, types)) return 0;
    return types[0];
}

bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

} // namespace

bool is_identifier_start(char32_t c) {
    if (c < 0x80) return c == '$' || c == '_' || is_ascii_letter(c);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    return (character_type(c) & C1_ALPHA) != 0;
}

bool is_identifier_part(char32_t c) {
    if (c < 0x80) return c == '$' || c == '_' || is_ascii_letter(c) || (c >= '0' && c <= '9');
    if (c == 0x200C || c == 0x200D) return true;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    return (character_type(c) & (C1_ALPHA | C1_DIGIT)) != 0;
}

// Without case tables, no class is taken for one that case folding leaves alone.
bool closed_under_case_folding(const std::vector<std::pair<char32_t, char32_t>>&) {
    return false;
}

} // namespace platform::url::detail
