/*
 * Turns one component's pattern text into a list of parts, and supplies the escaping and
 * regular-expression helpers those parts are later written back with. parse_pattern_string first
 * tries shortcuts for a lone "*", for "<prefix>*" and for plain ASCII text. Otherwise it decodes
 * the UTF-8 to code points, tokenizes strictly and hands the tokens to PatternParser, which walks
 * them once with a cursor. The parser buffers consecutive literal text in a pending string and
 * flushes it as one fixed-text part whenever a group, a modified braced part or the end is
 * reached. Every fixed value, prefix and suffix passes through the caller's encoding callback.
 */
#include "platform/url/pattern/pattern_parser.hpp"

#include "platform/base/utf8.hpp"
#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/pattern/tokenizer.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::url::detail {

namespace {

using ByteSet = std::array<bool, 256>;

// Builds a 256-entry lookup indexed by byte value, true for each byte of `members`; being
// constexpr, both tables below are filled at compile time.
constexpr ByteSet byte_set(std::string_view members) {
    ByteSet set{};
    for (char c : members)
        set[static_cast<unsigned char>(c)] = true;
    return set;
}

// The regexp set also escapes '/', so a '/' delimiter appears as "\/" in generated expressions;
// the pattern set is the same set of bytes that is_plain_pattern_text rejects.
constexpr ByteSet regexp_specials = byte_set(".+*?^${}()[]|/\\");
constexpr ByteSet pattern_specials = byte_set("+*?:{}()\\");

// Appends `input` with a backslash before each byte in `special`, copying the runs between them
// whole.
void append_escaped(std::string& out, std::string_view input, const ByteSet& special) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        if (!special[static_cast<unsigned char>(input[i])]) continue;
        out.append(input.substr(start, i - start));
        out += '\\';
        // start points at the special byte, not past it, so that byte is copied with the next run
        // right after its backslash: "a.b" appends "a", then "\", then ".b", giving "a\.b".
        start = i;
    }
    out.append(input.substr(start));
}

} // namespace

void append_escaped_regexp_string(std::string& out, std::string_view input) {
    append_escaped(out, input, regexp_specials);
}

void append_escaped_pattern_string(std::string& out, std::string_view input) {
    append_escaped(out, input, pattern_specials);
}

std::string escape_regexp_string(std::string_view input) {
    std::string result;
    append_escaped_regexp_string(result, input);
    return result;
}

std::string escape_pattern_string(std::string_view input) {
    std::string result;
    append_escaped_pattern_string(result, input);
    return result;
}

// Gives the pattern syntax for a modifier; none yields the empty string.
std::string_view convert_modifier_to_string(PartModifier modifier) {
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

// A lazy class of one or more bytes other than the delimiter: pathname options ("/") give
// "[^\/]+?" and hostname options (".") give "[^\.]+?". add_part compares regexp tokens against
// this exact text to recognise segment wildcards.
std::string generate_segment_wildcard_regexp(const Options& options) {
    std::string result = "[^";
    append_escaped_regexp_string(result, options.delimiter);
    result += "]+?";
    return result;
}

namespace {

class PatternParser {
public:
    // The callback and options are held by reference, so both must outlive the parser. The
    // reservation allows two parts for each token that is not plain text, the end token included.
    PatternParser(std::vector<Token> tokens, const EncodingCallback& encoding_callback,
                  const Options& options)
        : m_tokens(std::move(tokens)), m_encoding_callback(encoding_callback), m_options(options),
          m_segment_wildcard_regexp(generate_segment_wildcard_regexp(options)) {
        // A part comes from a token that is not plain text, or is the text pending before one.
        const auto plain = std::count_if(m_tokens.begin(), m_tokens.end(), [](const Token& token) {
            return token.type == TokenType::character || token.type == TokenType::escaped_char;
        });
        m_parts.reserve(2 * (m_tokens.size() - static_cast<std::size_t>(plain)));
    }

    // One pass that tries, in order, a group (an optional character, then a name and/or a regexp
    // or wildcard), literal text, a braced part, and finally the end token. It moves m_parts out,
    // so it is meant to be called once.
    std::vector<Part> run() {
        while (m_index < m_tokens.size()) {
            // The character is taken before it is known whether a group follows; if none does, it
            // falls through below as literal text.
            const Token* char_token = try_consume_token(TokenType::character);
            const Token* name_token = try_consume_token(TokenType::name);
            const Token* regexp_or_wildcard_token =
                try_consume_regexp_or_wildcard_token(name_token);
            if (name_token != nullptr || regexp_or_wildcard_token != nullptr) {
                std::string prefix;
                if (char_token != nullptr) prefix = encode_utf8(char_token->value);
                // Only a character equal to the options' prefix becomes the group's prefix: with
                // pathname options "/:id" gives a group "id" with prefix "/", while "-:id" makes
                // '-' fixed text and leaves the group's prefix empty.
                if (!prefix.empty() && prefix != m_options.prefix) {
                    m_pending_fixed_value += prefix;
                    prefix.clear();
                }
                // Flushing before the group keeps fixed and group parts in source order.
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
            // A braced part consists of literal prefix text, an optional group, literal suffix
            // text, the required '}', and then an optional modifier, as in "{/:id}?".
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
            // Anything else here (a stray '}', a lone modifier) is reported by the end-token
            // check, so "a}" fails with "expected the end of the pattern". Consuming the end token
            // makes m_index equal the token count, which ends the loop.
            maybe_add_part_from_pending_fixed_value();
            consume_required_token(TokenType::end, "the end of the pattern");
        }
        return std::move(m_parts);
    }

private:
    // Reads m_tokens[m_index] without a bounds check. This relies on the tokens ending with an end
    // token that only the final check in run consumes, so the cursor stays on a real token while
    // run loops.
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

    // A '*' is the full wildcard only when no name precedes it. After a name it is left for
    // try_consume_modifier_token, so ":id*" is a named segment wildcard with the zero_or_more
    // modifier.
    const Token* try_consume_regexp_or_wildcard_token(const Token* name_token) {
        const Token* token = try_consume_token(TokenType::regexp);
        if (name_token == nullptr && token == nullptr) {
            token = try_consume_token(TokenType::asterisk);
        }
        return token;
    }

    // On failure the message gives the offending token's position and either its text or the note
    // that the pattern ended there.
    void consume_required_token(TokenType type, const char* what) {
        if (try_consume_token(type) == nullptr) {
            const Token& found = m_tokens[m_index];
            fail("expected " + std::string(what) + " at position " + std::to_string(found.index) +
                 (found.type == TokenType::end ? " (end of pattern)"
                                               : " (found \"" + encode_utf8(found.value) + "\")"));
        }
    }

    // Gathers a run of character and escaped_char tokens as UTF-8 for the literal prefix and
    // suffix inside braces; it returns empty when no such token comes next.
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

    // Flushes the buffered literal text as one fixed-text part, encoded as a whole; an empty
    // buffer adds nothing.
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
        // A braced part with no group and no modifier is plain text and merges with neighbouring
        // literals: "a{b}c" yields one fixed part "abc".
        if (name_token == nullptr && regexp_or_wildcard_token == nullptr &&
            modifier == PartModifier::none) {
            m_pending_fixed_value += prefix;
            return;
        }
        maybe_add_part_from_pending_fixed_value();
        // With a modifier but no group, the braced text becomes its own modified fixed part:
        // "{abc}?" gives fixed text "abc" marked optional, and "{}?" adds nothing. The flush above
        // keeps earlier literals out of that part.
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
        // A regexp whose text equals a wildcard's is stored as that wildcard with an empty value,
        // so with pathname options "([^\/]+?)" matches what ":x" gives, and "(.*)" matches what
        // "*" gives.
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
            // Unnamed groups are numbered from 0 in order of appearance, and only unnamed ones are
            // counted: "(a)/:x/(b)" names them "0", "x" and "1".
            name = std::to_string(m_next_numeric_name);
            ++m_next_numeric_name;
        }
        // Checks against every part added so far, so a repeated name such as ":id/:id" fails.
        const bool duplicate = std::any_of(m_parts.begin(), m_parts.end(),
                                           [&](const Part& part) { return part.name == name; });
        if (duplicate) fail("duplicate group name \"" + name + "\"");
        // The prefix is encoded before the suffix, and the shortcut in parse_pattern_string keeps
        // this order.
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
    // Borrowed from the caller of parse_pattern_string for the parser's lifetime.
    const EncodingCallback& m_encoding_callback;
    const Options& m_options;
    // Computed once from the options and compared against every group's regexp in add_part.
    std::string m_segment_wildcard_regexp;
    std::vector<Part> m_parts;
    // Literal text buffered across tokens until a group, a modified braced part or the end flushes
    // it.
    std::string m_pending_fixed_value;
    // Cursor into m_tokens; each successful consume advances it by one.
    std::size_t m_index = 0;
    // Number handed to the next unnamed group.
    std::size_t m_next_numeric_name = 0;
};

} // namespace

namespace {

// ASCII without a character that the tokenizer gives a meaning: it tokenizes to one character
// token per byte, which the parser gathers into a single fixed text part.
bool is_plain_pattern_text(std::string_view input) {
    return std::all_of(input.begin(), input.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x80 &&
               std::string_view("*+?:{}()\\").find(c) == std::string_view::npos;
    });
}

} // namespace

std::vector<Part> parse_pattern_string(std::string_view input, const Options& options,
                                       const EncodingCallback& encoding_callback,
                                       PatternParsing how) {
    if (how == PatternParsing::fastest) {
        std::vector<Part> parts;
        // "*", or "*" after the options' prefix ("/*" in a pathname): one full wildcard, the
        // first unnamed group. Its prefix and empty suffix still go through the callback, prefix
        // first, as the parser sends them.
        const bool after_prefix = options.prefix.size() == 1 && input.size() == 2 &&
                                  input[0] == options.prefix[0] && input[1] == '*' &&
                                  is_plain_pattern_text(options.prefix);
        if (input == "*" || after_prefix) {
            // When after_prefix holds, the first byte of the input equals options.prefix, so the
            // callback sees the same prefix the parser would pass.
            std::string prefix = encoding_callback(after_prefix ? input.substr(0, 1) : "");
            std::string suffix = encoding_callback("");
            parts.push_back(Part{.type = PartType::full_wildcard,
                                 .value = {},
                                 .modifier = PartModifier::none,
                                 .name = "0",
                                 .prefix = std::move(prefix),
                                 .suffix = std::move(suffix)});
            return parts;
        }
        // Empty input ends here with no parts, the same as the parser gives for a token list
        // holding only the end token.
        if (is_plain_pattern_text(input)) {
            if (!input.empty()) {
                parts.push_back(Part{.type = PartType::fixed_text,
                                     .value = encoding_callback(input),
                                     .modifier = PartModifier::none});
            }
            return parts;
        }
    }
    // The tokens are views into code_points, which stays alive until run returns within this
    // statement.
    const std::u32string code_points = decode_utf8(input);
    return PatternParser(tokenize(code_points, TokenizePolicy::strict), encoding_callback, options)
        .run();
}

} // namespace platform::url::detail
