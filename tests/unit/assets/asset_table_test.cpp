/*
 * Checks the asset table through its public calls: lookups in the embedded table return the whole
 * decompressed file, keys match byte for byte, Brotli streams that do not decode cleanly give
 * nothing, large content decodes in full, listing borrows the stored streams in row order, and CSP
 * hash lists put a page's own hashes before the global ones. Local helpers compress with Brotli,
 * convert between byte vector types, and build a table over a single-slot map, so every key
 * reaches the one row and only the key comparison decides. A row passed to table_with_row must
 * outlive the table built over it.
 */
#include "src/manifest/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "tests/unit/assets/source_file.hpp"

namespace {

using tavrin::test::Bytes;
using tavrin::test::read_source_file;

// Sizes the output to the encoder's worst-case bound, compresses at the highest quality, then
// shrinks the buffer to the length written. A failed compression fails the calling test, but the
// buffer is still returned.
Bytes brotli(const Bytes& plain) {
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    Bytes out(size);
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW,
                                      BROTLI_MODE_GENERIC, plain.size(), plain.data(), &size,
                                      out.data()));
    // BrotliEncoderCompress has written the real encoded length back into size.
    out.resize(size);
    return out;
}

// Copies the characters only, with no terminating NUL, so the result compares directly with file
// bytes.
Bytes as_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The lookup yields std::byte, while read_source_file yields uint8_t, so conversion is needed
// before the vectors compare equal.
Bytes to_bytes(const std::vector<std::byte>& content) {
    Bytes out;
    for (const std::byte b : content)
        out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

// A one-row map: with a single slot every key lands on the row, so only the key comparison
// decides, exactly as on a hash collision in the real table.
constexpr tavrin::Displacement one_bucket[] = {{.d1 = 0, .d2 = 0}};
constexpr std::uint32_t one_slot[] = {0};

// The table only borrows the row, so the row must outlive it.
tavrin::AssetTable table_with_row(const tavrin::AssetEntry& row) {
    return tavrin::AssetTable(tavrin::AssetMap{
        .seed = 0, .displacements = one_bucket, .slots = one_slot, .rows = std::span(&row, 1)});
}

// Deleting the rvalue overload keeps a temporary row from binding, which would leave the table
// borrowing a destroyed object.
tavrin::AssetTable table_with_row(const tavrin::AssetEntry&& row) = delete;

TEST(AssetLookup, ServesEachEmbeddedAssetDecompressedAndWhole) {
    const tavrin::AssetTable table = tavrin::make_asset_table();
    const struct {
        std::string_view key;
        std::string file;
        Bytes prefix;
    } cases[] = {
        {"/index.html", "assets/index.html", as_bytes("<!doctype html>")},
        {"/logo-mark.png", "assets/logo-mark.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto content = table.lookup_asset(c.key);
        ASSERT_TRUE(content.has_value());
        const Bytes served = to_bytes(*content);
        // Guards std::equal below from reading past the end of a shorter result.
        ASSERT_GE(served.size(), c.prefix.size());
        // The prefix check gives a pointed failure when the bytes are still compressed or belong
        // to another file, before the full comparison.
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), served.begin()));
        EXPECT_EQ(served, read_source_file(c.file));
    }
}

TEST(AssetLookup, MatchesKeysExactly) {
    const tavrin::AssetTable table = tavrin::make_asset_table();
    // The view of length 12 keeps the trailing NUL, so it differs from the 11-byte "/index.html"
    // only by that byte; a comparison that stopped at a NUL would match it.
    for (const std::string_view key :
         {std::string_view("index.html"), std::string_view("/INDEX.HTML"),
          std::string_view("/index.htm"), std::string_view("/"), std::string_view(""),
          std::string_view("/index.html/"), std::string_view("//index.html"),
          std::string_view("/index.html\0", 12), std::string_view("/logo-mark.png "),
          std::string_view("/logo%2Dmark.png")}) {
        EXPECT_FALSE(table.lookup_asset(key).has_value()) << '"' << key << '"';
    }
}

TEST(AssetLookup, RejectsKeysThatShareTheRowsSlot) {
    const Bytes stream = brotli(as_bytes("hello"));
    const tavrin::AssetEntry row{.key = "/a.txt", .data = stream};
    const tavrin::AssetTable table = table_with_row(row);
    ASSERT_TRUE(table.lookup_asset("/a.txt").has_value());
    EXPECT_FALSE(table.lookup_asset("/b.txt").has_value()); // same length, other bytes
    // These two keys, one byte shorter and one byte longer, show that a shared prefix is not
    // enough and the lengths must agree.
    EXPECT_FALSE(table.lookup_asset("/a.tx").has_value());
    EXPECT_FALSE(table.lookup_asset("/a.txtx").has_value());
}

TEST(AssetLookup, GivesNothingForAStreamThatDoesNotDecodeCleanly) {
    // The 5000 repeated bytes make the stream long enough that cutting it in half or corrupting
    // its middle lands inside compressed data.
    const Bytes good =
        brotli(as_bytes(std::string(5000, 'x') + "end of a page that compresses well"));
    Bytes trailing = good;
    trailing.push_back(0x00);
    Bytes second_stream = good;
    second_stream.insert(second_stream.end(), good.begin(), good.end());
    Bytes corrupt = good;
    // Flipping every bit of the middle byte corrupts the stream without changing its length.
    corrupt[corrupt.size() / 2] ^= 0xff;
    const struct {
        const char* name;
        Bytes stream;
    } cases[] = {
        {"cut by one byte", Bytes(good.begin(), good.end() - 1)},
        {"cut in half", Bytes(good.begin(), good.begin() + static_cast<long>(good.size() / 2))},
        {"one byte after the end", trailing},
        {"a second stream after the end", second_stream},
        {"corrupted", corrupt},
        {"empty", {}},
        {"not brotli", as_bytes("<!doctype html>")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its row before its table, so the row is destroyed after the table that
        // borrows it.
        const tavrin::AssetEntry row{.key = "/page.html", .data = c.stream};
        const tavrin::AssetTable table = table_with_row(row);
        EXPECT_FALSE(table.lookup_asset("/page.html").has_value());
    }
    // This control uses the same key and one-row setup with the intact stream, so the failures
    // above come from the stream alone.
    const tavrin::AssetEntry intact_row{.key = "/page.html", .data = good};
    const tavrin::AssetTable intact = table_with_row(intact_row);
    EXPECT_TRUE(intact.lookup_asset("/page.html").has_value());
}

TEST(AssetLookup, GrowsItsBufferForContentFarLargerThanTheStream) {
    // 3 * 1024 * 1024 + 7 = 3145735 bytes, with a distinct last byte, so a result missing or
    // misdecoding its tail does not compare equal.
    Bytes plain(3 * 1024 * 1024 + 7, 'a');
    plain.back() = 'z';
    const Bytes stream = brotli(plain);
    // The stream is under 1/64 of the content, so the decoded output is far larger than the stored
    // data.
    ASSERT_LT(stream.size() * 64, plain.size());
    const tavrin::AssetEntry row{.key = "/big.bin", .data = stream};
    const tavrin::AssetTable table = table_with_row(row);
    const auto content = table.lookup_asset("/big.bin");
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(to_bytes(*content), plain);
}

TEST(AssetList, BorrowsTheStoredStreamsInTableOrder) {
    const tavrin::AssetTable table = tavrin::make_asset_table();
    const auto listed = table.list_assets();
    // This build embeds exactly two rows, and their order here is the row order.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].first, "/index.html");
    EXPECT_EQ(listed[1].first, "/logo-mark.png");
    const std::string files[] = {"assets/index.html", "assets/logo-mark.png"};
    for (std::size_t i = 0; i < listed.size(); ++i) {
        SCOPED_TRACE(listed[i].first);
        // The stored bytes are the quality-11 stream of the file, not its content.
        const Bytes expected = brotli(read_source_file(files[i]));
        const auto stored = listed[i].second;
        EXPECT_EQ(Bytes(reinterpret_cast<const std::uint8_t*>(stored.data()),
                        reinterpret_cast<const std::uint8_t*>(stored.data()) + stored.size()),
                  expected);
        // Borrowed from the static rows, not copied.
        EXPECT_EQ(static_cast<const void*>(stored.data()),
                  static_cast<const void*>(tavrin::embedded::assets.rows[i].data.data()));
    }
}

TEST(AssetCspHashes, AreEmptyForEveryPageOfThisBuild) {
    const tavrin::AssetTable table = tavrin::make_asset_table();
    // The missing key and the empty key also give an empty list, not only the embedded pages.
    for (const std::string_view key : {"/index.html", "/logo-mark.png", "/missing.html", ""})
        EXPECT_TRUE(table.page_csp_hashes(key).empty()) << key;
}

TEST(AssetCspHashes, ListThePagesOwnBeforeTheGlobalOnes) {
    static constexpr std::string_view page_hashes[] = {"'sha256-page-a'", "'sha256-page-b'"};
    static constexpr std::string_view global_hashes[] = {"'sha256-global'"};
    static constexpr tavrin::PageCspHashes pages[] = {
        {.key = "/index.html", .hashes = page_hashes}};
    // Uses an empty asset map, one global hash, and a one-row CSP map over the same single-slot
    // layout as the asset tests.
    const tavrin::AssetTable table(
        tavrin::AssetMap{}, global_hashes,
        tavrin::CspHashMap{
            .seed = 0, .displacements = one_bucket, .slots = one_slot, .rows = pages});
    EXPECT_EQ(
        table.page_csp_hashes("/index.html"),
        (std::vector<std::string_view>{"'sha256-page-a'", "'sha256-page-b'", "'sha256-global'"}));
    // The one-slot map sends this key to the "/index.html" row, the key comparison rejects it, and
    // only the global hashes remain.
    EXPECT_EQ(table.page_csp_hashes("/other.html"),
              (std::vector<std::string_view>{"'sha256-global'"}));
    EXPECT_FALSE(table.lookup_asset("/index.html").has_value()); // no asset rows at all
}

} // namespace
