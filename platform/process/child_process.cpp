/*
 * Renders a Terminated event as debug text, each optional field as Some(n) or None.
 */
#include "platform/process/child_process.hpp"

#include <string>

namespace platform::process {
namespace {

// E.g. 3 gives "Some(3)"; no value gives "None".
std::string describe_optional(const std::optional<int>& value) {
    return value ? "Some(" + std::to_string(*value) + ")" : std::string("None");
}

} // namespace

std::string describe(const Terminated& terminated) {
    return "Terminated { code: " + describe_optional(terminated.code) +
           ", signal: " + describe_optional(terminated.signal) + " }";
}

} // namespace platform::process
