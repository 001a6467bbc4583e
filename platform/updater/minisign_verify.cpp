// Verification with libsodium's Ed25519 and BLAKE2b; built into the updater module only.

#include "platform/updater/minisign.hpp"

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

namespace platform::updater {
namespace {

// The function-local static runs sodium_init once, thread-safely, and caches the result. A failed
// initialisation is therefore never retried.
bool sodium_ready() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Stored bytes 01 02 ... 08 print as "0807060504030201". Three chars hold two hex digits and the
// terminating NUL.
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
    // The key ids are compared before any cryptography, so a signature from another key fails with
    // a message naming both ids.
    if (signature.key_id != key.key_id)
        return make_error("the signature was made with another key (key id " +
                          hex_id(signature.key_id) + ", expected " + hex_id(key.key_id) + ")");
    // signed_bytes is the message itself for legacy signatures, or its 64-byte BLAKE2b hash for
    // prehashed ones.
    if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes, signed_length,
                                    key.ed25519_key.data()) != 0)
        return make_error("the signature does not match the file");
    // The trusted comment is signed together with the file's signature.
    std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
    // The global message is the 64 signature bytes followed by the trusted comment's bytes, with
    // no separator.
    global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
    if (crypto_sign_verify_detached(signature.global_signature.data(), global.data(), global.size(),
                                    key.ed25519_key.data()) != 0)
        return make_error("the trusted comment of the signature has been altered");
    return {};
}

} // namespace

Result<void> verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature,
                             std::string_view message) {
    // This is checked before hashing, because crypto_generichash also needs libsodium initialised.
    if (!sodium_ready()) return make_error("the signature library could not be initialised");
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(message.data());
    if (signature.algorithm == MinisignSignature::Algorithm::legacy)
        return check_signatures(key, signature, bytes, message.size());
    Hash hash{};
    // An unkeyed hash whose length equals Hash's size. This gives the same digest that
    // verify_minisign_file computes by streaming.
    crypto_generichash(hash.data(), hash.size(), bytes, message.size(), nullptr, 0);
    return check_signatures(key, signature, hash.data(), hash.size());
}

Result<void> verify_minisign_file(const MinisignPublicKey& key, const MinisignSignature& signature,
                                  const std::filesystem::path& file) {
    if (!sodium_ready()) return make_error("the signature library could not be initialised");
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("cannot read " + file.string());
    if (signature.algorithm == MinisignSignature::Algorithm::legacy) {
        // Legacy signatures cover the raw message, so the whole file is read into memory and
        // handed to verify_minisign.
        const std::string contents((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
        if (in.bad()) return make_error("cannot read " + file.string());
        return verify_minisign(key, signature, contents);
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> chunk(std::size_t{64} * 1024);
    // The last read sets eofbit and failbit but may still have filled part of the chunk, so gcount
    // is hashed before the loop ends. bad() afterwards separates a read error from the normal end
    // of file.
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
