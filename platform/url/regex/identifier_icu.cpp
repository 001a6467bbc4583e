/*
 * Tests code points for use in capture group names: '$' and '_' may start a name, ZWNJ and ZWJ may
 * continue one, and ICU's ID_Start and ID_Continue decide the rest.
 */
#include "platform/url/regex/js_translator.hpp"

#include <unicode/uchar.h>

namespace platform::url::detail {

bool is_identifier_start(char32_t c) {
    return c == '$' || c == '_' || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_START);
}

bool is_identifier_part(char32_t c) {
    return c == '$' || c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ID_CONTINUE);
}

} // namespace platform::url::detail
