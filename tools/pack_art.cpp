// Turns rsvg-convert's PNG output into the files we commit: bare PNGs (IHDR, one IDAT, IEND),
// the Windows .ico that bundles them, and the raw RGBA bytes of the default window icon.
// Run by tools/render_art.sh; the build itself only reads the committed results.

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// The eight bytes that open every PNG file.
constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

[[nodiscard]] Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

// PNG stores its integers big-endian; the caller makes sure all four bytes are in range.
[[nodiscard]] std::uint32_t read_be32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

void put_be32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// ICO fields are little-endian; only the low 16 bits of value are written.
void put_le16(Bytes& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_le32(Bytes& out, std::uint32_t value) {
    // The low half goes first, as little-endian order requires.
    put_le16(out, value & 0xffff);
    put_le16(out, value >> 16);
}

// A zlib crc32 started from 0 is the CRC that PNG chunks carry.
[[nodiscard]] std::uint32_t crc_of(const std::uint8_t* data, std::size_t size) {
    return static_cast<std::uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

// A parsed PNG cut down to what bare_png, decode_rgba and build_ico need.
struct Png {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    Bytes header;     // the 13 IHDR bytes
    Bytes image_data; // all IDAT payloads joined: one zlib stream
};

// Reads a PNG, checking every CRC, and keeps only what a bare 8-bit RGBA image needs.
[[nodiscard]] Png parse_png(const Bytes& file, const std::string& name) {
    if (file.size() < png_signature.size() ||
        !std::equal(png_signature.begin(), png_signature.end(), file.begin()))
        throw std::runtime_error(name + ": not a PNG file");
    Png png;
    bool ended = false;
    std::size_t pos = png_signature.size();
    while (!ended) {
        // Each chunk adds 12 bytes to its body: length, type and CRC. Subtracting from the file
        // size keeps the check from overflowing, because pos never passes the end.
        if (file.size() - pos < 12) throw std::runtime_error(name + ": truncated chunk");
        const std::uint32_t length = read_be32(&file[pos]);
        // For example a length of 13 needs at least 25 bytes left from pos.
        if (file.size() - pos - 12 < length) throw std::runtime_error(name + ": truncated chunk");
        const std::string_view type(reinterpret_cast<const char*>(&file[pos + 4]), 4);
        const std::uint8_t* body = &file[pos + 8];
        // The CRC covers the type and the body but not the length field.
        if (crc_of(&file[pos + 4], length + 4) != read_be32(body + length))
            throw std::runtime_error(name + ": bad CRC in " + std::string(type));
        if (type == "IHDR") {
            if (length != 13) throw std::runtime_error(name + ": bad IHDR");
            png.header.assign(body, body + length);
            png.width = read_be32(body);
            png.height = read_be32(body + 4);
            // bit depth 8, colour type 6 (RGBA), deflate, adaptive filtering, no interlace
            if (body[8] != 8 || body[9] != 6 || body[10] != 0 || body[11] != 0 || body[12] != 0)
                throw std::runtime_error(name + ": not an 8-bit RGBA non-interlaced image");
        } else if (type == "IDAT") {
            // The zlib stream may be split over several IDAT chunks; joining them lets bare_png
            // write it as one.
            png.image_data.insert(png.image_data.end(), body, body + length);
        } else if (type == "IEND") {
            ended = true;
        } else if ((type[0] & 0x20) == 0) {
            // A clear bit 5 in the first type letter, an uppercase letter, marks a critical chunk,
            // which cannot be dropped; other chunks such as text are skipped.
            throw std::runtime_error(name + ": unexpected critical chunk " + std::string(type));
        }
        // Moves past the length, type, body and CRC to the next chunk.
        pos += 12 + length;
    }
    // Parsing stops at IEND, so any bytes after it are ignored.
    if (png.header.empty() || png.image_data.empty())
        throw std::runtime_error(name + ": missing IHDR or IDAT");
    return png;
}

// The length field counts only the body; the CRC is computed over the type and body just appended
// from start.
void put_chunk(Bytes& out, std::string_view type, const Bytes& body) {
    put_be32(out, static_cast<std::uint32_t>(body.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    put_be32(out, crc_of(&out[start], out.size() - start));
}

// Rewrites the image with only its header and pixel data, so ancillary chunks from the input are
// dropped while the pixels stay the same.
[[nodiscard]] Bytes bare_png(const Png& png) {
    Bytes out(png_signature.begin(), png_signature.end());
    put_chunk(out, "IHDR", png.header);
    put_chunk(out, "IDAT", png.image_data);
    put_chunk(out, "IEND", {});
    return out;
}

// Predicts from whichever neighbour is closest to a + b - c, with ties going to a, then b. For
// example a=10, b=20, c=15 gives p=15, pa=5, pb=5, pc=0, so it returns c.
[[nodiscard]] std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a);
    const int pb = std::abs(p - b);
    const int pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    return static_cast<std::uint8_t>(pb <= pc ? b : c);
}

// Straight-alpha RGBA rows, top to bottom, as PNG stores them.
[[nodiscard]] Bytes decode_rgba(const Png& png, const std::string& name) {
    // Four bytes per pixel; each filtered row carries one extra leading byte that names its
    // filter.
    const std::size_t stride = std::size_t{png.width} * 4;
    Bytes filtered((stride + 1) * png.height);
    uLongf size = static_cast<uLongf>(filtered.size());
    // The size check rejects a stream that inflates to fewer bytes than the image needs.
    if (uncompress(filtered.data(), &size, png.image_data.data(),
                   static_cast<uLong>(png.image_data.size())) != Z_OK ||
        size != filtered.size())
        throw std::runtime_error(name + ": image data does not inflate to the expected size");

    Bytes pixels(stride * png.height);
    for (std::size_t y = 0; y < png.height; ++y) {
        const std::uint8_t filter = filtered[y * (stride + 1)];
        const std::uint8_t* in = &filtered[y * (stride + 1) + 1];
        std::uint8_t* row = &pixels[y * stride];
        // The row above is already reconstructed in pixels; the first row has none, so its
        // neighbours count as zero.
        const std::uint8_t* above = y > 0 ? row - stride : nullptr;
        for (std::size_t x = 0; x < stride; ++x) {
            // a is the same channel of the pixel to the left, four bytes back.
            const int a = x >= 4 ? row[x - 4] : 0;
            const int b = above ? above[x] : 0;
            const int c = above && x >= 4 ? above[x - 4] : 0;
            int predictor = 0;
            switch (filter) {
            case 0:
                break;
            case 1:
                predictor = a;
                break;
            case 2:
                predictor = b;
                break;
            case 3:
                // Computed in int, so the sum cannot wrap before it is halved, and the result
                // rounds down.
                predictor = (a + b) / 2;
                break;
            case 4:
                predictor = paeth(a, b, c);
                break;
            default:
                throw std::runtime_error(name + ": unknown row filter");
            }
            // The cast wraps the sum modulo 256, as PNG filters require.
            row[x] = static_cast<std::uint8_t>(in[x] + predictor);
        }
    }
    return pixels;
}

// An .ico whose images are stored as PNG, in the order given.
[[nodiscard]] Bytes build_ico(const std::vector<Bytes>& pngs, const std::vector<Png>& parsed) {
    // Layout: a 6-byte header, one 16-byte directory entry per image, then the image bytes. So
    // with three images the first one starts at offset 6 + 48 = 54.
    Bytes out;
    put_le16(out, 0); // reserved
    put_le16(out, 1); // type: icon
    put_le16(out, static_cast<std::uint32_t>(pngs.size()));
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * pngs.size());
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        const Png& png = parsed[i];
        if (png.width != png.height || png.width == 0 || png.width > 256)
            throw std::runtime_error("icon images must be square, 1 to 256 pixels");
        // The width and height bytes hold only up to 255, so 256 is written as 0.
        out.push_back(static_cast<std::uint8_t>(png.width == 256 ? 0 : png.width));
        out.push_back(static_cast<std::uint8_t>(png.height == 256 ? 0 : png.height));
        out.push_back(0);  // no palette
        out.push_back(0);  // reserved
        put_le16(out, 1);  // colour planes
        put_le16(out, 32); // bits per pixel
        put_le32(out, static_cast<std::uint32_t>(pngs[i].size()));
        put_le32(out, offset);
        // Each offset is the previous one plus the previous image's size, matching the order in
        // which the images are appended below.
        offset += static_cast<std::uint32_t>(pngs[i].size());
    }
    for (const Bytes& png : pngs)
        out.insert(out.end(), png.begin(), png.end());
    return out;
}

int usage() {
    std::fputs("usage: pack_art png IN.png OUT.png\n"
               "       pack_art rgba IN.png OUT.rgba\n"
               "       pack_art ico OUT.ico IN.png...\n",
               stderr);
    // Returns 2 for a wrong command line and 1 for a failed run.
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    // Every command needs at least a command name and two paths.
    if (argc < 4) return usage();
    const std::string_view command = argv[1];
    try {
        if (command == "png" && argc == 4) {
            write_file(argv[3], bare_png(parse_png(read_file(argv[2]), argv[2])));
        } else if (command == "rgba" && argc == 4) {
            write_file(argv[3], decode_rgba(parse_png(read_file(argv[2]), argv[2]), argv[2]));
        } else if (command == "ico") {
            // pngs and parsed are filled together, so an index refers to the same image in both.
            std::vector<Bytes> pngs;
            std::vector<Png> parsed;
            for (int i = 3; i < argc; ++i) {
                Bytes file = read_file(argv[i]);
                parsed.push_back(parse_png(file, argv[i]));
                pngs.push_back(bare_png(parsed.back()));
            }
            write_file(argv[2], build_ico(pngs, parsed));
        } else {
            return usage();
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "pack_art: %s\n", error.what());
        return 1;
    }
    return 0;
}
