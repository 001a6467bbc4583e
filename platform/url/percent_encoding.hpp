#pragma once

// Percent-encoding with the URL standard's encode sets, and percent-decoding.

#include <string>
#include <string_view>

namespace platform::url::detail {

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

} // namespace platform::url::detail
