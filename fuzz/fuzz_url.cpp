// The URL parser, alone and against a base; whatever it accepts, its href parses back to itself.
#include "fuzz_common.hpp"

#include "platform/url/url.hpp"

namespace {

void check_href_round_trip(const platform::url::Url& url) {
    auto again = platform::url::parse_url(url.href);
    if (!again) fuzz::fail("an href does not parse");
    if (again.value().href != url.href) fuzz::fail("an href parses to another href");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);

    if (auto url = platform::url::parse_url(text)) check_href_round_trip(url.value());

    // First line a base, the rest relative to it.
    const auto [base_text, relative] = fuzz::split_first_line(text);
    if (auto base = platform::url::parse_url(base_text)) {
        const platform::url::Url base_url = base.value();
        if (auto url = platform::url::parse_url(relative, &base_url))
            check_href_round_trip(url.value());
    }
    return 0;
}
