#pragma once

#include <string>
#include <utility>

namespace platform::url::detail {

// Thrown inside the URL pattern code only; every public entry point turns it into an Error (or,
// for an input that is not a URL, into "no match").
struct PatternError {
    std::string message;
};

[[noreturn]] inline void fail(std::string message) {
    throw PatternError{std::move(message)};
}

} // namespace platform::url::detail
