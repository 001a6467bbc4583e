/*
 * Answers the character questions the regex translator asks, using ICU's Unicode data. Identifier
 * tests follow ID_Start and ID_Continue plus '$', '_', ZWNJ and ZWJ, as used for capture group
 * names, and closed_under_case_folding compares a set with its case-insensitive closure.
 */
#include "platform/url/regex/js_translator.hpp"

#include <unicode/uchar.h>
#include <unicode/uset.h>

#include <memory>

namespace platform::url::detail {

bool is_identifier_start(char32_t c) {
    return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}

bool is_identifier_part(char32_t c) {
    return c == '$' || c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

bool closed_under_case_folding(const std::vector<std::pair<char32_t, char32_t>>& ranges) {
    using SetPtr = std::unique_ptr<USet, decltype(&uset_close)>;
    // Both USets are released by uset_close through the unique_ptr, on every return path.
    SetPtr plain(uset_openEmpty(), &uset_close);
    for (const auto& [lo, hi] : ranges)
        uset_addRange(plain.get(), static_cast<UChar32>(lo), static_cast<UChar32>(hi));
    SetPtr closed(uset_clone(plain.get()), &uset_close);
    // Closing over case adds every case variant of each member; if that adds nothing, the sets
    // compare equal and the ranges are closed under case folding.
    uset_closeOver(closed.get(), USET_CASE_INSENSITIVE);
    return uset_equals(plain.get(), closed.get());
}

} // namespace platform::url::detail
