// The module's side of the boundary: each entry turns C arguments into the updater's own types,
// runs the blocking work and hands the outcome back as a status and text.

#include "platform/updater/http.hpp"
#include "platform/updater/install.hpp"
#include "platform/updater/minisign.hpp"
#include "platform/updater/module_abi.hpp"

#include <algorithm>
#include <exception>
#include <string>

namespace platform::updater {
namespace {

// Hands the whole string to the caller's sink in one append.
void write(const TavrinUpdaterText& text, std::string_view data) {
    text.append(text.context, data.data(), data.size());
}

// Maps an outcome onto the table's convention: 0 on success, otherwise 1 with the error's message
// written to error.
int report(const Result<void>& outcome, const TavrinUpdaterText& error) {
    if (outcome) return 0;
    write(error, outcome.error().message);
    return 1;
}

// Nothing thrown may unwind into the shell's frames.
template <class Work> int guarded(const TavrinUpdaterText& error, Work work) noexcept {
    // Every table entry runs its work inside this. A std::exception becomes a message with its
    // what() text, anything else becomes a fixed message, and both return the failure status 1, so
    // nothing escapes the noexcept.
    try {
        return work();
    } catch (const std::exception& failure) {
        write(error, std::string("the updater failed: ") + failure.what());
    } catch (...) {
        write(error, "the updater failed");
    }
    return 1;
}

HttpOptions http_options(const TavrinUpdaterHttpOptions& options) {
    HttpOptions out;
    // A null ca_file leaves the option unset.
    if (options.ca_file != nullptr) out.ca_file = options.ca_file;
    out.connect_timeout = std::chrono::milliseconds(options.connect_timeout_ms);
    out.total_timeout = std::chrono::milliseconds(options.total_timeout_ms);
    return out;
}

int https_get_entry(const char* url, const TavrinUpdaterHttpOptions* options, std::size_t max_body,
                    long* status, TavrinUpdaterText body, TavrinUpdaterText error) {
    return guarded(error, [&] {
        auto answer = https_get(url, http_options(*options), max_body);
        // On failure, status is left untouched and nothing goes to body.
        if (!answer) return report(std::move(answer).error(), error);
        *status = answer->status;
        // The body reaches the shell in one piece, only after the whole transfer has finished.
        write(body, answer->body);
        return 0;
    });
}

int https_download_entry(const char* url, const char* file, const TavrinUpdaterHttpOptions* options,
                         TavrinUpdaterProgress progress, TavrinUpdaterText error) {
    return guarded(error, [&] {
        // Adapts the C progress struct to DownloadProgress. The lambdas hold progress by
        // reference, which lives for the whole call; a missing length is sent as has_length 0 with
        // length 0.
        const DownloadProgress callbacks{
            .started =
                [&progress](std::optional<std::uint64_t> length) {
                    progress.started(progress.context, length ? 1 : 0, length.value_or(0));
                },
            .chunk = [&progress](std::size_t length) { progress.chunk(progress.context, length); },
        };
        return report(https_download(url, file, http_options(*options), callbacks), error);
    });
}

int verify_minisign_file_entry(const TavrinUpdaterPublicKey* key,
                               const TavrinUpdaterSignature* signature, const char* file,
                               TavrinUpdaterText error) {
    return guarded(error, [&] {
        MinisignPublicKey public_key;
        // The copy lengths match the fixed array sizes of the C structs in module_abi.hpp.
        std::copy_n(key->key_id, 8, public_key.key_id.begin());
        std::copy_n(key->ed25519_key, 32, public_key.ed25519_key.begin());
        MinisignSignature parsed;
        parsed.algorithm = signature->prehashed != 0 ? MinisignSignature::Algorithm::prehashed
                                                     : MinisignSignature::Algorithm::legacy;
        std::copy_n(signature->key_id, 8, parsed.key_id.begin());
        std::copy_n(signature->signature, 64, parsed.signature.begin());
        // Built from pointer and size, so a comment holding NUL bytes keeps them.
        parsed.trusted_comment.assign(signature->trusted_comment, signature->trusted_comment_size);
        std::copy_n(signature->global_signature, 64, parsed.global_signature.begin());
        return report(verify_minisign_file(public_key, parsed, file), error);
    });
}

int install_archive_entry(const char* archive, const char* install_dir,
                          const char* const* required_executables, std::size_t count,
                          TavrinUpdaterText error) {
    return guarded(error, [&] {
        // Each C string becomes one path, in the given order.
        InstallLayout layout{.install_dir = install_dir, .required_executables = {}};
        for (std::size_t i = 0; i < count; ++i)
            layout.required_executables.emplace_back(required_executables[i]);
        return report(install_archive(archive, layout), error);
    });
}

// A static table, so the pointer tavrin_updater_api returns stays valid as long as the module is
// loaded.
constexpr TavrinUpdaterApi kApi{
    .abi = kModuleAbi,
    .https_get = &https_get_entry,
    .https_download = &https_download_entry,
    .verify_minisign_file = &verify_minisign_file_entry,
    .install_archive = &install_archive_entry,
};

} // namespace
} // namespace platform::updater

// Given default visibility so that dlsym finds it by the name kModuleEntryName.
extern "C" __attribute__((visibility("default"))) const TavrinUpdaterApi* tavrin_updater_api() {
    return &platform::updater::kApi;
}
