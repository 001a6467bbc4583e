/*
 * Splits pattern text, held as code points, into tokens for the pattern parser in one
 * left-to-right scan. Tokenizer keeps two cursors: m_index marks where the current token starts,
 * and m_next_index sits just past the last code point read. add_token records a token at m_index
 * and then moves m_index to where that token ends. Special characters map to one-code-point
 * tokens, while ':' and '(' start scans for a name or a regular expression. Every malformed spot
 * goes through process_tokenizing_error, which fails under the strict policy and otherwise emits
 * an invalid_char token and moves on; a returned list ends with an end token.
 */
#include "platform/url/pattern/tokenizer.hpp"

#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/regex/js_translator.hpp"

#include <utility>

namespace platform::url::detail {

// The first code point of a name must be an identifier start, and later ones identifier parts.
bool is_valid_name_code_point(char32_t c, bool first) {
    return first ? is_identifier_start(c) : is_identifier_part(c);
}

namespace {

class Tokenizer {
public:
    Tokenizer(std::u32string_view input, TokenizePolicy policy) : m_input(input), m_policy(policy) {
        // Each token but the last consumes at least one code point.
        m_tokens.reserve(input.size() + 1);
    }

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
                // A backslash in the last position has nothing to escape; in lenient mode the
                // invalid token covers just the backslash.
                if (m_index == m_input.size() - 1) {
                    process_tokenizing_error(m_next_index, m_index);
                    continue;
                }
                const std::size_t escaped_index = m_next_index;
                get_next_code_point();
                // The value is only the escaped code point, while the token's index is the
                // backslash's position: "\+" gives an escaped_char whose value is "+".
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
        // The end token has an empty value and an index equal to the input length.
        add_token_with_default_length(TokenType::end, m_index, m_index);
        return std::move(m_tokens);
    }

private:
    // Scans identifier code points after ':'. The name token's value leaves out the ':', but its
    // index is the ':'. An empty name is an error, and its lenient token covers only the ':'.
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

    // Scans from after '(' to the matching ')' while tracking nesting depth. It rejects non-ASCII
    // code points (escaped or not), a leading '?', a trailing backslash, a nested '(' not followed
    // by '?', an unclosed group and an empty one. For each of these errors the lenient token spans
    // only the opening '('.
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
            // An escape takes the next code point as it is, so an escaped '(' or ')' does not
            // change the depth.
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
                // The '?' is only peeked at: resetting m_next_index makes the next iteration read
                // it again as ordinary regexp text.
                m_next_index = temporary_position;
            }
            regexp_position = m_next_index;
        }
        if (error) return;
        if (depth != 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        // Leaves out the closing ')': for "(ab)" the start is 1 and the scan ends at 4, so the
        // length is 4 - 1 - 1 = 2, which gives "ab".
        const std::size_t regexp_length = regexp_position - regexp_start - 1;
        if (regexp_length == 0) {
            process_tokenizing_error(regexp_start, m_index);
            return;
        }
        add_token(TokenType::regexp, regexp_position, regexp_start, regexp_length);
    }

    // No bounds check here; each caller first makes sure a code point remains.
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
        // The token's index is where its source text begins (m_index), even when its value starts
        // later, as for escapes, names and regexps.
        m_tokens.push_back(Token{
            .type = type, .index = m_index, .value = m_input.substr(value_position, value_length)});
        m_index = next_position;
    }
    void add_token_with_default_length(TokenType type, std::size_t next_position,
                                       std::size_t value_position) {
        add_token(type, next_position, value_position, next_position - value_position);
    }
    void add_token_with_default_position_and_length(TokenType type) {
        add_token_with_default_length(type, m_next_index, m_index);
    }
    // Lenient mode turns the span from value_position to next_position into an invalid_char token
    // and resumes at next_position.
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

} // namespace

std::vector<Token> tokenize(std::u32string_view input, TokenizePolicy policy) {
    return Tokenizer(input, policy).run();
}

} // namespace platform::url::detail
