#pragma once

// Loads a web-platform-tests JSON data file. Some of their strings hold lone UTF-16
// surrogates, which a strict JSON parser rejects; each becomes U+FFFD first, as a browser's
// JSON loading makes it.

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>

namespace wpt {

inline bool is_surrogate_escape(const std::string& text, std::size_t at, bool high) {
    if (at + 6 > text.size() || text[at] != '\\' || (text[at + 1] != 'u' && text[at + 1] != 'U'))
        return false;
    const unsigned value = std::stoul(text.substr(at + 2, 4), nullptr, 16);
    return high ? (value >= 0xD800 && value <= 0xDBFF) : (value >= 0xDC00 && value <= 0xDFFF);
}

inline std::string replace_lone_surrogates(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '\\') {
            out += "\\\\";
            i += 2;
            continue;
        }
        if (is_surrogate_escape(text, i, true)) {
            if (is_surrogate_escape(text, i + 6, false)) {
                out.append(text, i, 12);
                i += 12;
            } else {
                out += "\\ufffd";
                i += 6;
            }
            continue;
        }
        if (is_surrogate_escape(text, i, false)) {
            out += "\\ufffd";
            i += 6;
            continue;
        }
        out += text[i++];
    }
    return out;
}

inline nlohmann::json load(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}

} // namespace wpt
