#pragma once

// minisign signatures, verified with libsodium's Ed25519. Reading one is plain code; verifying
// needs libsodium and so lives in the updater module (the shell calls it through module.hpp).

#include "platform/base/result.hpp"

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::updater {

// A minisign public key: the one against which downloaded updates are verified.
struct MinisignPublicKey {
    // The comment line's text after "untrusted comment: "; informative only.
    std::string comment;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> ed25519_key{};

    friend bool operator==(const MinisignPublicKey&, const MinisignPublicKey&) = default;
};

// A minisign signature file (".minisig"): untrusted comment, signature line, trusted comment,
// global signature over the signature and the trusted comment.
struct MinisignSignature {
    enum class Algorithm {
        legacy,    // "Ed": Ed25519 over the file itself
        prehashed, // "ED": Ed25519 over the file's BLAKE2b-512 hash
    };
    Algorithm algorithm = Algorithm::prehashed;
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment; // after "trusted comment: "
    std::array<std::uint8_t, 64> global_signature{};
};

[[nodiscard]] Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks that `signature` was made by `key` over `message` and that its trusted comment is the
// signer's. Each failure says which check failed.
[[nodiscard]] Result<void> verify_minisign(const MinisignPublicKey& key,
                                           const MinisignSignature& signature,
                                           std::string_view message);
// The same over a file's contents; a prehashed signature streams the file.
[[nodiscard]] Result<void> verify_minisign_file(const MinisignPublicKey& key,
                                                const MinisignSignature& signature,
                                                const std::filesystem::path& file);

} // namespace platform::updater
