/*
 * Parses the text of a minisign signature file into a MinisignSignature without verifying it.
 * lines_of splits the text into lines. parse_minisign_signature checks the layout and the two
 * comment prefixes. It then decodes the signature line into its algorithm tag, key id and Ed25519
 * signature, and decodes the global signature. Every unexpected shape comes back as an error that
 * names the problem.
 */
#include "platform/updater/minisign.hpp"

#include "platform/updater/base64.hpp"

#include <algorithm>
#include <vector>

namespace platform::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Algorithm tag, key id and signature: 74 decoded bytes.
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

// Splits into lines at "\n", tolerating "\r\n" and a missing final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    // A final "\n" adds no empty line, because the loop stops once the text is consumed. "a\nb\n"
    // gives two lines, and empty text gives none.
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

} // namespace

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 4) return make_error("the signature is not a minisign signature file");
    if (!lines[0].starts_with(kUntrustedPrefix))
        return make_error("the signature does not start with \"untrusted comment: \"");
    if (!lines[2].starts_with(kTrustedPrefix))
        return make_error("the signature's third line is not a trusted comment");
    // Only blank lines, such as those left by extra trailing line feeds, may follow the global
    // signature.
    for (std::size_t i = 4; i < lines.size(); ++i)
        if (!lines[i].empty()) return make_error("the signature has text after its fourth line");

    MinisignSignature out;
    const auto bytes = decode_base64(lines[1]);
    if (!bytes) return make_error("the signature line is not base64: " + bytes.error().message);
    if (bytes->size() != kSignatureLineBytes)
        return make_error("the signature line decodes to " + std::to_string(bytes->size()) +
                          " bytes, expected " + std::to_string(kSignatureLineBytes));
    const std::string_view tag = std::string_view(*bytes).substr(0, 2);
    if (tag == "Ed")
        out.algorithm = MinisignSignature::Algorithm::legacy;
    else if (tag == "ED")
        out.algorithm = MinisignSignature::Algorithm::prehashed;
    else
        return make_error("unsupported signature algorithm \"" + std::string(tag) + "\"");
    // The offsets follow the layout above: the key id starts after the 2-byte tag, and the
    // signature after the 8-byte key id.
    std::copy_n(bytes->begin() + 2, out.key_id.size(), out.key_id.begin());
    std::copy_n(bytes->begin() + 10, out.signature.size(), out.signature.begin());

    // Kept byte for byte after the prefix, because the global signature covers exactly these
    // bytes.
    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const auto global = decode_base64(lines[3]);
    if (!global) return make_error("the global signature is not base64: " + global.error().message);
    if (global->size() != out.global_signature.size())
        return make_error("the global signature decodes to " + std::to_string(global->size()) +
                          " bytes, expected 64");
    std::copy_n(global->begin(), out.global_signature.size(), out.global_signature.begin());
    return out;
}

} // namespace platform::updater
