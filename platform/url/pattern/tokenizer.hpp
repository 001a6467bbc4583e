#pragma once

// The URL Pattern standard's tokenizer: pattern text to tokens.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::url::detail {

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
    // A view into the tokenized input, which must outlive the token.
    std::u32string_view value;
};

enum class TokenizePolicy { strict, lenient };

// Whether `c` may start (`first`) or continue the name of a named group.
[[nodiscard]] bool is_valid_name_code_point(char32_t c, bool first);

// Strict tokenizing fails (PatternError) on the first invalid character; lenient tokenizing
// turns it into an invalid_char token. The tokens view `input`.
[[nodiscard]] std::vector<Token> tokenize(std::u32string_view input, TokenizePolicy policy);

} // namespace platform::url::detail
