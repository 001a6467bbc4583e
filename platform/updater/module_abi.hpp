#pragma once

// The boundary between the shell and libtavrin-updater.so, the module that holds everything
// needing libcurl, libsodium and libarchive. The shell loads it on the first update command, so
// that a start that never updates maps none of those libraries.
//
// Only C types cross: one entry function returns a table of function pointers whose first
// member is the version of this layout. A module from another build that changed the table
// has another version and is refused, instead of being called through the wrong layout.
// Nothing thrown crosses either: every failure comes back as text.

#include <cstddef>
#include <cstdint>

namespace platform::updater {
// Raise whenever a member below is added, removed or changes meaning.
inline constexpr std::uint32_t kModuleAbi = 1;
inline constexpr char kModuleEntryName[] = "tavrin_updater_api";
} // namespace platform::updater

extern "C" {

// Where the module writes text (an answer's body, an error's message), in one or more pieces.
struct TavrinUpdaterText {
    void* context;
    void (*append)(void* context, const char* data, std::size_t size);
};

struct TavrinUpdaterHttpOptions {
    const char* ca_file; // trust anchors in place of the system's, or null
    std::int64_t connect_timeout_ms;
    std::int64_t total_timeout_ms;
};

struct TavrinUpdaterProgress {
    void* context;
    // Once, before the first chunk; `has_length` is 0 when the server announced none.
    void (*started)(void* context, int has_length, std::uint64_t length);
    void (*chunk)(void* context, std::size_t length);
};

struct TavrinUpdaterPublicKey {
    std::uint8_t key_id[8];
    std::uint8_t ed25519_key[32];
};

struct TavrinUpdaterSignature {
    int prehashed; // 1: Ed25519 over the BLAKE2b-512 hash of the file; 0: over the file
    std::uint8_t key_id[8];
    std::uint8_t signature[64];
    const char* trusted_comment;
    std::size_t trusted_comment_size;
    std::uint8_t global_signature[64];
};

// Each function returns 0 on success, or another value after writing the reason to `error`.
struct TavrinUpdaterApi {
    std::uint32_t abi;
    int (*https_get)(const char* url, const TavrinUpdaterHttpOptions* options, std::size_t max_body,
                     long* status, TavrinUpdaterText body, TavrinUpdaterText error);
    int (*https_download)(const char* url, const char* file,
                          const TavrinUpdaterHttpOptions* options, TavrinUpdaterProgress progress,
                          TavrinUpdaterText error);
    int (*verify_minisign_file)(const TavrinUpdaterPublicKey* key,
                                const TavrinUpdaterSignature* signature, const char* file,
                                TavrinUpdaterText error);
    int (*install_archive)(const char* archive, const char* install_dir,
                           const char* const* required_executables, std::size_t count,
                           TavrinUpdaterText error);
};

// The module's one exported symbol (kModuleEntryName), looked up by the shell with dlsym.
const TavrinUpdaterApi* tavrin_updater_api();
using TavrinUpdaterEntry = decltype(&tavrin_updater_api);

} // extern "C"
