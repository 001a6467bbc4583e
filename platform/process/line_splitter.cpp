/*
 * Keeps the unfinished tail of a byte stream between calls and cuts each completed line out of it,
 * preferring line feeds, falling back to carriage returns, and capping lines that never end.
 */
#include "platform/process/line_splitter.hpp"

#include <algorithm>
#include <utility>

namespace platform::process {

std::vector<LineSplitter::Line> LineSplitter::push(std::span<const std::uint8_t> bytes) {
    std::vector<Line> lines;
    if (bytes.empty()) return lines;

    // What was pending holds no terminator, so only the new bytes need searching.
    std::size_t search_from = m_pending.size();
    m_pending.insert(m_pending.end(), bytes.begin(), bytes.end());

    const auto begin = m_pending.begin();
    const auto end = m_pending.end();
    std::size_t line_start = 0;
    // Once a search finds no line feed in the rest, none can turn up later in it, so later rounds
    // go straight to carriage returns. For example, "x\ny\rz" gives "x\n", then "y\r", and keeps
    // "z"; "a\rb\n" gives the single line "a\rb\n".
    bool may_hold_line_feed = true;
    for (;;) {
        auto cut = end;
        if (may_hold_line_feed) {
            cut = std::find(begin + static_cast<std::ptrdiff_t>(search_from), end, '\n');
            may_hold_line_feed = cut != end;
        }
        if (cut == end)
            cut = std::find(begin + static_cast<std::ptrdiff_t>(search_from), end, '\r');
        if (cut == end) break;
        lines.push_back(Line{.bytes = {begin + static_cast<std::ptrdiff_t>(line_start), cut + 1},
                             .piece = std::exchange(m_continues_cut_line, false)});
        line_start = search_from = static_cast<std::size_t>(cut - begin) + 1;
    }
    m_pending.erase(begin, begin + static_cast<std::ptrdiff_t>(line_start));
    // For example, 2.5 MiB with no terminator leaves as two 1 MiB pieces, and 0.5 MiB stays marked
    // as continuing a cut line; a line of exactly kMaxLineBytes is cut as well.
    while (m_pending.size() >= kMaxLineBytes) {
        const auto cut = m_pending.begin() + static_cast<std::ptrdiff_t>(kMaxLineBytes);
        lines.push_back(Line{.bytes = {m_pending.begin(), cut}, .piece = true});
        m_pending.erase(m_pending.begin(), cut);
        m_continues_cut_line = true;
    }
    return lines;
}

std::optional<LineSplitter::Line> LineSplitter::finish() {
    if (m_pending.empty()) return std::nullopt;
    // The rest of the stream, marked as a piece when it continues a line already cut.
    return Line{.bytes = std::exchange(m_pending, {}),
                .piece = std::exchange(m_continues_cut_line, false)};
}

} // namespace platform::process
