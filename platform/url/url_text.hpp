#pragma once

// Text helpers shared by the URL parser and the URL pattern code: UTF-8 with replacement of
// invalid sequences, and the URL standard's percent-encode sets.

#include <string>
#include <string_view>

namespace platform::acl::detail {

enum class EncodeSet {
    c0_control,
    fragment,
    query,
    special_query,
    path,
    userinfo,
};

[[nodiscard]] bool in_encode_set(char32_t c, EncodeSet set);

// Appends `c` to `out`, percent-encoding its UTF-8 bytes when it is in `set`.
void percent_encode(char32_t c, EncodeSet set, std::string& out);

[[nodiscard]] std::string percent_decode(std::string_view input);

// Invalid sequences decode to U+FFFD, one per maximal invalid subpart.
[[nodiscard]] std::u32string decode_utf8(std::string_view input);
void append_utf8(char32_t c, std::string& out);
[[nodiscard]] std::string encode_utf8(std::u32string_view input);

} // namespace platform::acl::detail
