// The bridge's decoding of a call's arguments: whatever a page sends gives an object or an error.
#include "fuzz_common.hpp"

#include "platform/app/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto args = platform::parse_arguments(fuzz::as_text(data, size));
    if (!args) {
        if (args.error().message.empty()) fuzz::fail("an error without a message");
        return 0;
    }
    if (!args.value().is_object()) fuzz::fail("arguments that are not an object");
    // What was accepted serialises and decodes again to the same value.
    const auto again = platform::parse_arguments(args.value().dump());
    if (!again || again.value() != args.value()) fuzz::fail("accepted arguments do not round trip");
    return 0;
}
