#include "platform/url/pattern/url_pattern.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/regex/compiled_regex.hpp"
#include "platform/url/url_record.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

namespace platform::url {

namespace {

using detail::CompiledRegex;
using detail::UrlRecord;
using detail::UrlState;

// Thrown inside this file only; every public entry point turns it into an Error (or, while
// matching, into "no match").
struct PatternError {
    std::string message;
};

[[noreturn]] void fail(std::string message) {
    throw PatternError{std::move(message)};
}

enum class ComponentId { protocol, username, password, hostname, port, pathname, search, hash };
constexpr std::array<const char*, 8> component_names{"protocol", "username", "password", "hostname",
                                                     "port",     "pathname", "search",   "hash"};
constexpr std::array<ComponentId, 8> all_components{
    ComponentId::protocol, ComponentId::username, ComponentId::password, ComponentId::hostname,
    ComponentId::port,     ComponentId::pathname, ComponentId::search,   ComponentId::hash};

std::optional<std::string>& field(UrlPatternInit& init, ComponentId id) {
    switch (id) {
    case ComponentId::protocol:
        return init.protocol;
    case ComponentId::username:
        return init.username;
    case ComponentId::password:
        return init.password;
    case ComponentId::hostname:
        return init.hostname;
    case ComponentId::port:
        return init.port;
    case ComponentId::pathname:
        return init.pathname;
    case ComponentId::search:
        return init.search;
    case ComponentId::hash:
        return init.hash;
    }
    return init.hash;
}

const std::optional<std::string>& field(const UrlPatternInit& init, ComponentId id) {
    return field(const_cast<UrlPatternInit&>(init), id);
}

constexpr std::array<std::string_view, 6> special_schemes{"ftp",   "file", "http",
                                                          "https", "ws",   "wss"};

bool is_ascii_digit(char32_t c) {
    return c >= '0' && c <= '9';
}

// ---------------------------------------------------------------------------------------
// Tokenizing

enum class TokenType {
    open,
    close,
    regexp,
    name,
    character,
    escaped_char,
    other_modifier,
    asterisk,
    end,
    invalid_char,
};

struct Token {
    TokenType type = TokenType::invalid_char;
    std::size_t index = 0;
    std::u32string value;
};

enum class TokenizePolicy { strict, lenient };

bool is_valid_name_code_point(char32_t c, bool first) {
    const auto code_point = static_cast<UChar32>(c);
    if (first) return c == '$' || c == '_' || u_hasBinaryProperty(code_point, UCHAR_ID_START);
    return c == '$' || c == 0x200C || c == 0x200D ||
           u_hasBinaryProperty(code_point, UCHAR_ID_CONTINUE);
}

class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy)
        : m_input(input), m_policy(policy) {}

    std::vector<Token> run() {
        while (m_index < m_input.size()) {
            seek_and_get_next_code_point(m_index);
            if (m_code_point == '*') {
                add_token_with_default_position_and_length(TokenType::asterisk);
                continue;
            }
            if (m_code_point == '+' || m_code_point == '?') {
                add_token_with_default_position_and_length(TokenType::other_modifier);
                continue;
            }
            if (m_code_point == '\\') {
                if (m_index == m_input.size() - 1) {
                    process_tokenizing_error(m_next_index, m_index);
                    continue;
                }
                const std::size_t escaped_index = m_next_index;
                get_next_code_point();
                add_token_with_default_length(TokenType::escaped_char, m_next_index, escaped_index);
                continue;
            }
            if (m_code_point == '{') {
                add_token_with_default_position_and_length(TokenType::open);
                continue;
            }
            if (m_code_point == '}') {
                add_token_with_default_position_and_length(TokenType::close);
                continue;
            }
            if (m_code_point == ':') {
                tokenize_name();
                continue;
            }
            if (m_code_point == '(') {
                tokenize_regexp();
                continue;
            }
            add_token_with_default_position_and_length(TokenType::character);
        }
        add_token_with_default_length(TokenType::end, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    void tokenize_name() {
        std::size_t name_position = m_next_index;
        const std::size_t name_start = name_position;
        while (name_position < m_input.size()) {
            seek_and_get_next_code_point(name_position);
            const bool first = name_position == name_start;
            if (!is_valid_name_code_point(m_code_point, first)) break;
            name_position = m_next_index;
        }
        if (name_position <= name_start) {
            process_tokenizing_error(name_start, m_index);
            return;
        }
        add_token_with_default_length(TokenType::name, name_position, name_start);
    }

    void tokenize_regexp() {
        std::size_t depth = 1;
        std::size_t regexp_position = m_next_index;
        const std::size_t regexp_start = regexp_position;
        bool error = false;
        while (regexp_position < m_input.size()) {
            seek_and_get_next_code_point(regexp_position);
            if (m_code_point > 0x7F) {
                process_tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            if (regexp_position == regexp_start && m_code_point == '?') {
                process_tokenizing_error(regexp_start, m_index);
                error = true;
                break;
            }
            if (m_code_point == '\\') {
                if (regexp_position == m_input.size() - 1) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                get_next_code_point();
                if (m_code_point > 0x7F) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                regexp_position = m_next_index;
                continue;
            }
            if (m_code_point == ')') {
                --depth;
                if (depth == 0) {
                    regexp_position = m_next_index;
                    break;
                }
            } else if (m_code_point == '(') {
                ++depth;
                if (regexp_position == m_input.size() - 1) {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                const std::size_t temporary_position = m_next_index;
                get_next_code_point();
                if (m_code_point != '?') {
                    process_tokenizing_error(regexp_start, m_index);
                    error = true;
                    break;
                }
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        if (error) return;
        if (depth != 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        const std::size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
    }

    void get_next_code_point() {
        m_code_point = m_input[m_next_index];
        ++m_next_index;
    }
    void seek_and_get_next_code_point(std::size_t index) {
        m_next_index = index;
        get_next_code_point();
    }
    void add_token(TokenType type, std::size_t next_position, std::size_t value_position,
                   std::size_t value_length) {
        m_tokens.push_back(
            Token{.type = type,
                  .index = m_index,
                  .value = std::u32string(m_input.substr(value_position, value_length))});
        m_index = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position,
                                       std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }
    void process_tokenizing_error(std::size_t next_position, std::size_t value_position) {
        if (m_policy == TokenizePolicy::strict) {
            fail("unexpected character at position " + std::to_string(value_position));
        }
        add_token_with_default_length(TokenType::invalid_char, next_position, value_position);
    }

    std::u32string_view m_input;
    TokenizePolicy m_policy;
    std::vector<Token> m_tokens;
    std::size_t m_index = 0;
    std::size_t m_next_index = 0;
    char32_t m_code_point = 0;
};

std::vector<Token> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

// ---------------------------------------------------------------------------------------
// Parts

enum class PartType { fixed_text, regexp, segment_wildcard, full_wildcard };
enum class PartModifier { none, optional, zero_or_more, one_or_more };

struct Part {
    PartType type = PartType::fixed_text;
    std::string value;
    PartModifier modifier = PartModifier::none;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    std::string delimiter;
    std::string prefix;
    bool ignore_case = false;
};

const Options default_options{};
const Options hostname_options{.delimiter = ".", .prefix = ""};
const Options pathname_options{.delimiter = "/", .prefix = "/"};

using EncodingCallback = std::function<std::string(std::string_view)>;

constexpr std::string_view full_wildcard_regexp_value = ".*";

std::string escape_regexp_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos) {
            result += '\\';
        }
        result += c;
    }
    return result;
}

std::string escape_pattern_string(std::string_view input) {
    std::string result;
    for (char c : input) {
        if (std::string_view("+*?:{}()\\").find(c) != std::string_view::npos) result += '\\';
        result += c;
    }
    return result;
}

std::string convert_modifier_to_string(PartModifier modifier) {
    switch (modifier) {
    case PartModifier::zero_or_more:
        return "*";
    case PartModifier::optional:
        return "?";
    case PartModifier::one_or_more:
        return "+";
    case PartModifier::none:
        break;
    }
    return "";
}

std::string generate_segment_wildcard_regexp(const Options& options) {
    return "[^" + escape_regexp_string(options.delimiter) + "]+?";
}

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const EncodingCallback& encoding_callback,
                  const Options& options)
        : m_tokens(std::move(tokens)), m_encoding_callback(encoding_callback), m_options(options),
          m_segment_wildcard_regexp(generate_segment_wildcard_regexp(options)) {}

    std::vector<Part> run() {
        while (m_index < m_tokens.size()) {
            const Token* char_token = try_consume_token(TokenType::character);
            const Token* name_token = try_consume_token(TokenType::name);
            const Token* regexp_or_wildcard_token =
                try_consume_regexp_or_wildcard_token(name_token);
            if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
                std::string prefix;
                if (char_token != nullptr) prefix = encode_utf8(char_token->value);
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                maybe_add_part_from_pending_fixed_value();
                const Token* modifier_token = try_consume_modifier_token();
                add_part(prefix, name_token, regexp_or_wildcard_token, "", modifier_token);
                continue;
            }
            const Token* fixed_token = char_token;
            if (fixed_token == nullptr) fixed_token = try_consume_token(TokenType::escaped_char);
            if (fixed_token != nullptr) {
                m_pending_fixed_value += encode_utf8(fixed_token->value);
                continue;
            }
            const Token* open_token = try_consume_token(TokenType::open);
            if (open_token != nullptr) {
                const std::string prefix = consume_text();
                name_token = try_consume_token(TokenType::name);
                regexp_or_wildcard_token = try_consume_regexp_or_wildcard_token(name_token);
                const std::string suffix = consume_text();
                consume_required_token(TokenType::close, "'}'");
                const Token* modifier_token = try_consume_modifier_token();
                add_part(prefix, name_token, regexp_or_wildcard_token, suffix, modifier_token);
                continue;
            }
            maybe_add_part_from_pending_fixed_value();
            consume_required_token(TokenType::end, "the end of the pattern");
        }
        return std::move(m_parts);
    }

private:
    const Token* try_consume_token(TokenType type) {
        const Token& next = m_tokens[m_index];
        if (next.type != type) return nullptr;
        ++m_index;
        return &next;
    }

    const Token* try_consume_modifier_token() {
        if (const Token* token = try_consume_token(TokenType::other_modifier)) return token;
        return try_consume_token(TokenType::asterisk);
    }

    const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
        const Token* token = try_consume_token(TokenType::regexp);
        if (name_token == nullptr && token == nullptr) {
            token = try_consume_token(TokenType::asterisk);
        }
        return token;
    }

    void consume_required_token(TokenType type, const char* what) {
        if (try_consume_token(type) == nullptr) {
            const Token& found = m_tokens[m_index];
            fail("expected " + std::string(what) + " at position " + std::to_string(found.index) +
                 (found.type == TokenType::end ? " (end of pattern)"
                                               : " (found \"" + encode_utf8(found.value) + "\")"));
        }
    }

    std::string consume_text() {
        std::string result;
        while (true) {
            const Token* token = try_consume_token(TokenType::character);
            if (token == nullptr) token = try_consume_token(TokenType::escaped_char);
            if (token == nullptr) break;
            result += encode_utf8(token->value);
        }
        return result;
    }

    void maybe_add_part_from_pending_fixed_value() {
        if (m_pending_fixed_value.empty()) return;
        std::string encoded_value = m_encoding_callback(m_pending_fixed_value);
        m_pending_fixed_value.clear();
        m_parts.push_back(Part{.type = PartType::fixed_text,
                               .value = std::move(encoded_value),
                               .modifier = PartModifier::none});
    }

    void add_part(const std::string& prefix, const Token* name_token,
                  const Token* regexp_or_wildcard_token, const std::string& suffix,
                  const Token* modifier_token) {
        PartModifier modifier = PartModifier::none;
        if (modifier_token != nullptr) {
            if (modifier_token->value == U"?") {
                modifier = PartModifier::optional;
            } else if (modifier_token->value == U"*") {
                modifier = PartModifier::zero_or_more;
            } else if (modifier_token->value == U"+") {
                modifier = PartModifier::one_or_more;
            }
        }
        if (name_token == nullptr && regexp_or_wildcard_token == nullptr &&
            modifier == PartModifier::none) {
            m_pending_fixed_value += prefix;
            return;
        }
        maybe_add_part_from_pending_fixed_value();
        if (name_token == nullptr && regexp_or_wildcard_token == nullptr) {
            if (prefix.empty()) return;
            m_parts.push_back(Part{.type = PartType::fixed_text,
                                   .value = m_encoding_callback(prefix),
                                   .modifier = modifier});
            return;
        }
        std::string regexp_value;
        if (regexp_or_wildcard_token == nullptr) {
            regexp_value = m_segment_wildcard_regexp;
        } else if (regexp_or_wildcard_token->type == TokenType::asterisk) {
            regexp_value = full_wildcard_regexp_value;
        } else {
            regexp_value = encode_utf8(regexp_or_wildcard_token->value);
        }
        PartType type = PartType::regexp;
        if (regexp_value == m_segment_wildcard_regexp) {
            type = PartType::segment_wildcard;
            regexp_value.clear();
        } else if (regexp_value == full_wildcard_regexp_value) {
            type = PartType::full_wildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token != nullptr) {
            name = encode_utf8(name_token->value);
        } else if (regexp_or_wildcard_token != nullptr) {
            name = std::to_string(m_next_numeric_name);
            ++m_next_numeric_name;
        }
        const bool duplicate = std::any_of(m_parts.begin(), m_parts.end(),
                                           [&](const Part& part) { return part.name == name; });
        if (duplicate) fail("duplicate group name \"" + name + "\"");
        std::string encoded_prefix = m_encoding_callback(prefix);
        std::string encoded_suffix = m_encoding_callback(suffix);
        m_parts.push_back(Part{.type = type,
                               .value = std::move(regexp_value),
                               .modifier = modifier,
                               .name = std::move(name),
                               .prefix = std::move(encoded_prefix),
                               .suffix = std::move(encoded_suffix)});
    }

    std::vector<Token> m_tokens;
    const EncodingCallback& m_encoding_callback;
    const Options& m_options;
    std::string m_segment_wildcard_regexp;
    std::vector<Part> m_parts;
    std::string m_pending_fixed_value;
    std::size_t m_index = 0;
    std::size_t m_next_numeric_name = 0;
};

std::vector<Part> parse_pattern_string(std::string_view input, const Options& options,
                                       const EncodingCallback& encoding_callback) {
    const std::u32string code_points = decode_utf8(input);
    return PatternParser(tokenize(code_points, TokenizePolicy::strict), encoding_callback, options)
        .run();
}

struct RegularExpressionAndNameList {
    std::string regular_expression;
    std::vector<std::string> name_list;
    // Per group: a bare "(...)?" group. JavaScript rejects an optional iteration that
    // matches the empty string, so such a group reports "not taking part" where PCRE2
    // reports an empty match.
    std::vector<bool> unset_when_empty;
};

RegularExpressionAndNameList
generate_regular_expression_and_name_list(const std::vector<Part>& parts, const Options& options) {
    std::string result = "^";
    std::vector<std::string> name_list;
    std::vector<bool> unset_when_empty;
    for (const Part& part : parts) {
        if (part.type == PartType::fixed_text) {
            if (part.modifier == PartModifier::none) {
                result += escape_regexp_string(part.value);
            } else {
                result += "(?:" + escape_regexp_string(part.value) + ")" +
                          convert_modifier_to_string(part.modifier);
            }
            continue;
        }
        name_list.push_back(part.name);
        unset_when_empty.push_back(part.modifier == PartModifier::optional && part.prefix.empty() &&
                                   part.suffix.empty());
        std::string regexp_value = part.value;
        if (part.type == PartType::segment_wildcard) {
            regexp_value = generate_segment_wildcard_regexp(options);
        } else if (part.type == PartType::full_wildcard) {
            regexp_value = full_wildcard_regexp_value;
        }
        if (part.prefix.empty() && part.suffix.empty()) {
            if (part.modifier == PartModifier::none || part.modifier == PartModifier::optional) {
                result += "(" + regexp_value + ")" + convert_modifier_to_string(part.modifier);
            } else {
                result +=
                    "((?:" + regexp_value + ")" + convert_modifier_to_string(part.modifier) + ")";
            }
            continue;
        }
        if (part.modifier == PartModifier::none || part.modifier == PartModifier::optional) {
            result += "(?:" + escape_regexp_string(part.prefix) + "(" + regexp_value + ")" +
                      escape_regexp_string(part.suffix) + ")" +
                      convert_modifier_to_string(part.modifier);
            continue;
        }
        result += "(?:" + escape_regexp_string(part.prefix) + "((?:" + regexp_value +
                  ")(?:" + escape_regexp_string(part.suffix) + escape_regexp_string(part.prefix) +
                  "(?:" + regexp_value + "))*)" + escape_regexp_string(part.suffix) + ")";
        if (part.modifier == PartModifier::zero_or_more) result += "?";
    }
    result += "$";
    return {std::move(result), std::move(name_list), std::move(unset_when_empty)};
}

char32_t first_code_point(std::string_view text) {
    const auto code_points = decode_utf8(text);
    return code_points.empty() ? 0 : code_points.front();
}

std::string generate_pattern_string(const std::vector<Part>& parts, const Options& options) {
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        const Part& part = parts[index];
        const Part* previous_part = index > 0 ? &parts[index - 1] : nullptr;
        const Part* next_part = index + 1 < parts.size() ? &parts[index + 1] : nullptr;
        if (part.type == PartType::fixed_text) {
            if (part.modifier == PartModifier::none) {
                result += escape_pattern_string(part.value);
                continue;
            }
            result += "{" + escape_pattern_string(part.value) + "}" +
                      convert_modifier_to_string(part.modifier);
            continue;
        }
        const bool custom_name = !is_ascii_digit(static_cast<unsigned char>(part.name[0]));
        bool needs_grouping =
            !part.suffix.empty() || (!part.prefix.empty() && part.prefix != options.prefix);
        if (!needs_grouping && custom_name && part.type == PartType::segment_wildcard &&
            part.modifier == PartModifier::none && next_part != nullptr &&
            next_part->prefix.empty() && next_part->suffix.empty()) {
            if (next_part->type == PartType::fixed_text) {
                needs_grouping =
                    is_valid_name_code_point(first_code_point(next_part->value), false);
            } else {
                needs_grouping = is_ascii_digit(static_cast<unsigned char>(next_part->name[0]));
            }
        }
        if (!needs_grouping && part.prefix.empty() && previous_part != nullptr &&
            previous_part->type == PartType::fixed_text && !previous_part->value.empty() &&
            !options.prefix.empty() && previous_part->value.back() == options.prefix[0]) {
            needs_grouping = true;
        }
        if (needs_grouping) result += "{";
        result += escape_pattern_string(part.prefix);
        if (custom_name) result += ":" + part.name;
        if (part.type == PartType::regexp) {
            result += "(" + part.value + ")";
        } else if (part.type == PartType::segment_wildcard && !custom_name) {
            result += "(" + generate_segment_wildcard_regexp(options) + ")";
        } else if (part.type == PartType::full_wildcard) {
            if (!custom_name &&
                (previous_part == nullptr || previous_part->type == PartType::fixed_text ||
                 previous_part->modifier != PartModifier::none || needs_grouping ||
                 !part.prefix.empty())) {
                result += "*";
            } else {
                result += "(" + std::string(full_wildcard_regexp_value) + ")";
            }
        }
        if (part.type == PartType::segment_wildcard && custom_name && !part.suffix.empty() &&
            is_valid_name_code_point(first_code_point(part.suffix), false)) {
            result += "\\";
        }
        result += escape_pattern_string(part.suffix);
        if (needs_grouping) result += "}";
        result += convert_modifier_to_string(part.modifier);
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// Canonicalization of fixed text, through the URL parser's own states

std::string canonicalize_protocol(std::string_view value) {
    if (value.empty()) return std::string();
    const auto url = detail::parse_url_record(std::string(value) + "://dummy.test", nullptr);
    if (!url) fail("invalid protocol \"" + std::string(value) + "\"");
    return url->scheme;
}

std::string canonicalize_username(std::string_view value) {
    return detail::encode_userinfo(value);
}

std::string canonicalize_password(std::string_view value) {
    return detail::encode_userinfo(value);
}

// `scheme` decides between domain parsing (a special scheme: lower-casing, IDNA, IPv4
// normalisation) and opaque-host parsing (any other scheme, or none).
std::string canonicalize_hostname(std::string_view value, std::string_view scheme) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.scheme = std::string(scheme);
    if (!detail::run_url_parser(value, nullptr, dummy, true, UrlState::hostname)) {
        fail("invalid hostname \"" + std::string(value) + "\"");
    }
    return dummy.host.value_or("");
}

std::string canonicalize_ipv6_hostname(std::string_view value) {
    std::string result;
    for (char c : value) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':') {
            fail("invalid IPv6 hostname \"" + std::string(value) + "\"");
        }
        result += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return result;
}

std::string canonicalize_port(std::string_view value, std::optional<std::string_view> protocol) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    if (protocol) dummy.scheme = std::string(*protocol);
    if (!detail::run_url_parser(value, nullptr, dummy, true, UrlState::port)) {
        fail("invalid port \"" + std::string(value) + "\"");
    }
    return dummy.port ? std::to_string(*dummy.port) : std::string();
}

std::string canonicalize_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    const bool leading_slash = value.front() == '/';
    std::string modified_value = leading_slash ? "" : "/-";
    modified_value += value;
    UrlRecord dummy;
    if (!detail::run_url_parser(modified_value, nullptr, dummy, true, UrlState::path_start)) {
        fail("invalid pathname \"" + std::string(value) + "\"");
    }
    std::string result = detail::serialize_path(dummy);
    if (!leading_slash) result = result.substr(std::min<std::size_t>(2, result.size()));
    return result;
}

std::string canonicalize_opaque_pathname(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.opaque_path = std::string();
    if (!detail::run_url_parser(value, nullptr, dummy, true, UrlState::opaque_path)) {
        fail("invalid pathname \"" + std::string(value) + "\"");
    }
    return detail::serialize_path(dummy);
}

std::string canonicalize_search(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.query = std::string();
    if (!detail::run_url_parser(value, nullptr, dummy, true, UrlState::query)) {
        fail("invalid search \"" + std::string(value) + "\"");
    }
    return dummy.query.value_or("");
}

std::string canonicalize_hash(std::string_view value) {
    if (value.empty()) return std::string();
    UrlRecord dummy;
    dummy.fragment = std::string();
    if (!detail::run_url_parser(value, nullptr, dummy, true, UrlState::fragment)) {
        fail("invalid hash \"" + std::string(value) + "\"");
    }
    return dummy.fragment.value_or("");
}

// ---------------------------------------------------------------------------------------
// Components

struct Component {
    std::string pattern_string;
    CompiledRegex regex;
    std::vector<std::string> group_names;
    std::vector<bool> unset_when_empty;
    bool has_regexp_groups = false;
};

Component compile_component(std::string_view input, const EncodingCallback& encoding_callback,
                            const Options& options) {
    const auto parts = parse_pattern_string(input, options, encoding_callback);
    auto generated = generate_regular_expression_and_name_list(parts, options);
    auto regex = CompiledRegex::compile(generated.regular_expression, options.ignore_case);
    if (!regex) fail(regex.error().message);
    const bool has_regexp_groups = std::any_of(
        parts.begin(), parts.end(), [](const Part& part) { return part.type == PartType::regexp; });
    return Component{.pattern_string = generate_pattern_string(parts, options),
                     .regex = std::move(regex).value(),
                     .group_names = std::move(generated.name_list),
                     .unset_when_empty = std::move(generated.unset_when_empty),
                     .has_regexp_groups = has_regexp_groups};
}

bool protocol_component_matches_special_scheme(const Component& protocol) {
    return std::any_of(special_schemes.begin(), special_schemes.end(),
                       [&](std::string_view scheme) { return protocol.regex.matches(scheme); });
}

bool hostname_pattern_is_ipv6_address(std::string_view input) {
    const auto code_points = decode_utf8(input);
    if (code_points.size() < 2) return false;
    if (code_points[0] == '[') return true;
    if (code_points[0] == '{' && code_points[1] == '[') return true;
    if (code_points[0] == '\\' && code_points[1] == '[') return true;
    return false;
}

// Runs `step`, naming the component in any error it raises.
template <class Step> auto for_component(ComponentId id, Step&& step) {
    try {
        return step();
    } catch (const PatternError& error) {
        fail("invalid pattern for " + std::string(component_names[static_cast<int>(id)]) + ": " +
             error.message);
    }
}

// ---------------------------------------------------------------------------------------
// Constructor strings

class ConstructorStringParser {
public:
    explicit ConstructorStringParser(std::string_view input)
        : m_input(decode_utf8(input)), m_tokens(tokenize(m_input, TokenizePolicy::lenient)) {}

    UrlPatternInit run() {
        while (m_token_index < m_tokens.size()) {
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::end) {
                if (m_state == State::init) {
                    rewind();
                    if (is_hash_prefix()) {
                        change_state(State::hash, 1);
                    } else if (is_search_prefix()) {
                        change_state(State::search, 1);
                    } else {
                        change_state(State::pathname, 0);
                    }
                    m_token_index += m_token_increment;
                    continue;
                }
                if (m_state == State::authority) {
                    rewind_and_set_state(State::hostname);
                    m_token_index += m_token_increment;
                    continue;
                }
                change_state(State::done, 0);
                break;
            }
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            if (m_group_depth > 0) {
                if (is_group_close()) {
                    --m_group_depth;
                } else {
                    m_token_index += m_token_increment;
                    continue;
                }
            }
            switch (m_state) {
            case State::init:
                if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
                break;
            case State::protocol:
                if (is_protocol_suffix()) {
                    compute_protocol_matches_special_scheme_flag();
                    State next_state = State::pathname;
                    std::size_t skip = 1;
                    if (next_is_authority_slashes()) {
                        next_state = State::authority;
                        skip = 3;
                    } else if (m_protocol_matches_special_scheme) {
                        next_state = State::authority;
                    }
                    change_state(next_state, skip);
                }
                break;
            case State::authority:
                if (is_identity_terminator()) {
                    rewind_and_set_state(State::username);
                } else if (is_pathname_start() || is_search_prefix() || is_hash_prefix()) {
                    rewind_and_set_state(State::hostname);
                }
                break;
            case State::username:
                if (is_password_prefix()) {
                    change_state(State::password, 1);
                } else if (is_identity_terminator()) {
                    change_state(State::hostname, 1);
                }
                break;
            case State::password:
                if (is_identity_terminator()) change_state(State::hostname, 1);
                break;
            case State::hostname:
                if (is_ipv6_open()) {
                    ++m_hostname_ipv6_bracket_depth;
                } else if (is_ipv6_close()) {
                    --m_hostname_ipv6_bracket_depth;
                } else if (is_port_prefix() && m_hostname_ipv6_bracket_depth == 0) {
                    change_state(State::port, 1);
                } else if (is_pathname_start()) {
                    change_state(State::pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::port:
                if (is_pathname_start()) {
                    change_state(State::pathname, 0);
                } else if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::pathname:
                if (is_search_prefix()) {
                    change_state(State::search, 1);
                } else if (is_hash_prefix()) {
                    change_state(State::hash, 1);
                }
                break;
            case State::search:
                if (is_hash_prefix()) change_state(State::hash, 1);
                break;
            case State::hash:
            case State::done:
                break;
            }
            m_token_index += m_token_increment;
        }
        if (m_result.hostname && !m_result.port) m_result.port = std::string();
        return std::move(m_result);
    }

private:
    enum class State {
        init,
        protocol,
        authority,
        username,
        password,
        hostname,
        port,
        pathname,
        search,
        hash,
        done,
    };

    std::optional<std::string>* result_field(State state) {
        switch (state) {
        case State::protocol:
            return &m_result.protocol;
        case State::username:
            return &m_result.username;
        case State::password:
            return &m_result.password;
        case State::hostname:
            return &m_result.hostname;
        case State::port:
            return &m_result.port;
        case State::pathname:
            return &m_result.pathname;
        case State::search:
            return &m_result.search;
        case State::hash:
            return &m_result.hash;
        case State::init:
        case State::authority:
        case State::done:
            break;
        }
        return nullptr;
    }

    void change_state(State new_state, std::size_t skip) {
        if (auto* slot = result_field(m_state)) *slot = make_component_string();
        if (m_state != State::init && new_state != State::done) {
            const bool from_before_hostname =
                m_state == State::protocol || m_state == State::authority ||
                m_state == State::username || m_state == State::password;
            const bool from_before_pathname =
                from_before_hostname || m_state == State::hostname || m_state == State::port;
            if (from_before_hostname &&
                (new_state == State::port || new_state == State::pathname ||
                 new_state == State::search || new_state == State::hash) &&
                !m_result.hostname) {
                m_result.hostname = std::string();
            }
            if (from_before_pathname && (new_state == State::search || new_state == State::hash) &&
                !m_result.pathname) {
                m_result.pathname = m_protocol_matches_special_scheme ? "/" : "";
            }
            if ((from_before_pathname || m_state == State::pathname) && new_state == State::hash &&
                !m_result.search) {
                m_result.search = std::string();
            }
        }
        m_state = new_state;
        m_token_index += skip;
        m_component_start = m_token_index;
        m_token_increment = 0;
    }

    void rewind() {
        m_token_index = m_component_start;
        m_token_increment = 0;
    }

    void rewind_and_set_state(State state) {
        rewind();
        m_state = state;
    }

    const Token& get_safe_token(std::size_t index) const {
        if (index < m_tokens.size()) return m_tokens[index];
        return m_tokens.back();
    }

    bool is_non_special_pattern_char(std::size_t index, char32_t value) const {
        const Token& token = get_safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value) return false;
        return token.type == TokenType::character || token.type == TokenType::escaped_char ||
               token.type == TokenType::invalid_char;
    }

    bool is_protocol_suffix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool next_is_authority_slashes() const {
        return is_non_special_pattern_char(m_token_index + 1, '/') &&
               is_non_special_pattern_char(m_token_index + 2, '/');
    }
    bool is_identity_terminator() const { return is_non_special_pattern_char(m_token_index, '@'); }
    bool is_password_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_port_prefix() const { return is_non_special_pattern_char(m_token_index, ':'); }
    bool is_pathname_start() const { return is_non_special_pattern_char(m_token_index, '/'); }
    bool is_search_prefix() const {
        if (is_non_special_pattern_char(m_token_index, '?')) return true;
        if (m_tokens[m_token_index].value != U"?") return false;
        if (m_token_index == 0) return true;
        const Token& previous = get_safe_token(m_token_index - 1);
        return !(previous.type == TokenType::name || previous.type == TokenType::regexp ||
                 previous.type == TokenType::close || previous.type == TokenType::asterisk);
    }
    bool is_hash_prefix() const { return is_non_special_pattern_char(m_token_index, '#'); }
    bool is_group_open() const { return m_tokens[m_token_index].type == TokenType::open; }
    bool is_group_close() const { return m_tokens[m_token_index].type == TokenType::close; }
    bool is_ipv6_open() const { return is_non_special_pattern_char(m_token_index, '['); }
    bool is_ipv6_close() const { return is_non_special_pattern_char(m_token_index, ']'); }

    std::string make_component_string() const {
        const Token& token = m_tokens[m_token_index];
        const std::size_t start = get_safe_token(m_component_start).index;
        const std::size_t end = token.index;
        if (end <= start) return std::string();
        return encode_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    void compute_protocol_matches_special_scheme_flag() {
        const std::string protocol_string = make_component_string();
        const Component protocol = for_component(ComponentId::protocol, [&] {
            return compile_component(protocol_string, canonicalize_protocol, default_options);
        });
        if (protocol_component_matches_special_scheme(protocol)) {
            m_protocol_matches_special_scheme = true;
        }
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    UrlPatternInit m_result;
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    std::size_t m_token_increment = 1;
    std::size_t m_group_depth = 0;
    std::size_t m_hostname_ipv6_bracket_depth = 0;
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::init;
};

// ---------------------------------------------------------------------------------------
// URLPatternInit processing

enum class InitType { pattern, url };

std::string process_base_url_string(std::string_view input, InitType type) {
    if (type != InitType::pattern) return std::string(input);
    return escape_pattern_string(input);
}

bool is_absolute_pathname(std::string_view input, InitType type) {
    if (input.empty()) return false;
    if (input[0] == '/') return true;
    if (type == InitType::url) return false;
    if (input.size() < 2) return false;
    if (input[0] == '\\' && input[1] == '/') return true;
    if (input[0] == '{' && input[1] == '/') return true;
    return false;
}

std::string hostname_scheme_for(std::string_view protocol) {
    if (protocol.empty()) return "http";
    return std::string(protocol);
}

UrlPatternInit process_url_pattern_init(const UrlPatternInit& init, InitType type,
                                        const std::optional<std::string>& initial) {
    UrlPatternInit result;
    for (ComponentId id : all_components)
        field(result, id) = initial;
    std::optional<UrlRecord> base_url;
    const auto has = [&](ComponentId id) { return field(init, id).has_value(); };
    if (init.base_url) {
        base_url = detail::parse_url_record(*init.base_url, nullptr);
        if (!base_url) fail("invalid base URL \"" + *init.base_url + "\"");
        if (!has(ComponentId::protocol)) {
            result.protocol = process_base_url_string(base_url->scheme, type);
        }
        if (type != InitType::pattern && !has(ComponentId::protocol) &&
            !has(ComponentId::hostname) && !has(ComponentId::port) && !has(ComponentId::username)) {
            result.username = process_base_url_string(base_url->username, type);
        }
        if (type != InitType::pattern && !has(ComponentId::protocol) &&
            !has(ComponentId::hostname) && !has(ComponentId::port) && !has(ComponentId::username) &&
            !has(ComponentId::password)) {
            result.password = process_base_url_string(base_url->password, type);
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname)) {
            result.hostname = process_base_url_string(base_url->host.value_or(""), type);
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname) && !has(ComponentId::port)) {
            result.port = base_url->port ? std::to_string(*base_url->port) : std::string();
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname) && !has(ComponentId::port) &&
            !has(ComponentId::pathname)) {
            result.pathname = process_base_url_string(detail::serialize_path(*base_url), type);
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname) && !has(ComponentId::port) &&
            !has(ComponentId::pathname) && !has(ComponentId::search)) {
            result.search = process_base_url_string(base_url->query.value_or(""), type);
        }
        if (!has(ComponentId::protocol) && !has(ComponentId::hostname) && !has(ComponentId::port) &&
            !has(ComponentId::pathname) && !has(ComponentId::search) && !has(ComponentId::hash)) {
            result.hash = process_base_url_string(base_url->fragment.value_or(""), type);
        }
    }
    if (init.protocol) {
        std::string_view stripped = *init.protocol;
        if (!stripped.empty() && stripped.back() == ':') stripped.remove_suffix(1);
        result.protocol =
            type == InitType::pattern ? std::string(stripped) : canonicalize_protocol(stripped);
    }
    if (init.username) {
        result.username =
            type == InitType::pattern ? *init.username : canonicalize_username(*init.username);
    }
    if (init.password) {
        result.password =
            type == InitType::pattern ? *init.password : canonicalize_password(*init.password);
    }
    if (init.hostname) {
        if (type == InitType::pattern) {
            result.hostname = *init.hostname;
        } else {
            const std::string protocol = result.protocol.value_or("");
            const bool special = protocol.empty() || detail::is_special_scheme(protocol);
            result.hostname = canonicalize_hostname(
                *init.hostname, special ? hostname_scheme_for(protocol) : std::string());
        }
    }
    if (init.port) {
        result.port = type == InitType::pattern
                          ? *init.port
                          : canonicalize_port(*init.port, result.protocol.value_or(""));
    }
    if (init.pathname) {
        result.pathname = *init.pathname;
        // A relative pathname resolves against the base URL's directory.
        if (base_url && !base_url->has_opaque_path() &&
            !is_absolute_pathname(*result.pathname, type)) {
            const std::string base_url_path =
                process_base_url_string(detail::serialize_path(*base_url), type);
            const auto slash_index = base_url_path.rfind('/');
            if (slash_index != std::string::npos) {
                result.pathname = base_url_path.substr(0, slash_index + 1) + *result.pathname;
            }
        }
        if (type != InitType::pattern) {
            const std::string protocol = result.protocol.value_or("");
            if (detail::is_special_scheme(protocol) || protocol.empty()) {
                result.pathname = canonicalize_pathname(*result.pathname);
            } else {
                result.pathname = canonicalize_opaque_pathname(*result.pathname);
            }
        }
    }
    if (init.search) {
        std::string_view stripped = *init.search;
        if (!stripped.empty() && stripped.front() == '?') stripped.remove_prefix(1);
        result.search =
            type == InitType::pattern ? std::string(stripped) : canonicalize_search(stripped);
    }
    if (init.hash) {
        std::string_view stripped = *init.hash;
        if (!stripped.empty() && stripped.front() == '#') stripped.remove_prefix(1);
        result.hash =
            type == InitType::pattern ? std::string(stripped) : canonicalize_hash(stripped);
    }
    return result;
}

struct MatchInput {
    std::array<std::string, 8> values;
};

UrlPatternComponentResult make_component_result(const Component& component,
                                                const std::string& input,
                                                std::vector<std::optional<std::string>> groups) {
    UrlPatternComponentResult result{.input = input, .groups = {}};
    const std::size_t count = std::min(groups.size(), component.group_names.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (component.unset_when_empty[i] && groups[i] && groups[i]->empty()) groups[i].reset();
        result.groups[component.group_names[i]] = std::move(groups[i]);
    }
    return result;
}

MatchInput match_input_from_url(const Url& url) {
    return MatchInput{{url.protocol, url.username, url.password, url.hostname, url.port,
                       url.pathname, url.search, url.hash}};
}

} // namespace

struct UrlPattern::Impl {
    std::vector<Component> components;

    [[nodiscard]] const Component& get(ComponentId id) const {
        return components[static_cast<std::size_t>(id)];
    }

    [[nodiscard]] std::optional<UrlPatternResult> match(const MatchInput& input) const {
        std::array<std::vector<std::optional<std::string>>, 8> groups;
        for (std::size_t i = 0; i < components.size(); ++i) {
            auto result = components[i].regex.exec(input.values[i]);
            if (!result) return std::nullopt;
            groups[i] = std::move(*result);
        }
        auto make = [&](ComponentId id) {
            const auto index = static_cast<std::size_t>(id);
            return make_component_result(components[index], input.values[index],
                                         std::move(groups[index]));
        };
        return UrlPatternResult{.protocol = make(ComponentId::protocol),
                                .username = make(ComponentId::username),
                                .password = make(ComponentId::password),
                                .hostname = make(ComponentId::hostname),
                                .port = make(ComponentId::port),
                                .pathname = make(ComponentId::pathname),
                                .search = make(ComponentId::search),
                                .hash = make(ComponentId::hash)};
    }

    [[nodiscard]] std::optional<UrlPatternResult> match_init(const UrlPatternInit& init) const {
        UrlPatternInit applied;
        try {
            applied = process_url_pattern_init(init, InitType::url, std::string());
        } catch (const PatternError&) {
            return std::nullopt;
        }
        MatchInput input;
        for (ComponentId id : all_components) {
            input.values[static_cast<std::size_t>(id)] = field(applied, id).value_or("");
        }
        return match(input);
    }

    [[nodiscard]] std::optional<UrlPatternResult>
    match_string(std::string_view text, std::optional<std::string_view> base_url) const {
        std::optional<UrlRecord> base;
        if (base_url) {
            base = detail::parse_url_record(*base_url, nullptr);
            if (!base) return std::nullopt;
        }
        const auto url = detail::parse_url_record(text, base ? &*base : nullptr);
        if (!url) return std::nullopt;
        return match(match_input_from_url(detail::to_url(*url)));
    }
};

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    try {
        return ConstructorStringParser(input).run();
    } catch (const PatternError& error) {
        return make_error(error.message);
    }
}

Result<UrlPattern> UrlPattern::create(std::string_view input,
                                      std::optional<std::string_view> base_url,
                                      UrlPatternOptions options) {
    auto init = parse_constructor_string(input);
    if (!init) return std::move(init).error();
    if (!base_url && !init->protocol) {
        return make_error("invalid pattern \"" + std::string(input) +
                          "\": a pattern without a protocol needs a base URL");
    }
    if (base_url) init->base_url = std::string(*base_url);
    return create(*init, options);
}

Result<UrlPattern> UrlPattern::create(const UrlPatternInit& init, UrlPatternOptions options) {
    try {
        UrlPatternInit processed = process_url_pattern_init(init, InitType::pattern, std::nullopt);
        for (ComponentId id : all_components) {
            auto& value = field(processed, id);
            if (!value) value = "*";
        }
        if (detail::is_special_scheme(*processed.protocol)) {
            const auto port = detail::default_port(*processed.protocol);
            if (port && *processed.port == std::to_string(*port)) processed.port = "";
        }
        auto impl = std::make_unique<Impl>();
        auto& components = impl->components;
        components.reserve(8);
        components.push_back(for_component(ComponentId::protocol, [&] {
            return compile_component(*processed.protocol, canonicalize_protocol, default_options);
        }));
        components.push_back(for_component(ComponentId::username, [&] {
            return compile_component(*processed.username, canonicalize_username, default_options);
        }));
        components.push_back(for_component(ComponentId::password, [&] {
            return compile_component(*processed.password, canonicalize_password, default_options);
        }));
        const bool special_protocol = protocol_component_matches_special_scheme(components[0]);
        components.push_back(for_component(ComponentId::hostname, [&] {
            if (hostname_pattern_is_ipv6_address(*processed.hostname)) {
                return compile_component(*processed.hostname, canonicalize_ipv6_hostname,
                                         hostname_options);
            }
            const std::string scheme = special_protocol ? "http" : "";
            return compile_component(
                *processed.hostname,
                [&scheme](std::string_view value) { return canonicalize_hostname(value, scheme); },
                hostname_options);
        }));
        components.push_back(for_component(ComponentId::port, [&] {
            return compile_component(
                *processed.port,
                [](std::string_view value) { return canonicalize_port(value, std::nullopt); },
                default_options);
        }));
        Options compile_options = default_options;
        compile_options.ignore_case = options.ignore_case;
        components.push_back(for_component(ComponentId::pathname, [&] {
            if (special_protocol) {
                Options path_options = pathname_options;
                path_options.ignore_case = options.ignore_case;
                return compile_component(*processed.pathname, canonicalize_pathname, path_options);
            }
            return compile_component(*processed.pathname, canonicalize_opaque_pathname,
                                     compile_options);
        }));
        components.push_back(for_component(ComponentId::search, [&] {
            return compile_component(*processed.search, canonicalize_search, compile_options);
        }));
        components.push_back(for_component(ComponentId::hash, [&] {
            return compile_component(*processed.hash, canonicalize_hash, compile_options);
        }));
        return UrlPattern(std::move(impl));
    } catch (const PatternError& error) {
        return make_error(error.message);
    }
}

UrlPattern::UrlPattern(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
UrlPattern::UrlPattern(UrlPattern&&) noexcept = default;
UrlPattern& UrlPattern::operator=(UrlPattern&&) noexcept = default;
UrlPattern::~UrlPattern() = default;

bool UrlPattern::test(std::string_view input, std::optional<std::string_view> base_url) const {
    return exec(input, base_url).has_value();
}

bool UrlPattern::test(const UrlPatternInit& input) const {
    return exec(input).has_value();
}

bool UrlPattern::test(const Url& url) const {
    return exec(url).has_value();
}

std::optional<UrlPatternResult> UrlPattern::exec(std::string_view input,
                                                 std::optional<std::string_view> base_url) const {
    return m_impl->match_string(input, base_url);
}

std::optional<UrlPatternResult> UrlPattern::exec(const UrlPatternInit& input) const {
    return m_impl->match_init(input);
}

std::optional<UrlPatternResult> UrlPattern::exec(const Url& url) const {
    return m_impl->match(match_input_from_url(url));
}

const std::string& UrlPattern::protocol() const {
    return m_impl->get(ComponentId::protocol).pattern_string;
}
const std::string& UrlPattern::username() const {
    return m_impl->get(ComponentId::username).pattern_string;
}
const std::string& UrlPattern::password() const {
    return m_impl->get(ComponentId::password).pattern_string;
}
const std::string& UrlPattern::hostname() const {
    return m_impl->get(ComponentId::hostname).pattern_string;
}
const std::string& UrlPattern::port() const {
    return m_impl->get(ComponentId::port).pattern_string;
}
const std::string& UrlPattern::pathname() const {
    return m_impl->get(ComponentId::pathname).pattern_string;
}
const std::string& UrlPattern::search() const {
    return m_impl->get(ComponentId::search).pattern_string;
}
const std::string& UrlPattern::hash() const {
    return m_impl->get(ComponentId::hash).pattern_string;
}

bool UrlPattern::has_regexp_groups() const {
    return std::any_of(m_impl->components.begin(), m_impl->components.end(),
                       [](const Component& component) { return component.has_regexp_groups; });
}

} // namespace platform::url
