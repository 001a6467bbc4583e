#include "platform/updater/minisign.hpp"

#include "platform/updater/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform::updater {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

// Splits into lines at "\n", tolerating "\r\n" and a missing final line feed.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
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

bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::string hex_id(const std::array<std::uint8_t, 8>& id) {
    // minisign prints key ids as the little-endian 64-bit number in upper-case hex.
    std::string out;
    char digits[3];
    for (auto it = id.rbegin(); it != id.rend(); ++it) {
        std::snprintf(digits, sizeof digits, "%02X", *it);
        out += digits;
    }
    return out;
}

using Hash = std::array<std::uint8_t, crypto_generichash_BYTES_MAX>;

Result<void> check_signatures(const MinisignPublicKey& key, const MinisignSignature& signature,
                              const std::uint8_t* signed_bytes, std::size_t signed_length) {
    if (!sodium_ready()) return make_error("the signature library could not be initialised");
    if (signature.key_id != key.key_id)
        return make_error("the signature was made with another key (key id " +
                          hex_id(signature.key_id) + ", expected " + hex_id(key.key_id) + ")");
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_length,
                                    key.ed25519_key.data()) != 0)
        return make_error("the signature does not match the file");
    // The trusted comment is signed together with the file's signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.ed25519_key.data()) != 0)
        return make_error("the trusted comment of the signature has been altered");
    return {};
}

} // namespace

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    const auto lines = lines_of(text);
    if (lines.size() < 4) return make_error("the signature is not a minisign signature file");
    if (!lines[0].starts_with(kUntrustedPrefix))
        return make_error("the signature does not start with \"untrusted comment: \"");
    if (!lines[2].starts_with(kTrustedPrefix))
        return make_error("the signature's third line is not a trusted comment");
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
    std::copy_n(bytes->begin() + 2, out.key_id.size(), out.key_id.begin());
    std::copy_n(bytes->begin() + 10, out.signature.size(), out.signature.begin());

    out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
    const auto global = decode_base64(lines[3]);
    if (!global) return make_error("the global signature is not base64: " + global.error().message);
    if (global->size() != out.global_signature.size())
        return make_error("the global signature decodes to " + std::to_string(global->size()) +
                          " bytes, expected 64");
    std::copy_n(global->begin(), out.global_signature.size(), out.global_signature.begin());
    return out;
}

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view message) {
    if (!sodium_ready()) return make_error("the signature library could not be initialised");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    if (signature.algorithm == MinisignSignature::Algorithm::legacy)
        return check_signatures(key, signature, bytes, message.size());
    Hash hash{};
    crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
    return check_signatures(key, signature, hash.data(), hash.size());
}

Result<void> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                  const std::filesystem::path& file) {
    if (!sodium_ready()) return make_error("the signature library could not be initialised");
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("cannot read " + file.string());
    if (signature.algorithm == MinisignSignature::Algorithm::legacy) {
        const std::string contents((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (in.bad()) return make_error("cannot read " + file.string());
        return verify_minisign(key, signature, contents);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(64 * 1024);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = in.gcount();
        if (got > 0)
            crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(chunk.data()),
                                      static_cast<unsigned long long>(got));
    }
    if (in.bad()) return make_error("cannot read " + file.string());
    Hash hash{};
    crypto_generichash_final(&state, hash.data(), hash.size());
    return check_signatures(key, signature, hash.data(), hash.size());
}

} // namespace platform::updater
