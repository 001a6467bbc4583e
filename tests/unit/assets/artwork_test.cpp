/*
 * Checks the embedded and committed artwork byte by byte. The served logo and every icon PNG must
 * be bare 8-bit RGBA images with exactly IHDR, IDAT and IEND chunks and valid CRCs. The .ico file
 * must pack six such PNGs back to back in a fixed order. The default window icon must be a
 * borrowed view of the committed pixels, with rounded transparent corners and a blue mark inside
 * its tile. The served splash page is matched with regular expressions. Small big- and
 * little-endian readers and a CRC-32 routine let the tests parse these formats directly.
 */
#include "src/manifest/asset_table.hpp"
#include "src/manifest/window_icon.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "tests/unit/assets/source_file.hpp"

namespace {

using tavrin::test::Bytes;
using tavrin::test::read_source_file;

// Reads four bytes at `at` as a big-endian value, the byte order of PNG lengths, sizes and CRCs;
// for example 00 00 00 0D reads as 13. It has no bounds check, so callers assert the range first.
std::uint32_t be32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Reads `width` bytes little-endian, as ICO fields are stored, by shifting them in from the
// highest byte down; for example width 2 over 06 00 gives 6.
std::uint32_t le(const Bytes& b, std::size_t at, int width) {
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | b[at + static_cast<std::size_t>(i)];
    return value;
}

// Bitwise reflected CRC-32 with polynomial 0xedb88320: it starts from all ones and is inverted at
// the end, as PNG chunk CRCs are computed.
std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Checks that `png` is a bare size x size 8-bit RGBA image: signature, then IHDR, IDAT and
// IEND only, each with a valid CRC, and nothing after.
void expect_bare_rgba_png(const Bytes& png, std::uint32_t size) {
    static constexpr std::array<std::uint8_t, 8> signature = {0x89, 'P',  'N',  'G',
                                                              '\r', '\n', 0x1a, '\n'};
    ASSERT_GE(png.size(), signature.size());
    ASSERT_TRUE(std::equal(signature.begin(), signature.end(), png.begin()));
    std::vector<std::string> chunks;
    std::size_t pos = signature.size();
    while (pos < png.size()) {
        // A chunk is a 4-byte length, a 4-byte type, the data and a 4-byte CRC, hence 12 fixed
        // bytes. Both bounds are asserted before any field is read, so a truncated file fails
        // instead of reading past the end.
        ASSERT_LE(pos + 12, png.size());
        const std::uint32_t length = be32(png, pos);
        ASSERT_LE(pos + 12 + length, png.size());
        chunks.emplace_back(reinterpret_cast<const char*>(&png[pos + 4]), 4);
        // The CRC covers the type and the data (length + 4 bytes from pos + 4) and is stored right
        // after the data, at pos + 8 + length.
        EXPECT_EQ(crc32_of(&png[pos + 4], length + 4), be32(png, pos + 8 + length))
            << chunks.back();
        if (chunks.back() == "IHDR") {
            // IHDR data is always 13 bytes: width and height, then one byte each for depth, colour
            // type, compression, filter and interlace, at pos + 16 to pos + 20.
            ASSERT_EQ(length, 13u);
            EXPECT_EQ(be32(png, pos + 8), size);
            EXPECT_EQ(be32(png, pos + 12), size);
            EXPECT_EQ(png[pos + 16], 8) << "bit depth";
            EXPECT_EQ(png[pos + 17], 6) << "colour type RGBA";
            EXPECT_EQ(png[pos + 18], 0) << "compression";
            EXPECT_EQ(png[pos + 19], 0) << "filter method";
            EXPECT_EQ(png[pos + 20], 0) << "interlace";
        }
        pos += 12 + length;
    }
    // Comparing the whole list rejects extra chunks, a second IDAT and any change of order. Since
    // the loop must end exactly at png.size(), no bytes trail IEND.
    EXPECT_EQ(chunks, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
}

TEST(Artwork, LogoIsABare152PixelRgbaPng) {
    // The served std::byte view is copied into a Bytes vector so the same checker reads it as it
    // reads the source files.
    const tavrin::AssetTable table = tavrin::make_asset_table();
    const auto served = table.lookup_asset("/logo-mark.png");
    ASSERT_TRUE(served.has_value());
    Bytes png;
    for (const std::byte b : *served)
        png.push_back(static_cast<std::uint8_t>(b));
    expect_bare_rgba_png(png, 152);
}

TEST(Artwork, IconFileHoldsSixPngImagesInResourceOrder) {
    const Bytes ico = read_source_file("icons/icon.ico");
    ASSERT_GE(ico.size(), 6u);
    // ICO header: a reserved zero word, type 1 for icons and a count of six images, followed by
    // six 16-byte directory entries.
    EXPECT_EQ(le(ico, 0, 2), 0u);
    EXPECT_EQ(le(ico, 2, 2), 1u) << "type: icon";
    ASSERT_EQ(le(ico, 4, 2), 6u);
    ASSERT_GE(ico.size(), 6u + 6 * 16);

    const std::uint32_t sizes[] = {32, 16, 24, 48, 64, 256};
    // The first image must start right after the header and directory: 6 + 6 * 16 = 102 bytes.
    std::size_t next_offset = 6 + 6 * 16;
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::size_t entry = 6 + 16 * i;
        // The one-byte width and height fields cannot hold 256, so that size is stored as 0.
        const std::uint32_t stored_size = sizes[i] == 256 ? 0 : sizes[i];
        EXPECT_EQ(ico[entry], stored_size);
        EXPECT_EQ(ico[entry + 1], stored_size);
        EXPECT_EQ(le(ico, entry + 4, 2), 1u) << "planes";
        EXPECT_EQ(le(ico, entry + 6, 2), 32u) << "bits per pixel";
        const std::uint32_t length = le(ico, entry + 8, 4);
        const std::uint32_t offset = le(ico, entry + 12, 4);
        // Each offset must equal where the previous image ended, so the images are contiguous and
        // in directory order.
        EXPECT_EQ(offset, next_offset) << "images back to back";
        ASSERT_LE(std::size_t{offset} + length, ico.size());
        const Bytes png(ico.begin() + offset, ico.begin() + offset + length);
        expect_bare_rgba_png(png, sizes[i]);
        next_offset = std::size_t{offset} + length;
    }
    // After the last image the running end must equal the file size, so nothing trails the images.
    EXPECT_EQ(next_offset, ico.size());
}

TEST(Artwork, IconPngsAreBareRgba) {
    for (const std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 256u}) {
        const std::string name =
            "icons/" + std::to_string(size) + "x" + std::to_string(size) + ".png";
        SCOPED_TRACE(name);
        expect_bare_rgba_png(read_source_file(name), size);
    }
}

class WindowIcon : public ::testing::Test {
protected:
    std::array<std::uint8_t, 4> pixel(std::uint32_t x, std::uint32_t y) const {
        const auto rgba = m_icon.rgba();
        // Pixels are row-major at four bytes each; for x = 1, y = 2 in a 32-wide icon the offset
        // is (2 * 32 + 1) * 4 = 260.
        const std::size_t at = (std::size_t{y} * m_icon.width + x) * 4;
        return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
    }

    const platform::DefaultWindowIcon m_icon = tavrin::default_window_icon();
    // The opaque colour of the icon's tile, used to tell tile pixels apart from the mark.
    static constexpr std::array<std::uint8_t, 4> tile = {0x1a, 0x1d, 0x21, 0xff};
};

TEST_F(WindowIcon, IsABorrowedView32PixelsSquareOfTheCommittedPixels) {
    EXPECT_EQ(m_icon.width, 32u);
    EXPECT_EQ(m_icon.height, 32u);
    // Variant index 0 is the borrowed alternative. The pointer comparison below confirms the view
    // points at the embedded array itself.
    ASSERT_EQ(m_icon.pixels.index(), 0u) << "borrowed, not copied";
    const auto rgba = m_icon.rgba();
    EXPECT_EQ(rgba.data(), tavrin::embedded::window_icon_rgba.data());
    EXPECT_EQ(Bytes(rgba.begin(), rgba.end()), read_source_file("icons/icon.rgba"));
}

TEST_F(WindowIcon, HasTransparentRoundedCornersAndOpaqueTileEdges) {
    for (const auto& [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}})
        EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    for (const auto& [x, y] : {std::pair{16u, 0u}, {16u, 31u}, {0u, 16u}, {31u, 16u}})
        EXPECT_EQ(pixel(x, y), tile) << x << "," << y;

    // Four fully transparent pixels at each corner, the rest of each curve anti-aliased.
    int transparent[2][2] = {};
    int partial = 0;
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            const std::uint8_t alpha = pixel(x, y)[3];
            if (alpha == 0) {
                // A fully transparent pixel may lie only in a 6 by 6 corner square. y / 16 and x /
                // 16 then pick its quadrant; for example (31, 0) counts toward transparent[0][1].
                ASSERT_TRUE((x < 6 || x > 25) && (y < 6 || y > 25)) << x << "," << y;
                ++transparent[y / 16][x / 16];
            } else if (alpha < 255) {
                ++partial;
            }
        }
    }
    for (const auto& row : transparent)
        for (const int count : row)
            EXPECT_EQ(count, 4);
    // At least one partly transparent pixel shows the curves are anti-aliased, not hard steps.
    EXPECT_GT(partial, 0);
}

TEST_F(WindowIcon, KeepsTheBlueMarkInsideColumnsAndRowsSevenToTwentyFour) {
    std::array<std::uint8_t, 4> top{};    // first solid mark pixel, reading down
    std::array<std::uint8_t, 4> bottom{}; // last one
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            const auto p = pixel(x, y);
            // Transparent or blended corner pixels and plain tile pixels are skipped. What remains
            // is the mark, which must lie in columns and rows 7 to 24.
            if (p[3] != 255 || p == tile) continue;
            EXPECT_TRUE(x >= 7 && x <= 24 && y >= 7 && y <= 24) << x << "," << y;
            if (p[2] < 0xc0) continue; // an edge pixel blended with the tile
            // top stays zeroed until the first qualifying pixel, whose alpha is 255, so its alpha
            // serves as a found flag. bottom is overwritten each time and ends as the last such
            // pixel in row-major order.
            if (top[3] == 0) top = p;
            bottom = p;
        }
    }
    // Light sky blue at the top of the mark, deep blue at its bottom.
    ASSERT_EQ(top[3], 255);
    // Green over 0xa0 at the top and under 0x60 at the bottom tells the light top from the deep
    // bottom.
    EXPECT_GT(top[1], 0xa0);
    EXPECT_LT(bottom[1], 0x60);
}

std::string splash_page() {
    const auto served = tavrin::make_asset_table().lookup_asset("/index.html");
    EXPECT_TRUE(served.has_value());
    // After a failed lookup the tests get an empty page, so their checks fail instead of
    // dereferencing an empty optional.
    if (!served) return {};
    return std::string(reinterpret_cast<const char*>(served->data()), served->size());
}

// Counts the non-overlapping matches of pattern in text.
std::size_t count(const std::string& text, const std::regex& pattern) {
    return static_cast<std::size_t>(std::distance(
        std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

TEST(SplashPage, OpensWithDoctypeCommentThenCharset) {
    const std::string page = splash_page();
    // Anchored at the start: the doctype, one HTML comment matched lazily, then the charset meta
    // and the title, with only whitespace between them.
    const std::regex opening(
        R"(^<!doctype html>\s*<!--[\s\S]*?-->\s*<meta charset="utf-8">\s*<title>Tavrin</title>)",
        std::regex::icase);
    EXPECT_TRUE(std::regex_search(page, opening)) << page.substr(0, 200);
}

TEST(SplashPage, LoadsOnlyTheLogoAndRunsNoScript) {
    const std::string page = splash_page();
    const auto icase = std::regex::icase;
    EXPECT_EQ(count(page, std::regex("<script", icase)), 0u);
    // Requiring whitespace or > after the name keeps a tag such as <header> from counting as
    // <head>.
    EXPECT_EQ(count(page, std::regex(R"(<(html|head|body)[\s>])", icase)), 0u);
    EXPECT_EQ(count(page, std::regex("<style", icase)), 1u);
    EXPECT_EQ(count(page, std::regex("<img", icase)), 1u);
    EXPECT_EQ(count(page, std::regex(R"(<img src="logo-mark\.png" alt="Tavrin">)")), 1u);
    // No other resource: no further source, link or style URL.
    EXPECT_EQ(count(page, std::regex(R"(\b(src|href)\s*=)", icase)), 1u);
    // No CSS url( or @import is allowed either, so the single src counted above, the logo's, is
    // the page's only load.
    EXPECT_EQ(count(page, std::regex(R"(url\(|@import)", icase)), 0u);
}

TEST(SplashPage, BeatsTwiceThenRests) {
    const std::string page = splash_page();
    EXPECT_TRUE(std::regex_search(
        page, std::regex(R"(animation:\s*heartbeat 1\.4s ease-in-out infinite)")));
    EXPECT_TRUE(std::regex_search(page, std::regex(R"(width:\s*96px;\s*height:\s*96px)")));
    EXPECT_TRUE(std::regex_search(page, std::regex(R"(background:\s*#121416)", std::regex::icase)));
    EXPECT_TRUE(std::regex_search(
        page, std::regex(R"(/\*[^*]*two beats[^*]*rest[^*]*\*/)", std::regex::icase)));
    std::smatch frames;
    ASSERT_TRUE(
        std::regex_search(page, frames, std::regex(R"(@keyframes heartbeat \{([\s\S]*?)\n\s*\})")));
    const std::string body = frames[1];
    const std::regex frame(R"((\d+)%\s*\{\s*transform:\s*scale\(([\d.]+)\);?\s*\})");
    std::vector<std::pair<std::string, std::string>> found;
    for (auto it = std::sregex_iterator(body.begin(), body.end(), frame);
         it != std::sregex_iterator(); ++it)
        found.emplace_back((*it)[1], (*it)[2]);
    // Two pulses: to 1.15 at 14% and to 1.08 at 42%, each back to 1 by 28% and 56%. With the 1.4 s
    // cycle the beats end at 0.784 s, and the last 0.616 s is at rest.
    EXPECT_EQ(
        found,
        (std::vector<std::pair<std::string, std::string>>{
            {"0", "1"}, {"14", "1.15"}, {"28", "1"}, {"42", "1.08"}, {"56", "1"}, {"100", "1"}}));
}

} // namespace
