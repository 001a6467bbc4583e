/*
 * Compiles a label glob into a token list and matches labels against it: "*" is any run, "?" one
 * character, "[...]" a class with optional "!" negation and "a-z" ranges, anything else a literal.
 * Pattern and label are decoded to code points with invalid bytes escaped the same way, so all
 * comparison is per code point. compile fails on an unclosed class or a backwards range. A pattern
 * with no compiled tokens, whether default-constructed or moved from, matches nothing. Copies get
 * their own token list.
 */
#include "platform/acl/label_pattern.hpp"

#include "platform/base/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace platform::acl {

namespace {

// Bytes that are not valid UTF-8 decode to lone surrogates, one per byte: such a byte matches
// only the same byte (or a wildcard), never a real letter.
constexpr InvalidUtf8 kInvalidBytes = InvalidUtf8::escape;

// Inclusive bounds; a single member is stored with first equal to last.
struct CharRange {
    char32_t first;
    char32_t last;
};

// literal is read only by the literal kind; negated and ranges only by char_class.
struct Token {
    enum class Kind : std::uint8_t { literal, any_one, any_run, char_class };

    Kind kind = Kind::literal;
    char32_t literal = 0;
    bool negated = false;
    std::vector<CharRange> ranges{};

    [[nodiscard]] bool matches_one(char32_t c) const {
        switch (kind) {
        case Kind::literal:
            return c == literal;
        case Kind::any_one:
            return true;
        case Kind::char_class: {
            bool inside = false;
            for (const CharRange& range : ranges) {
                if (c >= range.first && c <= range.last) {
                    inside = true;
                    break;
                }
            }
            // The "!" flips the answer: "[!a-c]" against 'b' finds it inside, so it does not
            // match.
            return inside != negated;
        }
        // A run has no single-character answer; matches handles any_run before it would call this.
        case Kind::any_run:
            break;
        }
        return false;
    }
};

[[nodiscard]] Token make_token(Token::Kind kind, char32_t literal = 0) {
    return Token{.kind = kind, .literal = literal, .negated = false, .ranges = {}};
}

[[nodiscard]] Error pattern_error(std::string_view text, const std::string& why) {
    return Error{"invalid label pattern \"" + std::string(text) + "\": " + why};
}

// Parses the class whose "[" is at `open`; on success `next` is the index after its "]".
[[nodiscard]] Result<Token> parse_class(std::string_view text, const std::u32string& chars,
                                        std::size_t open, std::size_t& next) {
    Token token = make_token(Token::Kind::char_class);
    std::size_t i = open + 1;
    if (i < chars.size() && chars[i] == U'!') {
        token.negated = true;
        ++i;
    }
    const std::size_t members_start = i;
    // A "]" right after "[" or "[!" is a member, not the end, so "[]a]" holds "]" and "a".
    while (i < chars.size() && (chars[i] != U']' || i == members_start)) {
        const char32_t first = chars[i];
        // A range needs a member on each side of "-" that is not "]"; in "[a-]" both "a" and "-"
        // are plain members.
        if (i + 2 < chars.size() && chars[i + 1] == U'-' && chars[i + 2] != U']') {
            const char32_t last = chars[i + 2];
            if (last < first) {
                std::string range;
                append_utf8(first, range, kInvalidBytes);
                range.push_back('-');
                append_utf8(last, range, kInvalidBytes);
                return pattern_error(text, "the range \"" + range + "\" runs backwards");
            }
            token.ranges.push_back({first, last});
            i += 3;
        } else {
            token.ranges.push_back({first, first});
            ++i;
        }
    }
    // The position in the message is one-based and counted in code points: a "[" at index 0
    // reports character 1.
    if (i >= chars.size()) {
        return pattern_error(text, "the \"[\" at character " + std::to_string(open + 1) +
                                       " is never closed");
    }
    // next is written only on success; compile passes i as both open and next, which is how its
    // loop moves past the class.
    next = i + 1;
    return token;
}

} // namespace

struct LabelPattern::Compiled {
    std::vector<Token> tokens;
};

Result<LabelPattern> LabelPattern::compile(std::string_view text) {
    const std::u32string chars = decode_utf8(text, kInvalidBytes);
    auto compiled = std::make_unique<Compiled>();
    // Each character makes at most one token.
    compiled->tokens.reserve(chars.size());
    std::size_t i = 0;
    while (i < chars.size()) {
        switch (chars[i]) {
        case U'*':
            // A run of stars means the same as one and would only slow matching.
            if (compiled->tokens.empty() || compiled->tokens.back().kind != Token::Kind::any_run) {
                compiled->tokens.push_back(make_token(Token::Kind::any_run));
            }
            ++i;
            break;
        case U'?':
            compiled->tokens.push_back(make_token(Token::Kind::any_one));
            ++i;
            break;
        case U'[': {
            auto token = parse_class(text, chars, i, i);
            if (!token) return std::move(token).error();
            compiled->tokens.push_back(std::move(token).value());
            break;
        }
        default:
            compiled->tokens.push_back(make_token(Token::Kind::literal, chars[i]));
            ++i;
            break;
        }
    }
    LabelPattern pattern;
    pattern.m_text = std::string(text);
    pattern.m_compiled = std::move(compiled);
    return pattern;
}

bool LabelPattern::matches(std::string_view label) const {
    // This holds even for the empty label.
    if (!m_compiled) return false;
    const std::vector<Token>& tokens = m_compiled->tokens;
    const std::u32string chars = decode_utf8(label, kInvalidBytes);

    // Greedy matching that remembers only the latest star: when a later literal part fails,
    // that star takes one more character and the rest is retried. Earlier stars never need to
    // move again, so the work stays within label length times pattern length.
    std::size_t t = 0;
    // star is the index of the latest any_run token; star_label_pos is where the label stood when
    // that star last took or gave a character.
    std::size_t c = 0;
    std::optional<std::size_t> star;
    std::size_t star_label_pos = 0;
    while (c < chars.size()) {
        if (t < tokens.size() && tokens[t].kind == Token::Kind::any_run) {
            star = t;
            star_label_pos = c;
            ++t;
        } else if (t < tokens.size() && tokens[t].matches_one(chars[c])) {
            ++t;
            ++c;
        } else if (star) {
            // "*ab" against "aab": 'a' matches, then 'b' fails on the second 'a', so the star
            // takes one "a" and the retry from index 1 matches "ab".
            t = *star + 1;
            c = ++star_label_pos;
        } else {
            // With no star behind it a mismatch, or tokens running out before the label does, ends
            // the match.
            return false;
        }
    }
    // Once the label is used up only trailing stars may remain: "ab*" matches "ab", "ab?" does
    // not.
    while (t < tokens.size() && tokens[t].kind == Token::Kind::any_run)
        ++t;
    return t == tokens.size();
}

LabelPattern::LabelPattern() = default;
LabelPattern::~LabelPattern() = default;
LabelPattern::LabelPattern(LabelPattern&&) noexcept = default;
LabelPattern& LabelPattern::operator=(LabelPattern&&) noexcept = default;

// The token list is copied into a fresh Compiled, so no two patterns share one; a null source
// stays null.
LabelPattern::LabelPattern(const LabelPattern& other)
    : m_text(other.m_text),
      m_compiled(other.m_compiled ? std::make_unique<Compiled>(*other.m_compiled) : nullptr) {}

LabelPattern& LabelPattern::operator=(const LabelPattern& other) {
    // A full copy is built first and then moved in.
    if (this != &other) *this = LabelPattern(other);
    return *this;
}

} // namespace platform::acl
