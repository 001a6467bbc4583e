// The line splitter fed the input in chunks of sizes the input itself chooses, against the
// same bytes pushed in one go. A carriage return is a terminator only while no line feed has
// arrived after it, so chunks may cut more lines than the whole does, and only after a
// carriage return; every cut the whole makes, the chunks make too.
#include "fuzz_common.hpp"

#include "platform/process/line_splitter.hpp"

#include <set>
#include <vector>

namespace {

using platform::process::LineSplitter;

struct Split {
    std::vector<std::uint8_t> bytes;
    std::set<std::size_t> cuts; // offsets where a line ends
};

void take(Split& split, const LineSplitter::Line& line) {
    if (line.bytes.empty()) fuzz::fail("an empty line");
    if (line.piece) fuzz::fail("a piece of a line shorter than the limit");
    split.bytes.insert(split.bytes.end(), line.bytes.begin(), line.bytes.end());
    split.cuts.insert(split.bytes.size());
}

void push_and_take(LineSplitter& splitter, Split& split, std::span<const std::uint8_t> bytes) {
    for (const auto& line : splitter.push(bytes)) {
        const auto last = line.bytes.back();
        if (last != '\n' && last != '\r') fuzz::fail("a pushed line without its terminator");
        take(split, line);
    }
}

void finish_and_take(LineSplitter& splitter, Split& split) {
    if (auto line = splitter.finish()) take(split, *line);
    if (splitter.finish()) fuzz::fail("a second last line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    // The first byte seeds the chunk sizes; the rest is the stream.
    std::uint32_t state = data[0] * 2654435761u + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    Split whole;
    LineSplitter one_go;
    push_and_take(one_go, whole, stream);
    finish_and_take(one_go, whole);

    Split chunked;
    LineSplitter chunks;
    for (std::size_t at = 0; at < stream.size();) {
        state = state * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>((state >> 16) % 9, stream.size() - at);
        push_and_take(chunks, chunked, stream.subspan(at, length));
        at += length;
    }
    finish_and_take(chunks, chunked);

    const std::vector<std::uint8_t> input(stream.begin(), stream.end());
    if (whole.bytes != input) fuzz::fail("pushing in one go changes the bytes");
    if (chunked.bytes != input) fuzz::fail("pushing in chunks changes the bytes");
    for (const auto cut : whole.cuts)
        if (!chunked.cuts.contains(cut)) fuzz::fail("the chunks miss a cut the whole makes");
    for (const auto cut : chunked.cuts)
        if (!whole.cuts.contains(cut) && cut != input.size() && input[cut - 1] != '\r')
            fuzz::fail("the chunks cut a line other than after a carriage return");
    return 0;
}
