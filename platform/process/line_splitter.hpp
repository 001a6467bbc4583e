#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace platform::process {

// Cuts a byte stream into lines as it is read. The bytes held so far are cut after a line feed,
// or after a carriage return when they hold no line feed; the terminator stays in the line.
// Bytes pass through unchanged, and no line is ever empty.
class LineSplitter {
public:
    // A child that writes without ever ending a line must not make us hold all of it: a line
    // that reaches this size is handed on as it is, and the rest follows in further pieces.
    static constexpr std::size_t kMaxLineBytes = 1024 * 1024;

    struct Line {
        std::vector<std::uint8_t> bytes;
        // Part of a line cut at kMaxLineBytes: the cut-off front or whatever followed it, up to
        // and including the line's own end. Never a whole line.
        bool piece = false;
    };

    // Adds freshly read bytes; gives every line they complete, in order.
    [[nodiscard]] std::vector<Line> push(std::span<const std::uint8_t> bytes);

    // The stream has ended: gives the last line when it has no terminator.
    [[nodiscard]] std::optional<Line> finish();

private:
    // Never holds a line feed or a carriage return between calls.
    std::vector<std::uint8_t> m_pending;
    // m_pending continues a line that has already been cut.
    bool m_continues_cut_line = false;
};

} // namespace platform::process
