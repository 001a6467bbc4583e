// Build-time generator of the embedded assets: compresses each web asset into one Brotli stream,
// lays the rows out behind a perfect hash and writes them, with the raw window icon, as one C++
// source for src/manifest.
//
// usage: tavrin_gen_assets --out FILE.cpp --assets-dir DIR --icon ICON.rgba NAME...
//   NAME: an asset's path below DIR with forward slashes; it is served under "/" + NAME.

#include "src/manifest/asset_table.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t icon_size = 32 * 32 * 4;
// The window icon must be 32 by 32 pixels at four bytes each, which is 4096 bytes, the length of
// the window_icon_rgba array that generate declares.
constexpr std::size_t keys_per_bucket = 5;
// Target bucket size for the perfect hash: 12 keys give (12 + 4) / 5 = 3 buckets, so a bucket
// averages about four keys.
constexpr int seed_attempts = 1000;

// Number of seeds build_perfect_hash tries before it gives up.
struct Options {
    std::filesystem::path out;
    std::filesystem::path assets_dir;
    std::filesystem::path icon;
    std::vector<std::string> names;
};

// One embedded asset: name is its path below the assets directory, key is that path with a leading
// slash, plain_size is the uncompressed length and stream holds the compressed bytes.
struct Asset {
    std::string name;
    std::string key;
    std::size_t plain_size = 0;
    Bytes stream;
};

// Result of the hash search: displacements has one entry per bucket, and slots has one entry per
// key, each slot holding the index of the row whose key lands there.
struct PerfectHash {
    std::uint64_t seed = 0;
    std::vector<tavrin::Displacement> displacements;
    std::vector<std::uint32_t> slots; // slot -> row
};

[[nodiscard]] Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path.string());
    // The extra parentheses stop the declaration from being parsed as a function declaration.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw std::runtime_error("cannot read " + path.string());
    return bytes;
}

// Options may come in any order, and a repeated option keeps its last value; every other argument
// is an asset name, so names keep their command-line order, which becomes the row order of the
// table.
[[nodiscard]] Options parse_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Takes the next argument as the option's value by advancing i, so that value is never
        // read as a name; if the option is the last argument, it throws instead.
        auto value = [&]() -> std::filesystem::path {
            if (i + 1 >= argc) throw std::runtime_error(std::string(arg) + " needs a value");
            return argv[++i];
        };
        if (arg == "--out")
            options.out = value();
        else if (arg == "--assets-dir")
            options.assets_dir = value();
        else if (arg == "--icon")
            options.icon = value();
        else if (arg.starts_with("--"))
            throw std::runtime_error("unknown option " + std::string(arg));
        else
            options.names.emplace_back(arg);
    }
    // An empty name list is accepted, and the run then generates an empty asset map.
    if (options.out.empty() || options.assets_dir.empty() || options.icon.empty())
        throw std::runtime_error("--out, --assets-dir and --icon are required");
    return options;
}

// Asset keys are matched byte for byte at run time, so they must be written the one way the
// web view asks for them.
void check_name(const std::string& name) {
    // For example "css/app.css" passes, while "/css/app.css", "css/", "css//app.css" and a name
    // with a backslash all fail.
    if (name.empty() || name.front() == '/' || name.back() == '/' ||
        name.find('\\') != std::string::npos || name.find("//") != std::string::npos)
        throw std::runtime_error("asset name \"" + name +
                                 "\" is not a relative path with forward slashes");
}

[[nodiscard]] Bytes compress(const Bytes& plain) {
    // The bound is 0 when the input is too large for it to be computed.
    std::size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    // If the buffer turns out too small, BrotliEncoderCompress fails and the run stops with an
    // error.
    if (size == 0) size = plain.size() + 1024; // beyond the bound's range; let the encoder say
    Bytes stream(size);
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                              plain.size(), plain.data(), &size, stream.data()) == BROTLI_FALSE)
        throw std::runtime_error("Brotli compression failed");
    // The encoder has set size to the number of bytes it actually wrote.
    stream.resize(size);
    return stream;
}

// Buckets are filled one at a time, largest first: for each bucket it searches displacement pairs
// until every key in the bucket maps to a distinct free slot. If any bucket finds no pair, it
// returns nullopt and the caller tries another seed.
[[nodiscard]] std::optional<PerfectHash> try_seed(const std::vector<std::string>& keys,
                                                  std::uint64_t seed) {
    // Row indices stay below n, so this marker never equals a row.
    constexpr std::uint32_t free_slot = std::numeric_limits<std::uint32_t>::max();
    const auto n = static_cast<std::uint32_t>(keys.size());
    // For example 7 keys give (7 + 4) / 5 = 2 buckets; zero keys still give one bucket.
    const std::size_t bucket_count =
        std::max<std::size_t>(1, (keys.size() + keys_per_bucket - 1) / keys_per_bucket);

    std::vector<tavrin::KeyHash> hashes;
    std::vector<std::vector<std::uint32_t>> buckets(bucket_count);
    for (std::uint32_t i = 0; i < n; ++i) {
        hashes.push_back(tavrin::hash_key(keys[i], seed));
        buckets[hashes.back().bucket % bucket_count].push_back(i);
    }
    // Fill the crowded buckets first, while there are many free slots.
    std::vector<std::size_t> order(bucket_count);
    for (std::size_t b = 0; b < bucket_count; ++b)
        order[b] = b;
    // The stable sort keeps buckets of equal size in index order, so one seed and key list always
    // yield the same tables.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    PerfectHash result{.seed = seed,
                       .displacements = std::vector<tavrin::Displacement>(bucket_count),
                       .slots = std::vector<std::uint32_t>(n, free_slot)};
    for (const std::size_t b : order) {
        const std::vector<std::uint32_t>& members = buckets[b];
        if (members.empty()) continue;
        bool placed = false;
        // Tries up to n * n pairs per bucket, d1 in the outer loop, and keeps the first pair that
        // fits.
        for (std::uint32_t d1 = 0; d1 < n && !placed; ++d1) {
            for (std::uint32_t d2 = 0; d2 < n && !placed; ++d2) {
                const tavrin::Displacement d{.d1 = d1, .d2 = d2};
                // Holds the slots chosen in this trial, so two keys of one bucket cannot claim the
                // same slot either.
                std::vector<std::uint32_t> taken;
                for (const std::uint32_t key : members) {
                    const std::uint32_t slot = tavrin::displaced_slot(hashes[key], d, n);
                    if (result.slots[slot] != free_slot ||
                        std::find(taken.begin(), taken.end(), slot) != taken.end())
                        break;
                    taken.push_back(slot);
                }
                // A break left taken short; nothing has been written yet, so the next pair starts
                // clean.
                if (taken.size() != members.size()) continue;
                // taken[k] belongs to members[k] because both lists were filled in the same order.
                for (std::size_t k = 0; k < members.size(); ++k)
                    result.slots[taken[k]] = members[k];
                result.displacements[b] = d;
                placed = true;
            }
        }
        // One bucket with no fitting pair rejects the whole seed, including slots already filled.
        if (!placed) return std::nullopt;
    }
    return result;
}

[[nodiscard]] PerfectHash build_perfect_hash(const std::vector<std::string>& keys) {
    std::uint64_t seed = 0x74617672696e0001ULL;
    // The first seed that works wins, so the output depends only on the keys and their order.
    for (int attempt = 0; attempt < seed_attempts; ++attempt, seed += 0x9e3779b97f4a7c15ULL) {
        if (std::optional<PerfectHash> found = try_seed(keys, seed)) return *std::move(found);
    }
    throw std::runtime_error("no perfect hash found for the asset keys");
}

// Runs the table's own look-up over the result, so a generator and a reader that disagree
// fail the build rather than a page.
void check_lookups(const std::vector<Asset>& assets, const PerfectHash& hash) {
    // The rows view the keys and byte streams stored in assets, which outlive this check.
    std::vector<tavrin::AssetEntry> rows;
    for (const Asset& asset : assets)
        rows.push_back({.key = asset.key, .data = asset.stream});
    const tavrin::AssetMap map{
        .seed = hash.seed, .displacements = hash.displacements, .slots = hash.slots, .rows = rows};
    for (const tavrin::AssetEntry& row : rows) {
        // Compares addresses, so find must return this exact row, not just some row with the same
        // key.
        if (map.find(row.key) != &row)
            throw std::runtime_error("perfect hash misses " + std::string(row.key));
    }
}

// Keeps every byte outside a safe set as an octal escape, so no key can end a literal early or
// run into a following character.
[[nodiscard]] std::string string_literal(std::string_view text) {
    // For example the key "/a b" becomes "/a\040b", since a space is outside the set.
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || byte == '/' || byte == '.' || byte == '-' ||
            byte == '_') {
            out += c;
        } else {
            // Room for a backslash, three octal digits and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\%03o", byte);
            out += escaped;
        }
    }
    return out + "\"";
}

// Writes each byte as "0x..," with sixteen per line; the comma after the last element is allowed
// in a braced initializer.
void write_bytes(std::ostream& out, const Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x,", bytes[i]);
        out << (i % 16 == 0 ? "\n    " : " ") << hex;
    }
    out << "\n";
}

// Emits one byte array per asset, then the rows naming them in input order, then the displacement
// and slot tables and the AssetMap over them, then the empty CSP tables and the icon bytes.
[[nodiscard]] std::string generate(const std::vector<Asset>& assets, const PerfectHash& hash,
                                   const Bytes& icon) {
    std::ostringstream out;
    out << "// Generated by tavrin_gen_assets from the web assets and the window icon; do not "
           "edit.\n"
           "#include \"src/manifest/asset_table.hpp\"\n\n"
           "namespace tavrin::embedded {\n"
           "namespace {\n";
    for (std::size_t i = 0; i < assets.size(); ++i) {
        out << "\n// " << assets[i].key << ": " << assets[i].plain_size << " bytes, stored as "
            << assets[i].stream.size() << " bytes of Brotli\n"
            << "constexpr std::uint8_t asset_" << i << "[] = {";
        write_bytes(out, assets[i].stream);
        out << "};\n";
    }
    // With no assets, no arrays are emitted, because an empty braced array would have zero length,
    // and a default AssetMap is written instead.
    if (!assets.empty()) {
        out << "\nconstexpr AssetEntry asset_rows[] = {\n";
        for (std::size_t i = 0; i < assets.size(); ++i)
            out << "    {.key = std::string_view(" << string_literal(assets[i].key) << ", "
                << assets[i].key.size() << "), .data = asset_" << i << "},\n";
        out << "};\n\nconstexpr Displacement asset_displacements[] = {";
        for (const tavrin::Displacement& d : hash.displacements)
            out << "{.d1 = " << d.d1 << ", .d2 = " << d.d2 << "}, ";
        out << "};\n\nconstexpr std::uint32_t asset_slots[] = {";
        for (const std::uint32_t row : hash.slots)
            out << row << ", ";
        out << "};\n";
    }
    out << "\n} // namespace\n\n";
    if (assets.empty()) {
        out << "constinit const AssetMap assets{};\n";
    } else {
        // Prints all 16 hex digits with a ULL suffix, so the literal keeps the full 64-bit seed.
        char seed[32];
        std::snprintf(seed, sizeof seed, "0x%016llxULL",
                      static_cast<unsigned long long>(hash.seed));
        out << "constinit const AssetMap assets{.seed = " << seed
            << ", .displacements = asset_displacements, .slots = asset_slots, .rows = "
               "asset_rows};\n";
    }
    out << "\n// No content-security policy is configured, so no page has hashes.\n"
           "constinit const std::span<const std::string_view> global_csp_hashes{};\n"
           "constinit const CspHashMap page_csp_hashes{};\n\n"
           "constinit const std::array<std::uint8_t, 4096> window_icon_rgba{{";
    // main has already checked that the icon holds exactly the 4096 bytes this array declares.
    write_bytes(out, icon);
    out << "}};\n\n} // namespace tavrin::embedded\n";
    return out.str();
}

// Replaces the output in one step, so an interrupted run never leaves half a source behind.
void write_output(const std::filesystem::path& path, const std::string& text) {
    // The temporary file sits beside the output, so the rename stays within one directory.
    std::filesystem::path temporary = path;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw std::runtime_error("cannot write " + temporary.string());
    }
    // A failed rename throws filesystem_error, which main reports like any other error.
    std::filesystem::rename(temporary, path);
}

} // namespace

// Every asset and the icon are read and checked, the hash is built and verified, and only then is
// anything written; any exception prints one message and returns 1.
int main(int argc, char** argv) {
    try {
        const Options options = parse_options(argc, argv);

        std::vector<Asset> assets;
        std::vector<std::string> keys;
        std::set<std::string> seen;
        for (const std::string& name : options.names) {
            check_name(name);
            // Two equal keys hash alike under every seed and would collide every time, so
            // duplicates are rejected up front.
            if (!seen.insert(name).second)
                throw std::runtime_error("asset \"" + name + "\" listed twice");
            const Bytes plain = read_file(options.assets_dir / name);
            assets.push_back({.name = name,
                              .key = "/" + name,
                              .plain_size = plain.size(),
                              .stream = compress(plain)});
            keys.push_back(assets.back().key);
        }

        const Bytes icon = read_file(options.icon);
        if (icon.size() != icon_size)
            throw std::runtime_error(options.icon.string() + " holds " +
                                     std::to_string(icon.size()) +
                                     " bytes, not the 4096 of a 32x32 RGBA image");

        // With no assets, the search is skipped and the empty default tables match an empty map.
        const PerfectHash hash = assets.empty() ? PerfectHash{} : build_perfect_hash(keys);
        check_lookups(assets, hash);
        write_output(options.out, generate(assets, hash, icon));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "tavrin_gen_assets: %s\n", error.what());
        return 1;
    }
    return 0;
}
