/*
 * Builds the printable error texts: errno codes are worded by the standard system category and
 * given the one "(os error N)" form, optionally after a context prefix.
 */
#include "platform/base/result.hpp"

#include <system_error>

namespace platform {

Error Error::from_errno(int code) {
    return from_os_error(std::system_category().message(code), code);
}

Error Error::from_errno(std::string_view context, int code) {
    // Reuses the plain wording, so the code still appears once, at the end.
    return Error{std::string(context) + ": " + from_errno(code).message};
}

Error Error::from_os_error(std::string_view system_text, std::int64_t code) {
    return Error{std::string(system_text) + " (os error " + std::to_string(code) + ")"};
}

std::string debug_os_error(int code) {
    return "Os { code: " + std::to_string(code) + ", message: \"" +
           std::system_category().message(code) + "\" }";
}

} // namespace platform
