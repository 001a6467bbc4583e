// Decoding a page's arguments: limits first, so a hostile page cannot make the parser build
// something huge or recurse deeply.

#include "platform/app/bridge.hpp"

#include <algorithm>
#include <string>

namespace platform {
namespace {

// Nesting depth of JSON text, counted outside strings, without building anything.
std::size_t nesting_depth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

} // namespace

Result<nlohmann::json> parse_arguments(std::string_view text) {
    if (text.size() > kMaxArgumentBytes)
        return Error{"the arguments are larger than the bridge accepts (" +
                     std::to_string(kMaxArgumentBytes / (1024 * 1024)) + " MiB)"};
    if (nesting_depth(text) > kMaxArgumentDepth)
        return Error{"the arguments are nested deeper than the bridge accepts (" +
                     std::to_string(kMaxArgumentDepth) + " levels)"};
    nlohmann::json args = nlohmann::json::parse(text, nullptr, false);
    if (args.is_discarded()) return Error{"the arguments are not valid JSON"};
    if (!args.is_object()) return Error{"the arguments must be a JSON object"};
    return args;
}

} // namespace platform
