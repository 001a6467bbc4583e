// SemVer: whatever parses prints canonically, and the canonical text parses back to it.
#include "fuzz_common.hpp"

#include "platform/base/semver.hpp"

// Only text that parses is checked; the canonical form is the first print, and printing its
// reparse must give that same text, so one round trip reaches a fixed point.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto version = platform::parse_semver(fuzz::as_text(data, size));
    if (!version) return 0;
    const std::string text = platform::to_string(version.value());
    auto again = platform::parse_semver(text);
    if (!again) fuzz::fail("the canonical text does not parse");
    if (!(again.value() == version.value()))
        fuzz::fail("the canonical text parses to another version");
    if (platform::to_string(again.value()) != text) fuzz::fail("printing is not stable");
    // Equality and three-way comparison are checked apart, so a field that == compares but <=>
    // skips, or the reverse, shows up here.
    if ((version.value() <=> again.value()) != 0)
        fuzz::fail("a version is not equivalent to itself");
    return 0;
}
