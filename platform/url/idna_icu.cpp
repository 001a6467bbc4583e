/*
 * Runs UTS #46 ToASCII through one ICU UIDNA object, opened on first use with the bidi, CONTEXTJ
 * and non-transitional options. The name is converted into a buffer, and the conversion is retried
 * once at the size ICU reports if that buffer was too small. Error bits about hyphens, empty
 * labels and DNS lengths are masked out, and any other error bit or failing status gives nullopt.
 */
#include "platform/url/idna.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace platform::url::detail {
namespace {

struct UidnaCloser {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

const UIDNA* uts46() {
    // The local static is initialised once, even across threads. If opening fails it holds null,
    // and every later call returns nullopt without trying to open it again.
    static const std::unique_ptr<UIDNA, UidnaCloser> instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
        return std::unique_ptr<UIDNA, UidnaCloser>(U_SUCCESS(status) ? idna : nullptr);
    }();
    return instance.get();
}

} // namespace

std::optional<std::string> uts46_to_ascii(const std::string& utf8) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return std::nullopt;
    // Starting size is four bytes per input byte plus 64, but at least 256; a 10-byte name gets
    // 256, a 100-byte name gets 464.
    std::string result(std::max<std::size_t>(utf8.size() * 4 + 64, 256), '\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    int32_t length =
        uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()), result.data(),
                               static_cast<int32_t>(result.size()), &info, &status);
    // On overflow ICU returns the needed length, so the buffer is resized to it. Status and info
    // are reset before the retry, because ICU calls do nothing when status already holds an error.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(idna, utf8.data(), static_cast<int32_t>(utf8.size()),
                                        result.data(), static_cast<int32_t>(result.size()), &info,
                                        &status);
    }
    if (U_FAILURE(status)) return std::nullopt;
    // Hyphen placement and DNS length limits are not checked for URLs.
    constexpr std::uint32_t ignored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    // length is the number of bytes written; this trims the zero padding left from the larger
    // buffer.
    result.resize(static_cast<std::size_t>(length));
    return result;
}

} // namespace platform::url::detail
