/*
 * Splits a URL pattern constructor string into per-component pattern strings. The input is decoded
 * to code points and tokenized leniently, then `run` walks the tokens with a state machine. Each
 * `change_state` stores the text between `m_component_start` and the current token into the field
 * of the state being left, and fills empty defaults for components the input skipped. Tokens
 * inside a group are never taken as separators, and a ":" inside hostname brackets never starts a
 * port. Whether the protocol matches a special scheme decides if a scheme without "//" still has
 * an authority, and sets the default pathname.
 */
#include "platform/base/utf8.hpp"
#include "platform/url/code_points.hpp"
#include "platform/url/pattern/canonicalize.hpp"
#include "platform/url/pattern/component.hpp"
#include "platform/url/pattern/pattern_error.hpp"
#include "platform/url/pattern/tokenizer.hpp"
#include "platform/url/pattern/url_pattern.hpp"
#include "platform/url/url_record.hpp"

#include <algorithm>
#include <utility>

namespace platform::url {

namespace {

using detail::canonicalize_protocol;
using detail::compile_component;
using detail::Component;
using detail::ComponentId;
using detail::default_options;
using detail::for_component;
using detail::PatternError;
using detail::PatternParsing;
using detail::protocol_component_matches_special_scheme;
using detail::Token;
using detail::tokenize;
using detail::TokenizePolicy;
using detail::TokenType;

// Empty, or an ASCII letter and then letters, digits, "." and "-": text without pattern syntax
// that canonicalises as a protocol without fail.
bool is_plain_protocol_pattern(std::string_view text) {
    if (text.empty()) return true;
    // A leading non-letter, as in "1http", sends the protocol to the full compile path below.
    if (!detail::is_ascii_alpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return detail::is_ascii_alphanumeric(static_cast<unsigned char>(c)) || c == '.' || c == '-';
    });
}

class ConstructorStringParser {
public:
    // `m_tokens` is built from `m_input`, which works only because `m_input` is declared before
    // `m_tokens`.
    ConstructorStringParser(std::string_view input, PatternParsing how)
        : m_input(decode_utf8(input)), m_tokens(tokenize(m_input, TokenizePolicy::lenient)),
          m_how(how) {}

    UrlPatternInit run() {
        while (m_token_index < m_tokens.size()) {
            // `change_state` and `rewind` set the increment to 0, so the token at the new position
            // is examined again instead of being stepped over.
            m_token_increment = 1;
            if (m_tokens[m_token_index].type == TokenType::end) {
                // Reaching the end still in init means no protocol ":" was found. The parser
                // rewinds and picks the component from the first token. For "/foo?x", the first
                // token is "/", so the text is reparsed as a pathname, which then meets "?" and
                // moves to search.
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
                // Leaving the last state for done stores the text up to the end token.
                change_state(State::done, 0);
                break;
            }
            if (is_group_open()) {
                ++m_group_depth;
                m_token_index += m_token_increment;
                continue;
            }
            // Inside a group every token is skipped except a close. A close lowers the depth and
            // then still reaches the switch.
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
                // A top-level ":" means everything so far is a protocol. The parser reparses it in
                // the protocol state, so the next visit to this ":" stores it.
                if (is_protocol_suffix()) rewind_and_set_state(State::protocol);
                break;
            case State::protocol:
                if (is_protocol_suffix()) {
                    compute_protocol_matches_special_scheme_flag();
                    State next_state = State::pathname;
                    std::size_t skip = 1;
                    // A skip of 3 consumes ":" and both slashes. A special scheme goes to
                    // authority even without them, as in "https:a.com", with the skip of 1
                    // consuming only ":".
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
                // Bracket depth keeps the colons of "[::1]" from switching to port.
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
        // A hostname with no port makes the port an empty string rather than leaving it absent.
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

    // Null for states with no field, so leaving them stores nothing.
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
        // Defaults apply only between real components: leaving init or entering done fills none.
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

    // An index past the end yields the last token. `next_is_authority_slashes` can look two tokens
    // ahead of the end.
    const Token& get_safe_token(std::size_t index) const {
        if (index < m_tokens.size()) return m_tokens[index];
        return m_tokens.back();
    }

    // Only literal-kind tokens count as separators. A one-character token of another type, such as
    // a name or regexp, never changes state.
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
    // A "?" of another token type still starts search unless it follows a name, regexp, close or
    // asterisk, where it modifies that token. So "/:id?" stays in the pathname.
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

    // Text runs from the start token's code-point index to the current token's, re-encoded as
    // UTF-8. The start is read safely because a skip can move it past the last token. An empty or
    // inverted range yields "".
    std::string make_component_string() const {
        const Token& token = m_tokens[m_token_index];
        const std::size_t start = get_safe_token(m_component_start).index;
        const std::size_t end = token.index;
        if (end <= start) return std::string();
        return encode_utf8(std::u32string_view(m_input).substr(start, end - start));
    }

    void compute_protocol_matches_special_scheme_flag() {
        const std::string protocol_string = make_component_string();
        // Plain protocol text is checked without compiling a pattern. Any other text is compiled
        // with protocol canonicalisation and asked whether it matches a special scheme. The flag
        // is only ever raised here, never cleared.
        if (m_how == PatternParsing::fastest && is_plain_protocol_pattern(protocol_string)) {
            // Such text compiles to its canonical self as the only fixed text, which matches a
            // special scheme exactly when it is one.
            m_protocol_matches_special_scheme =
                detail::is_special_scheme(canonicalize_protocol(protocol_string));
            return;
        }
        // A PatternError raised while compiling names the protocol component and propagates out of
        // `run`.
        const Component protocol = for_component(ComponentId::protocol, [&] {
            return compile_component(
                protocol_string,
                [](std::string_view value) { return canonicalize_protocol(value); },
                default_options);
        });
        if (protocol_component_matches_special_scheme(protocol)) {
            m_protocol_matches_special_scheme = true;
        }
    }

    std::u32string m_input;
    std::vector<Token> m_tokens;
    PatternParsing m_how;
    UrlPatternInit m_result;
    // Token index where the current component's text begins; `rewind` returns here.
    std::size_t m_component_start = 0;
    std::size_t m_token_index = 0;
    // 1 normally; 0 after a state change or rewind, so the loop does not advance again.
    std::size_t m_token_increment = 1;
    // Count of open groups not yet closed; separators are ignored while it is above zero.
    std::size_t m_group_depth = 0;
    std::size_t m_hostname_ipv6_bracket_depth = 0;
    // Set once the protocol is known to match a special scheme; it steers the authority decision
    // and the pathname default.
    bool m_protocol_matches_special_scheme = false;
    State m_state = State::init;
};

} // namespace

Result<UrlPatternInit> parse_constructor_string(std::string_view input) {
    // The public entry always uses the fastest protocol check.
    return detail::parse_constructor_string(input, PatternParsing::fastest);
}

namespace detail {

Result<UrlPatternInit> parse_constructor_string(std::string_view input, PatternParsing how) {
    // Any PatternError raised during parsing, including from compiling the protocol, is returned
    // as an error Result instead of escaping.
    try {
        return ConstructorStringParser(input, how).run();
    } catch (const PatternError& error) {
        return make_error(error.message);
    }
}

} // namespace detail

} // namespace platform::url
