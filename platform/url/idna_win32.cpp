// Windows' IDNA conversion (IDNA 2008 with the UTS #46 mapping); close to ICU's, though not
// of the same Unicode version.

#include "platform/url/idna.hpp"

#include <windows.h>

#include <winnls.h>

#include <string>

namespace platform::url::detail {
namespace {

// Converts in two passes, the first only asking for the size. Invalid UTF-8 or an empty input
// gives an empty string, which uts46_to_ascii treats as failure.
std::wstring widen(const std::string& utf8) {
    const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                           static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) return {};
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                          wide.data(), size);
    return wide;
}

} // namespace

std::optional<std::string> uts46_to_ascii(const std::string& utf8) {
    const std::wstring wide = widen(utf8);
    if (wide.empty()) return std::nullopt;
    // Sizing pass: with a null buffer IdnToAscii returns the needed length in wide characters, or
    // 0 when the name is rejected.
    const int size = ::IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), nullptr, 0);
    if (size <= 0) return std::nullopt;
    std::wstring ascii(static_cast<std::size_t>(size), L'\0');
    if (::IdnToAscii(0, wide.data(), static_cast<int>(wide.size()), ascii.data(), size) <= 0)
        return std::nullopt;
    ascii.resize(static_cast<std::size_t>(size));
    // IdnToAscii passes "xn--" labels through unchecked; a label that does not decode, or does
    // not encode back to itself, is not valid.
    const int decoded_size =
        ::IdnToUnicode(0, ascii.data(), static_cast<int>(ascii.size()), nullptr, 0);
    if (decoded_size <= 0) return std::nullopt;
    std::wstring decoded(static_cast<std::size_t>(decoded_size), L'\0');
    ::IdnToUnicode(0, ascii.data(), static_cast<int>(ascii.size()), decoded.data(), decoded_size);
    // The re-encoding gets the ASCII length plus 64 characters instead of a sizing pass; a result
    // that does not fit makes IdnToAscii return 0, which gives nullopt.
    std::wstring again(ascii.size() + 64, L'\0');
    const int again_size = ::IdnToAscii(0, decoded.data(), static_cast<int>(decoded.size()),
                                        again.data(), static_cast<int>(again.size()));
    if (again_size <= 0) return std::nullopt;
    again.resize(static_cast<std::size_t>(again_size));
    // The comparison ignores case, so a label whose round trip differs from it only in letter case
    // still passes.
    if (_wcsicmp(again.c_str(), ascii.c_str()) != 0) return std::nullopt;
    std::string result;
    result.reserve(ascii.size());
    // Narrows to bytes, failing on any non-ASCII character and lower-casing A to Z; "Example.COM"
    // becomes "example.com".
    for (wchar_t c : ascii) {
        if (c >= 0x80) return std::nullopt;
        result += static_cast<char>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
    }
    return result;
}

} // namespace platform::url::detail
