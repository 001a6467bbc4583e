/*
 * Checks the line splitter by feeding it byte reads and collecting what it hands back. A table of
 * cases covers the terminators: a line feed, a CRLF pair and a lone carriage return each end a
 * line and stay on it. Other bytes, invalid UTF-8 and NUL included, pass through unchanged. Two
 * further tests cover a line longer than kMaxLineBytes: it comes out in pieces of exactly that
 * size, each flagged as a piece, and the rest of it is flagged as a piece too.
 */
#include "platform/process/line_splitter.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

using platform::process::LineSplitter;

// One table row: the name shown by gtest, the reads in the order they are pushed, and the lines
// expected back.
struct SplitCase {
    const char* name;
    std::vector<std::string> reads;
    std::vector<std::string> lines; // every line, the one given at the end of the stream included
};

// Pushes each read in turn and keeps every whole line it returns, then calls finish() once to
// collect a last line that has no terminator. Table inputs stay below the length limit, so no
// returned line may be flagged as a piece.
std::vector<std::string> split(const std::vector<std::string>& reads) {
    LineSplitter splitter;
    std::vector<std::string> lines;
    for (const auto& read : reads) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(read.data());
        for (const auto& line : splitter.push(std::span(data, read.size()))) {
            EXPECT_FALSE(line.piece);
            lines.emplace_back(line.bytes.begin(), line.bytes.end());
        }
    }
    // finish() returns nothing when the buffer is empty, which is how "nothing_read" and
    // "empty_reads_change_nothing" come out without an extra empty line.
    if (auto last = splitter.finish()) {
        EXPECT_FALSE(last->piece);
        lines.emplace_back(last->bytes.begin(), last->bytes.end());
    }
    return lines;
}

// Names the case in test output instead of dumping its bytes.
void PrintTo(const SplitCase& split_case, std::ostream* out) {
    *out << split_case.name;
}

class LineSplitterTable : public testing::TestWithParam<SplitCase> {};

TEST_P(LineSplitterTable, CutsAsSpecified) {
    EXPECT_EQ(split(GetParam().reads), GetParam().lines);
}

// The case "carriage_return_then_line_feed_in_a_later_read" shows that a carriage return ending a
// read closes its line at once. A line feed arriving in the next read then becomes a line of its
// own, "\n", rather than joining the CRLF pair.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineSplitterTable,
    testing::Values(
        SplitCase{"line_feeds", {"a\nbb\n"}, {"a\n", "bb\n"}},
        SplitCase{"crlf_stays_one_line", {"a\r\nb\r\n"}, {"a\r\n", "b\r\n"}},
        SplitCase{"lone_carriage_returns", {"a\rb\rc"}, {"a\r", "b\r", "c"}},
        // A line feed anywhere in what has been read wins over an earlier carriage return.
        SplitCase{"carriage_return_before_a_line_feed", {"a\rb\nc\r"}, {"a\rb\n", "c\r"}},
        SplitCase{"carriage_return_then_line_feed_in_a_later_read",
                  {"a\r", "\nb\n"},
                  {"a\r", "\n", "b\n"}},
        SplitCase{"line_across_reads", {"ab", "c", "d\ne"}, {"abcd\n", "e"}},
        SplitCase{"no_terminator_at_end", {"tail"}, {"tail"}},
        SplitCase{
            "invalid_utf8_passes_unchanged", {"\xff\xfe\xc3\n\x80"}, {"\xff\xfe\xc3\n", "\x80"}},
        SplitCase{"nul_bytes_kept", {std::string("a\0b\n", 4)}, {std::string("a\0b\n", 4)}},
        SplitCase{"empty_reads_change_nothing", {"", "a", "", "\n", ""}, {"a\n"}},
        SplitCase{"nothing_read", {}, {}},
        SplitCase{"only_terminators", {"\n\n\r"}, {"\n", "\n", "\r"}}),
    [](const testing::TestParamInfo<SplitCase>& param_info) {
        // gtest accepts only letters, digits and underscores in parameter names, so each case name
        // is written in snake case.
        return std::string(param_info.param.name);
    });

TEST(LineSplitter, HandsOnAnEndlessLineInBoundedPiecesMarkedAsSuch) {
    platform::process::LineSplitter splitter;
    constexpr std::size_t max = platform::process::LineSplitter::kMaxLineBytes;
    const std::vector<std::uint8_t> chunk(64 * 1024, 'x');
    std::vector<platform::process::LineSplitter::Line> lines;
    // The number of reads is 3 * kMaxLineBytes / 65536. For a 1 MiB limit that is 48 reads, or
    // exactly three limits' worth of bytes, so all three pieces are full and nothing is left over.
    for (std::size_t read = 0; read < 3 * max / chunk.size(); ++read)
        for (auto& line : splitter.push(chunk))
            lines.push_back(std::move(line));
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) {
        EXPECT_EQ(line.bytes.size(), max);
        EXPECT_TRUE(line.piece);
    }
    // Every byte went into a full piece, so nothing is buffered and finish() has no last line to
    // give.
    EXPECT_FALSE(splitter.finish().has_value());

    // What ends the cut line is a piece too; the next line is whole again.
    const std::string rest = "TAVRIN_PORT=8080\nnext\n";
    // The bytes up to the first line feed close the line that was cut, so that part is flagged as
    // a piece, while "next\n" comes back whole.
    auto after =
        splitter.push(std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size()));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(std::string(after[0].bytes.begin(), after[0].bytes.end()), "TAVRIN_PORT=8080\n");
    EXPECT_TRUE(after[0].piece);
    EXPECT_EQ(std::string(after[1].bytes.begin(), after[1].bytes.end()), "next\n");
    EXPECT_FALSE(after[1].piece);
}

// kMaxLineBytes + 3 bytes give one full piece from push(). finish() then returns the remaining 3
// bytes, still flagged as a piece because they belong to the same cut line.
TEST(LineSplitter, TheEndOfTheStreamAfterACutGivesThePieceLeft) {
    platform::process::LineSplitter splitter;
    const std::vector<std::uint8_t> bytes(platform::process::LineSplitter::kMaxLineBytes + 3, '0');
    auto lines = splitter.push(bytes);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].piece);
    auto last = splitter.finish();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->bytes, (std::vector<std::uint8_t>{'0', '0', '0'}));
    EXPECT_TRUE(last->piece);
}

} // namespace
