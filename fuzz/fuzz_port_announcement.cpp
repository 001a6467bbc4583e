// The server's port announcement: any line, and the same line with white space around it.
#include "fuzz_common.hpp"

#include "src/server/port_announcement.hpp"

#include <string>

namespace {

std::optional<std::uint16_t> parse(std::string_view line) {
    return tavrin::parse_port_announcement(
        {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    const auto port = parse(text);

    const auto trimmed = tavrin::trim_unicode_white_space(text);
    if (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + text.size())
        fuzz::fail("trimming gives text outside its input");
    if (tavrin::trim_unicode_white_space(trimmed) != trimmed)
        fuzz::fail("trimming twice trims more");

    // White space around the line (a CR LF ending, an indent, a no-break space) changes nothing.
    const std::string padded = " \t\u00A0" + std::string(text) + "\u3000\r\n";
    if (parse(padded) != port) fuzz::fail("white space around a line changes its port");

    if (port) {
        if (!trimmed.starts_with(tavrin::kPortPrefix)) fuzz::fail("a port without the prefix");
        const std::string canonical = std::string(tavrin::kPortPrefix) + std::to_string(*port);
        if (parse(canonical) != port) fuzz::fail("the canonical announcement of a port differs");
    }
    return 0;
}
