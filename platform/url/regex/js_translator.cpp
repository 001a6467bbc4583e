/*
 * Translates JavaScript regular expression source, read with the syntax of the "v" flag, into
 * PCRE2 pattern text, and rejects malformed source with a message that gives the code-point
 * offset. The source is decoded to code points. Translator first scans the source to number
 * capture groups and collect their names, then parses it by recursive descent, appending PCRE2
 * text to one output string as it goes. Character classes are built as ClassSet values using range
 * arithmetic and are turned into PCRE2 syntax only once complete. Errors are thrown as SyntaxError
 * and become a Result error in translate_js_regex.
 */
#include "platform/url/regex/js_translator.hpp"

#include "platform/base/utf8.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace platform::url::detail {

namespace {

using Range = std::pair<char32_t, char32_t>;
// The largest Unicode code point; complements and "any character" ranges end here.
constexpr char32_t max_code_point = 0x10FFFF;
// Returned by peek past the end of the source; it is above every code point, so no character test
// accepts it.
constexpr char32_t no_char = 0xFFFFFFFF;

// Thrown from anywhere in the Translator and caught only in translate_js_regex, so a parse error
// unwinds the whole recursion at once.
struct SyntaxError {
    std::string message;
};

// The characters that an identity escape may quote outside a class, together with '/'.
bool is_syntax_character(char32_t c) {
    return c < 0x80 &&
           std::string_view("^$\\.*+?()[]{}|").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_decimal_digit(char32_t c) {
    return c >= '0' && c <= '9';
}
bool is_hex_digit(char32_t c) {
    return is_decimal_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// Callers check is_hex_digit first; anything that is neither a digit nor a-f is treated as A-F.
unsigned hex_digit_value(char32_t c) {
    if (is_decimal_digit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}
bool is_ascii_letter(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// ---------------------------------------------------------------------------------------
// Character sets

std::vector<Range> normalize(std::vector<Range> ranges) {
    // Sorts the ranges, then merges those that overlap or touch: {{5,9},{1,3},{4,4}} becomes
    // {{1,9}}. The other set operations rely on this sorted, disjoint form.
    std::sort(ranges.begin(), ranges.end());
    std::vector<Range> out;
    for (const auto& range : ranges) {
        // The "+ 1" also merges ranges that touch without overlapping, such as 'a'-'c' and
        // 'd'-'f'.
        if (!out.empty() && range.first <= out.back().second + 1) {
            out.back().second = std::max(out.back().second, range.second);
        } else {
            out.push_back(range);
        }
    }
    return out;
}

// Returns the gaps between the normalised ranges across 0..max_code_point. For example,
// {{'0','9'}} gives {{0,0x2F},{0x3A,0x10FFFF}}.
std::vector<Range> complement(const std::vector<Range>& ranges) {
    std::vector<Range> out;
    char32_t next = 0;
    for (const auto& range : normalize(ranges)) {
        if (range.first > next) out.emplace_back(next, range.first - 1);
        next = range.second + 1;
    }
    // When the last range ends at max_code_point, next becomes 0x110000 and no tail range is
    // added.
    if (next <= max_code_point) out.emplace_back(next, max_code_point);
    return out;
}

// Intersects every pair of ranges, which is quadratic, then normalises the pieces that remain.
std::vector<Range> intersect(const std::vector<Range>& a, const std::vector<Range>& b) {
    std::vector<Range> out;
    for (const auto& x : normalize(a)) {
        for (const auto& y : normalize(b)) {
            const char32_t lo = std::max(x.first, y.first);
            const char32_t hi = std::min(x.second, y.second);
            if (lo <= hi) out.emplace_back(lo, hi);
        }
    }
    return normalize(out);
}

// Set difference a minus b, computed as a intersected with the complement of b.
std::vector<Range> subtract(const std::vector<Range>& a, const std::vector<Range>& b) {
    return intersect(a, complement(b));
}

const std::vector<Range>& digit_ranges() {
    static const std::vector<Range> ranges{{'0', '9'}};
    return ranges;
}
const std::vector<Range>& word_ranges() {
    // The ASCII-only word characters of "\w".
    static const std::vector<Range> ranges{{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
    return ranges;
}
const std::vector<Range>& space_ranges() {
    // The code points JavaScript's "\s" matches: its white space and line terminators.
    static const std::vector<Range> ranges{
        {0x09, 0x0D},     {0x20, 0x20},     {0xA0, 0xA0},     {0x1680, 0x1680}, {0x2000, 0x200A},
        {0x2028, 0x2029}, {0x202F, 0x202F}, {0x205F, 0x205F}, {0x3000, 0x3000}, {0xFEFF, 0xFEFF}};
    return ranges;
}
const std::vector<Range>& line_terminator_ranges() {
    // The characters that stop "." without the s flag and that "^" and "$" recognise in multiline
    // mode.
    static const std::vector<Range> ranges{{0x0A, 0x0A}, {0x0D, 0x0D}, {0x2028, 0x2029}};
    return ranges;
}

// A character class under construction. Sets that PCRE2 can express but that cannot be
// listed as ranges here (Unicode properties) stay symbolic: `items` go inside one
// bracket expression, `fragments` are whole single-character expressions.
struct ClassSet {
    // Exact code-point ranges; set operations can compute on these directly.
    std::vector<Range> ranges;
    // PCRE2 text such as "\p{L}" that is valid inside one bracket expression next to the ranges.
    std::vector<std::string> items;
    // Complete single-character PCRE2 expressions, such as lookahead forms from set operations,
    // which emit_single joins to the bracket by alternation.
    std::vector<std::string> fragments;
    // Multi-character (or empty) strings from "\q{...}".
    std::vector<std::u32string> strings;

    // Only an exact set can go through range arithmetic; any symbolic part forces lookaround forms
    // in the set operations.
    [[nodiscard]] bool exact() const { return items.empty() && fragments.empty(); }
};

// Writes one code point in a form that is literal both inside and outside a bracket: alphanumerics
// as is, controls and DEL as "\xHH", other ASCII with a backslash, and non-ASCII as raw UTF-8.
void emit_char(char32_t c, std::string& out) {
    if ((c >= '0' && c <= '9') || is_ascii_letter(c)) {
        out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
        static constexpr char digits[] = "0123456789abcdef";
        out += "\\x";
        out += digits[c >> 4];
        out += digits[c & 0xF];
    } else if (c < 0x80) {
        out += '\\';
        out += static_cast<char>(c);
    } else {
        append_utf8(c, out);
    }
}

// UTF-16 surrogate code points; a UTF-8 subject never contains one, so the emitters turn them into
// expressions that never match.
bool is_surrogate(char32_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A class that leaves out only a few characters, none of which has case variants, is written as
// the negated class of those characters: it means the same with and without case folding, and
// PCRE2 then has no large ranges to fold (folding a class of most of Unicode costs milliseconds
// per class, so a pattern of many "." grew slow and then too large to compile).
std::optional<std::string> emit_as_negated(const std::vector<Range>& ranges) {
    // Example: "." without the s flag arrives as the complement of the line terminators, so
    // left_out is {0x0A}, {0x0D} and {0x2028-0x2029}. Those have no case variants, so the result
    // is "[^\x0a\x0d" plus U+2028, '-', U+2029 as UTF-8, then "]".
    const auto left_out = subtract(complement(ranges), {{0xD800, 0xDFFF}});
    // Beyond 16 left-out ranges, the negated form offers no gain, so the ordinary bracket is used.
    if (left_out.size() > 16) return std::nullopt;
    // Nothing left out means every code point, which is "." with the s flag set locally.
    if (left_out.empty()) return "(?s:.)";
    // If a left-out character had a case variant that stays in the set, case folding would make
    // the negated class also exclude that variant, so its meaning would change.
    if (!closed_under_case_folding(left_out)) return std::nullopt;
    std::string out = "[^";
    for (const auto& [lo, hi] : left_out) {
        emit_char(lo, out);
        if (hi > lo) {
            out += '-';
            emit_char(hi, out);
        }
    }
    out += ']';
    return out;
}

// Renders a set that holds single characters only, as one bracket, one fragment, or an alternation
// of both. An empty set becomes "(?!)", which never matches.
std::string emit_single(const ClassSet& set) {
    std::vector<std::string> parts;
    // Text is UTF-8, so a lone surrogate can never match and is left out.
    const auto ranges = subtract(set.ranges, {{0xD800, 0xDFFF}});
    // The negated form is tried only for a purely range-based set, because items and fragments
    // cannot be checked for case closure.
    if (set.items.empty() && set.fragments.empty() && !ranges.empty()) {
        if (auto negated = emit_as_negated(ranges)) return *negated;
    }
    if (!ranges.empty() || !set.items.empty()) {
        std::string bracket = "[";
        for (const auto& [lo, hi] : ranges) {
            emit_char(lo, bracket);
            if (hi > lo) {
                bracket += '-';
                emit_char(hi, bracket);
            }
        }
        for (const auto& item : set.items)
            bracket += item;
        bracket += ']';
        parts.push_back(std::move(bracket));
    }
    parts.insert(parts.end(), set.fragments.begin(), set.fragments.end());
    if (parts.empty()) return "(?!)";
    if (parts.size() == 1) return parts.front();
    std::string out = "(?:";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) out += '|';
        out += parts[i];
    }
    out += ')';
    return out;
}

// Renders a set that may contain strings from "\q{...}" as one alternation. For example,
// "\q{abc|d|}" becomes "(?:abc|[d]|)": strings first, then the single characters, then an empty
// alternative.
std::string emit_class(const ClassSet& set) {
    if (set.strings.empty()) return emit_single(set);
    // Copied so the sort does not change the set; the stable sort keeps the source order among
    // strings of equal length.
    auto strings = set.strings;
    // Longest strings first, so alternation prefers them as JavaScript does.
    std::stable_sort(strings.begin(), strings.end(),
                     [](const auto& a, const auto& b) { return a.size() > b.size(); });
    std::string out = "(?:";
    bool first = true;
    bool has_empty = false;
    for (const auto& string : strings) {
        // The empty string is held back and emitted as an empty last alternative, so every
        // non-empty choice is tried before matching nothing.
        if (string.empty()) {
            has_empty = true;
            continue;
        }
        if (!first) out += '|';
        first = false;
        for (char32_t c : string) {
            if (is_surrogate(c)) {
                // A string that contains a surrogate can never match, so only its own alternative
                // is disabled.
                out += "(?!)";
            } else {
                emit_char(c, out);
            }
        }
    }
    const std::string single = emit_single(set);
    // A set with no single characters adds no alternative for them, rather than a "(?!)" that
    // would never match.
    if (single != "(?!)") {
        if (!first) out += '|';
        out += single;
        first = false;
    }
    if (has_empty) {
        if (!first) out += '|';
    }
    out += ')';
    return out;
}

// Union concatenates the ranges, items and fragments (the emitters normalise the ranges later),
// but keeps strings unique.
ClassSet set_union(ClassSet a, const ClassSet& b) {
    a.ranges.insert(a.ranges.end(), b.ranges.begin(), b.ranges.end());
    a.items.insert(a.items.end(), b.items.begin(), b.items.end());
    a.fragments.insert(a.fragments.end(), b.fragments.begin(), b.fragments.end());
    for (const auto& string : b.strings) {
        if (std::find(a.strings.begin(), a.strings.end(), string) == a.strings.end()) {
            a.strings.push_back(string);
        }
    }
    return a;
}

// Keeps the strings of a that are in b (in_b true) or not in b (in_b false); set intersection and
// subtraction use this for the string part.
std::vector<std::u32string> strings_where(const ClassSet& a, const ClassSet& b, bool in_b) {
    std::vector<std::u32string> out;
    for (const auto& string : a.strings) {
        const bool found = std::find(b.strings.begin(), b.strings.end(), string) != b.strings.end();
        if (found == in_b) out.push_back(string);
    }
    return out;
}

// Exact operands are intersected as ranges; otherwise a fragment first checks b with a lookahead,
// then consumes one character as a.
ClassSet set_intersection(const ClassSet& a, const ClassSet& b) {
    ClassSet out;
    out.strings = strings_where(a, b, true);
    if (a.exact() && b.exact()) {
        out.ranges = intersect(a.ranges, b.ranges);
    } else {
        out.fragments.push_back("(?:(?=" + emit_single(b) + ")" + emit_single(a) + ")");
    }
    return out;
}

// Exact operands are subtracted as ranges; otherwise a negative lookahead rules out b before a
// consumes the character.
ClassSet set_subtraction(const ClassSet& a, const ClassSet& b) {
    ClassSet out;
    out.strings = strings_where(a, b, false);
    if (a.exact() && b.exact()) {
        out.ranges = subtract(a.ranges, b.ranges);
    } else {
        out.fragments.push_back("(?:(?!" + emit_single(b) + ")" + emit_single(a) + ")");
    }
    return out;
}

// Strings are not handled here; parse_class rejects a negated class that contains any.
ClassSet set_complement(const ClassSet& a) {
    ClassSet out;
    if (a.exact()) {
        out.ranges = complement(a.ranges);
    } else if (a.fragments.empty()) {
        // With items but no fragments, emit_single returns one "[...]" bracket, so dropping its
        // '[' and prefixing "[^" negates it in place.
        std::string bracket = "[^";
        const std::string inner = emit_single(a);
        bracket += inner.substr(1);
        out.fragments.push_back(std::move(bracket));
    } else {
        // With fragments, the complement is any code point from 0 up to U+10FFFF that the set's
        // expression does not match at that position.
        out.fragments.push_back("(?:(?!" + emit_single(a) + ")[\\x00-" +
                                encode_utf8(std::u32string(1, max_code_point)) + "])");
    }
    return out;
}

// Wraps plain ranges as an exact ClassSet.
ClassSet ranges_set(std::vector<Range> ranges) {
    ClassSet set;
    set.ranges = std::move(ranges);
    return set;
}

// ---------------------------------------------------------------------------------------
// Unicode property names

const std::map<std::string, std::string, std::less<>>& general_categories() {
    // Maps both the long and short General_Category names accepted in "\p{...}" to the short names
    // PCRE2 reads; "L&" is PCRE2's name for cased letters.
    static const std::map<std::string, std::string, std::less<>> table = [] {
        std::map<std::string, std::string, std::less<>> t{
            {"Cased_Letter", "L&"},
            {"Close_Punctuation", "Pe"},
            {"Connector_Punctuation", "Pc"},
            {"Control", "Cc"},
            {"cntrl", "Cc"},
            {"Currency_Symbol", "Sc"},
            {"Dash_Punctuation", "Pd"},
            {"Decimal_Number", "Nd"},
            {"digit", "Nd"},
            {"Enclosing_Mark", "Me"},
            {"Final_Punctuation", "Pf"},
            {"Format", "Cf"},
            {"Initial_Punctuation", "Pi"},
            {"Letter", "L"},
            {"Letter_Number", "Nl"},
            {"Line_Separator", "Zl"},
            {"Lowercase_Letter", "Ll"},
            {"Mark", "M"},
            {"Combining_Mark", "M"},
            {"Math_Symbol", "Sm"},
            {"Modifier_Letter", "Lm"},
            {"Modifier_Symbol", "Sk"},
            {"Nonspacing_Mark", "Mn"},
            {"Number", "N"},
            {"Open_Punctuation", "Ps"},
            {"Other", "C"},
            {"Other_Letter", "Lo"},
            {"Other_Number", "No"},
            {"Other_Punctuation", "Po"},
            {"Other_Symbol", "So"},
            {"Paragraph_Separator", "Zp"},
            {"Private_Use", "Co"},
            {"Punctuation", "P"},
            {"punct", "P"},
            {"Separator", "Z"},
            {"Space_Separator", "Zs"},
            {"Spacing_Mark", "Mc"},
            {"Surrogate", "Cs"},
            {"Symbol", "S"},
            {"Titlecase_Letter", "Lt"},
            {"Unassigned", "Cn"},
            {"Uppercase_Letter", "Lu"},
        };
        // Each short category name also maps to itself, so "\p{Lu}" and "\p{gc=Lu}" both resolve.
        for (const char* short_name :
             {"C",  "Cc", "Cf", "Cn", "Co", "Cs", "L",  "Ll", "Lm", "Lo", "Lt", "Lu", "M",
              "Mc", "Me", "Mn", "N",  "Nd", "Nl", "No", "P",  "Pc", "Pd", "Pe", "Pf", "Pi",
              "Po", "Ps", "S",  "Sc", "Sk", "Sm", "So", "Z",  "Zl", "Zp", "Zs"}) {
            t.emplace(short_name, short_name);
        }
        // "LC" is the short alias of Cased_Letter and has no PCRE2 spelling of its own, so it maps
        // to "L&".
        t.emplace("LC", "L&");
        return t;
    }();
    return table;
}

// Binary property names, with their short aliases, that "\p{...}" accepts in the lone-name form.
bool is_binary_property(std::string_view name) {
    static constexpr std::array<std::string_view, 104> names{
        "ASCII_Hex_Digit",
        "AHex",
        "Alphabetic",
        "Alpha",
        "Bidi_Control",
        "Bidi_C",
        "Bidi_Mirrored",
        "Bidi_M",
        "Case_Ignorable",
        "CI",
        "Cased",
        "Changes_When_Casefolded",
        "CWCF",
        "Changes_When_Casemapped",
        "CWCM",
        "Changes_When_Lowercased",
        "CWL",
        "Changes_When_NFKC_Casefolded",
        "CWKCF",
        "Changes_When_Titlecased",
        "CWT",
        "Changes_When_Uppercased",
        "CWU",
        "Dash",
        "Default_Ignorable_Code_Point",
        "DI",
        "Deprecated",
        "Dep",
        "Diacritic",
        "Dia",
        "Emoji",
        "Emoji_Component",
        "EComp",
        "Emoji_Modifier",
        "EMod",
        "Emoji_Modifier_Base",
        "EBase",
        "Emoji_Presentation",
        "EPres",
        "Extended_Pictographic",
        "ExtPict",
        "Extender",
        "Ext",
        "Grapheme_Base",
        "Gr_Base",
        "Grapheme_Extend",
        "Gr_Ext",
        "Hex_Digit",
        "Hex",
        "IDS_Binary_Operator",
        "IDSB",
        "IDS_Trinary_Operator",
        "IDST",
        "ID_Continue",
        "IDC",
        "ID_Start",
        "IDS",
        "Ideographic",
        "Ideo",
        "Join_Control",
        "Join_C",
        "Logical_Order_Exception",
        "LOE",
        "Lowercase",
        "Lower",
        "Math",
        "Noncharacter_Code_Point",
        "NChar",
        "Pattern_Syntax",
        "Pat_Syn",
        "Pattern_White_Space",
        "Pat_WS",
        "Quotation_Mark",
        "QMark",
        "Radical",
        "Regional_Indicator",
        "RI",
        "Sentence_Terminal",
        "STerm",
        "Soft_Dotted",
        "SD",
        "Terminal_Punctuation",
        "Term",
        "Unified_Ideograph",
        "UIdeo",
        "Uppercase",
        "Upper",
        "Variation_Selector",
        "VS",
        "White_Space",
        "space",
        "XID_Continue",
        "XIDC",
        "XID_Start",
        "XIDS",
        "ASCII",
        "Any",
        "Assigned",
        "Basic_Emoji",
        "Emoji_Keycap_Sequence",
        "RGI_Emoji_Modifier_Sequence",
        "RGI_Emoji_Flag_Sequence",
        "RGI_Emoji_Tag_Sequence",
        "RGI_Emoji_ZWJ_Sequence",
    };
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Properties whose members are sequences of code points; parse_property checks these before the
// binary list and always rejects them.
bool is_property_of_strings(std::string_view name) {
    return name == "Basic_Emoji" || name == "Emoji_Keycap_Sequence" ||
           name == "RGI_Emoji_Modifier_Sequence" || name == "RGI_Emoji_Flag_Sequence" ||
           name == "RGI_Emoji_Tag_Sequence" || name == "RGI_Emoji_ZWJ_Sequence" ||
           name == "RGI_Emoji";
}

// ---------------------------------------------------------------------------------------
// The translator

class Translator {
public:
    // Holds the whole source as code points; m_pos indexes into it, and errors report that index
    // as the offset.
    explicit Translator(std::u32string source) : m_src(std::move(source)) {}

    // The order is required: collect_groups must run before parsing so forward references and
    // back-reference bounds are known, and the outermost Flags entry must exist before parse_term
    // reads m_flags.back().
    TranslatedRegex run() {
        collect_groups();
        m_flags.push_back(Flags{});
        parse_disjunction();
        // parse_disjunction stops at a ')' it cannot close, so anything left over means the
        // parentheses are unbalanced or the input is otherwise invalid.
        if (m_pos < m_src.size()) {
            fail(m_src[m_pos] == ')' ? "unmatched ')'" : "unexpected character");
        }
        return TranslatedRegex{.pcre2_source = std::move(m_out),
                               .capture_is_named = std::move(m_capture_is_named)};
    }

private:
    // The m and s flags change what the translator writes for "^", "$" and ".", so they are
    // tracked here; the i flag is passed through to PCRE2 instead.
    struct Flags {
        bool multiline = false;
        bool dot_all = false;
    };

    // Throws rather than returns, so every caller can treat the code after a failed check as
    // unreachable.
    [[noreturn]] void fail(const std::string& message) const {
        throw SyntaxError{message + " at offset " + std::to_string(m_pos)};
    }

    [[nodiscard]] char32_t peek(std::size_t ahead = 0) const {
        return m_pos + ahead < m_src.size() ? m_src[m_pos + ahead] : no_char;
    }
    [[nodiscard]] bool looking_at(std::u32string_view text) const {
        return std::u32string_view(m_src).substr(m_pos).starts_with(text);
    }
    bool consume(char32_t c) {
        if (peek() != c) return false;
        ++m_pos;
        return true;
    }
    void expect(char32_t c, const char* what) {
        if (!consume(c)) fail(std::string("expected ") + what);
    }

    // Capturing groups are numbered by their opening parenthesis and named groups may be
    // referred to before they appear, so both are collected first.
    void collect_groups() {
        // Counts nested brackets, since "v"-flag classes may contain classes, so a '(' inside any
        // class is never taken for a group.
        bool in_class = false;
        int class_depth = 0;
        for (std::size_t i = 0; i < m_src.size(); ++i) {
            const char32_t c = m_src[i];
            // Skips the escaped character, so "\(" and "\]" are never counted as group or class
            // syntax.
            if (c == '\\') {
                ++i;
                continue;
            }
            if (c == '[') {
                in_class = true;
                ++class_depth;
                continue;
            }
            if (in_class) {
                if (c == ']' && --class_depth == 0) in_class = false;
                continue;
            }
            if (c != '(') continue;
            // "(?<" not followed by '=' or '!' is a named group; every other "(?" form does not
            // capture.
            if (i + 1 < m_src.size() && m_src[i + 1] == '?') {
                if (i + 2 < m_src.size() && m_src[i + 2] == '<' && i + 3 < m_src.size() &&
                    m_src[i + 3] != '=' && m_src[i + 3] != '!') {
                    std::size_t pos = i + 3;
                    auto name = parse_group_name_at(pos);
                    if (std::find(m_group_names.begin(), m_group_names.end(), name) !=
                        m_group_names.end()) {
                        // Points the error offset at the '(' of the second group with the same
                        // name.
                        m_pos = i;
                        fail("duplicate capture group name");
                    }
                    m_group_names.push_back(std::move(name));
                }
                continue;
            }
            // An unnamed capture gets an empty name so that its position still counts, keeping
            // index + 1 equal to the PCRE2 group number.
            m_group_names.emplace_back();
        }
    }

    // Parses "name>" starting at `pos`; leaves `pos` after the '>'.
    std::u32string parse_group_name_at(std::size_t& pos) {
        std::u32string name;
        auto next_code_point = [&]() -> char32_t {
            if (pos >= m_src.size()) return no_char;
            if (m_src[pos] != '\\') return m_src[pos++];
            ++pos;
            if (pos >= m_src.size() || m_src[pos] != 'u') {
                m_pos = pos;
                fail("invalid escape in group name");
            }
            ++pos;
            // parse_unicode_escape_body works on m_pos, so the scan position is swapped in and the
            // parser's own m_pos is restored afterwards.
            const std::size_t saved = m_pos;
            m_pos = pos;
            const char32_t c = parse_unicode_escape_body();
            pos = m_pos;
            m_pos = saved;
            return c;
        };
        while (true) {
            const char32_t c = next_code_point();
            if (c == '>') break;
            // The first code point must be able to start an identifier; later ones need only
            // continue one.
            const bool valid = name.empty() ? is_identifier_start(c) : is_identifier_part(c);
            if (c == no_char || !valid) {
                m_pos = pos;
                fail("invalid capture group name");
            }
            name += c;
        }
        // Reached on "<>", where the first code point read is the '>'.
        if (name.empty()) {
            m_pos = pos;
            fail("invalid capture group name");
        }
        return name;
    }

    // After "\u": "XXXX" (joining a surrogate pair written as two escapes) or "{X...}".
    char32_t parse_unicode_escape_body() {
        if (consume('{')) {
            char32_t value = 0;
            std::size_t digits = 0;
            while (is_hex_digit(peek())) {
                value = value * 16 + hex_digit_value(peek());
                // Checked after each digit, so a long run of digits fails before the value can
                // overflow.
                if (value > max_code_point) fail("invalid Unicode escape");
                ++m_pos;
                ++digits;
            }
            if (digits == 0 || !consume('}')) fail("invalid Unicode escape");
            return value;
        }
        auto four_hex = [this]() -> std::optional<char32_t> {
            char32_t value = 0;
            for (std::size_t i = 0; i < 4; ++i) {
                if (!is_hex_digit(peek(i))) return std::nullopt;
                value = value * 16 + hex_digit_value(peek(i));
            }
            m_pos += 4;
            return value;
        };
        const auto lead = four_hex();
        if (!lead) fail("invalid Unicode escape");
        if (*lead >= 0xD800 && *lead <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            const std::size_t saved = m_pos;
            m_pos += 2;
            const auto trail = four_hex();
            if (trail && *trail >= 0xDC00 && *trail <= 0xDFFF) {
                return 0x10000 + ((*lead - 0xD800) << 10) + (*trail - 0xDC00);
            }
            // When the second escape is not a low surrogate, it is left to be parsed on its own,
            // and the lone high surrogate is returned.
            m_pos = saved;
        }
        return *lead;
    }

    // Copies each '|' into the output, so the alternatives keep their order and JavaScript's
    // leftmost preference.
    void parse_disjunction() {
        parse_alternative();
        while (consume('|')) {
            m_out += '|';
            parse_alternative();
        }
    }

    void parse_alternative() {
        // Stops at ')' without consuming it, so the enclosing group or run() decides whether that
        // parenthesis is valid.
        while (m_pos < m_src.size() && peek() != '|' && peek() != ')')
            parse_term();
    }

    [[nodiscard]] bool at_quantifier() const {
        const char32_t c = peek();
        return c == '*' || c == '+' || c == '?' || c == '{';
    }

    void parse_term() {
        const char32_t c = peek();
        const Flags flags = m_flags.back();
        // "^" and "$" are written as \A and \z, not left to PCRE2, so PCRE2's own newline rules
        // never apply.
        if (c == '^' || c == '$') {
            ++m_pos;
            if (c == '^') {
                // In multiline mode, the anchors also accept a position after or before any
                // JavaScript line terminator.
                m_out += flags.multiline ? "(?:\\A|(?<=[\\n\\r\\x{2028}\\x{2029}]))" : "\\A";
            } else {
                m_out += flags.multiline ? "(?:\\z|(?=[\\n\\r\\x{2028}\\x{2029}]))" : "\\z";
            }
            // Assertions cannot take a quantifier, which also rules out a quantified lookaround.
            if (at_quantifier()) fail("nothing to repeat");
            return;
        }
        if (c == '\\' && (peek(1) == 'b' || peek(1) == 'B')) {
            m_out += peek(1) == 'b' ? "\\b" : "\\B";
            m_pos += 2;
            if (at_quantifier()) fail("nothing to repeat");
            return;
        }
        if (looking_at(U"(?=") || looking_at(U"(?!") || looking_at(U"(?<=") ||
            looking_at(U"(?<!")) {
            // Copies "(?=", "(?!", "(?<=" or "(?<!" verbatim: four characters when the third is
            // '<', otherwise three.
            const std::size_t length = peek(2) == '<' ? 4 : 3;
            for (std::size_t i = 0; i < length; ++i)
                append_utf8(m_src[m_pos + i], m_out);
            m_pos += length;
            parse_disjunction();
            expect(')', "')'");
            m_out += ')';
            if (at_quantifier()) fail("nothing to repeat");
            return;
        }
        parse_atom();
        parse_quantifier();
    }

    void parse_quantifier() {
        const char32_t c = peek();
        // The output gets the quantifier in its normalised form: "{3,3}" becomes "{3}", while
        // "{3,}" and "{3,5}" stay as they are.
        if (c == '*' || c == '+' || c == '?') {
            append_utf8(c, m_out);
            ++m_pos;
        } else if (c == '{') {
            ++m_pos;
            // A '{' that is not followed by a number is an error, rather than a literal brace.
            const auto low = parse_decimal();
            if (!low) fail("incomplete quantifier");
            std::optional<std::uint64_t> high = low;
            bool open = false;
            if (consume(',')) {
                high = parse_decimal();
                // "{n,}" has no upper number and is open-ended; "{n}" keeps high equal to low.
                open = !high;
            }
            if (!consume('}')) fail("incomplete quantifier");
            if (high && *high < *low) fail("numbers out of order in quantifier");
            // Bounds above 65535 are refused with a syntax error rather than being handed to
            // PCRE2.
            constexpr std::uint64_t limit = 65535;
            if (*low > limit || (high && *high > limit)) fail("quantifier bound too large");
            m_out += "{" + std::to_string(*low);
            if (open) {
                m_out += ",";
            } else if (*high != *low) {
                m_out += "," + std::to_string(*high);
            }
            m_out += "}";
        } else {
            return;
        }
        // A trailing '?' makes the quantifier lazy; a further quantifier after that is an error.
        if (consume('?')) m_out += '?';
        if (at_quantifier()) fail("nothing to repeat");
    }

    std::optional<std::uint64_t> parse_decimal() {
        if (!is_decimal_digit(peek())) return std::nullopt;
        std::uint64_t value = 0;
        while (is_decimal_digit(peek())) {
            // Saturates at 2^53, so a long run of digits cannot overflow, and any saturated bound
            // still fails the limit checks.
            value = std::min<std::uint64_t>(value * 10 + (peek() - '0'), std::uint64_t{1} << 53);
            ++m_pos;
        }
        return value;
    }

    void parse_atom() {
        const char32_t c = peek();
        switch (c) {
        case '.': {
            ++m_pos;
            // With the s flag, "." is every code point and becomes "(?s:.)"; without it, the line
            // terminators are removed first, as traced in emit_as_negated.
            m_out += m_flags.back().dot_all
                         ? emit_single(ranges_set({{0, max_code_point}}))
                         : emit_single(ranges_set(complement(line_terminator_ranges())));
            return;
        }
        case '(':
            parse_group();
            return;
        case '[':
            m_out += emit_class(parse_class());
            return;
        case '\\':
            parse_atom_escape();
            return;
        case '*':
        case '+':
        case '?':
            // fail does not return, so these cases never fall through into the next label.
            fail("nothing to repeat");
        case '{':
            fail("lone quantifier brackets");
        case '}':
        case ']':
            fail("lone quantifier brackets");
        default:
            ++m_pos;
            emit_literal(c);
        }
    }

    // A lone surrogate written as a literal or as an escape becomes "(?!)", since a UTF-8 subject
    // never contains one.
    void emit_literal(char32_t c) {
        if (is_surrogate(c)) {
            m_out += "(?!)";
        } else {
            emit_char(c, m_out);
        }
    }

    void parse_group() {
        ++m_pos; // '('
        // A plain group captures; recording false keeps capture_is_named in the same order as
        // PCRE2's group numbers.
        if (!consume('?')) {
            m_capture_is_named.push_back(false);
            m_out += '(';
            parse_disjunction();
            expect(')', "')'");
            m_out += ')';
            return;
        }
        if (consume(':')) {
            m_out += "(?:";
            parse_disjunction();
            expect(')', "')'");
            m_out += ')';
            return;
        }
        // Named groups are written as unnamed PCRE2 groups; names are resolved to numbers by the
        // translator, and CompiledRegex::exec uses the recorded true to leave them out of the
        // results.
        if (consume('<')) {
            std::size_t pos = m_pos;
            (void)parse_group_name_at(pos);
            m_pos = pos;
            m_capture_is_named.push_back(true);
            m_out += '(';
            parse_disjunction();
            expect(')', "')'");
            m_out += ')';
            return;
        }
        // Modifiers: "(?ims-ims:...)".
        std::string add;
        std::string remove;
        // Reads the flags to add, then, after an optional '-', the flags to remove.
        while (peek() == 'i' || peek() == 'm' || peek() == 's')
            add += static_cast<char>(m_src[m_pos++]);
        const bool has_dash = consume('-');
        if (has_dash) {
            while (peek() == 'i' || peek() == 'm' || peek() == 's') {
                remove += static_cast<char>(m_src[m_pos++]);
            }
        }
        if (!consume(':')) fail("invalid group");
        // A flag may appear only once across both lists, so "(?i-i:" is rejected.
        const std::string all = add + remove;
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all.find(all[i], i + 1) != std::string::npos) fail("repeated flag in modifiers");
        }
        // "(?-:" turns nothing on or off and is rejected; "(?:" was already handled above.
        if (has_dash && all.empty()) fail("invalid modifiers");
        Flags flags = m_flags.back();
        // The new Flags start as a copy of the enclosing ones, so modifiers only change what they
        // name, and only inside this group.
        if (add.find('m') != std::string::npos) flags.multiline = true;
        if (remove.find('m') != std::string::npos) flags.multiline = false;
        if (add.find('s') != std::string::npos) flags.dot_all = true;
        if (remove.find('s') != std::string::npos) flags.dot_all = false;
        // Case folding is left to PCRE2 through its own scoped modifier group.
        if (add.find('i') != std::string::npos) {
            m_out += "(?i:";
        } else if (remove.find('i') != std::string::npos) {
            m_out += "(?-i:";
        } else {
            m_out += "(?:";
        }
        // Pushed before the body and popped after it, so "^", "$" and "." inside the group see the
        // changed flags.
        m_flags.push_back(flags);
        parse_disjunction();
        m_flags.pop_back();
        expect(')', "')'");
        m_out += ')';
    }

    void parse_atom_escape() {
        ++m_pos; // '\'
        const char32_t c = peek();
        if (c == no_char) fail("\\ at end of pattern");
        // Decimal escapes are always back references here. Example: with three capturing groups,
        // "\3" becomes "\g{3}" and "\10" fails.
        if (c >= '1' && c <= '9') {
            const auto number = parse_decimal();
            // m_group_names has one entry per capturing group, so its size is the highest valid
            // group number.
            if (*number > m_group_names.size()) fail("invalid back reference");
            m_out += "\\g{" + std::to_string(*number) + "}";
            return;
        }
        if (c == 'k') {
            ++m_pos;
            if (!consume('<')) fail("invalid named reference");
            std::size_t pos = m_pos;
            const auto name = parse_group_name_at(pos);
            m_pos = pos;
            const auto found = std::find(m_group_names.begin(), m_group_names.end(), name);
            if (found == m_group_names.end()) fail("invalid named capture referenced");
            // A named reference becomes the group's number, which matches the unnamed PCRE2 group
            // written for it.
            m_out += "\\g{" + std::to_string(found - m_group_names.begin() + 1) + "}";
            return;
        }
        // Class escapes such as "\d" and "\p{...}" are tried before character escapes.
        if (auto set = parse_class_escape()) {
            m_out += emit_class(*set);
            return;
        }
        emit_literal(parse_character_escape(false));
    }

    // "\d", "\p{...}" and the like, after the backslash; nullopt when it is not one.
    std::optional<ClassSet> parse_class_escape() {
        const char32_t c = peek();
        switch (c) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
        case 's':
        case 'S': {
            ++m_pos;
            // Setting bit 0x20 lowercases an ASCII letter: 'D' (0x44) becomes 'd' (0x64), and the
            // upper-case forms take the complement.
            const char32_t lower = c | 0x20;
            const auto& ranges = lower == 'd'   ? digit_ranges()
                                 : lower == 'w' ? word_ranges()
                                                : space_ranges();
            return ranges_set(c == lower ? ranges : complement(ranges));
        }
        case 'p':
        case 'P':
            ++m_pos;
            return parse_property(c == 'P');
        default:
            return std::nullopt;
        }
    }

    // Parses "{name}" or "{name=value}" after "\p" or "\P". Categories, scripts and most binary
    // properties stay symbolic for PCRE2, while Any and ASCII become exact ranges.
    ClassSet parse_property(bool negated) {
        if (!consume('{')) fail("invalid property name");
        std::string name;
        std::string value;
        bool has_value = false;
        while (true) {
            const char32_t c = peek();
            if (c == '}') break;
            // Only the first '=' splits name from value; a second one fails the character check
            // below.
            if (c == '=' && !has_value) {
                has_value = true;
                ++m_pos;
                continue;
            }
            // This also rejects the end of the source, because no_char is not a letter.
            if (!(is_ascii_letter(c) || is_decimal_digit(c) || c == '_')) {
                fail("invalid property name");
            }
            (has_value ? value : name) += static_cast<char>(c);
            ++m_pos;
        }
        ++m_pos; // '}'
        ClassSet set;
        const char* prefix = negated ? "\\P{" : "\\p{";
        if (has_value) {
            if (name == "General_Category" || name == "gc") {
                const auto found = general_categories().find(value);
                if (found == general_categories().end()) fail("invalid property name");
                set.items.push_back(prefix + found->second + "}");
            } else if (name == "Script" || name == "sc") {
                if (value.empty()) fail("invalid property name");
                // The script name is passed through for PCRE2 to check; "\p{sc=Latin}" becomes
                // "\p{sc:Latin}".
                set.items.push_back(prefix + std::string("sc:") + value + "}");
            } else if (name == "Script_Extensions" || name == "scx") {
                if (value.empty()) fail("invalid property name");
                set.items.push_back(prefix + std::string("scx:") + value + "}");
            } else {
                fail("invalid property name");
            }
            return set;
        }
        // A lone name is first looked up as a general category, as in "\p{Lu}" or "\p{Letter}".
        if (const auto found = general_categories().find(name);
            found != general_categories().end()) {
            set.items.push_back(prefix + found->second + "}");
            return set;
        }
        if (is_property_of_strings(name)) fail("properties of strings are not supported");
        if (!is_binary_property(name)) fail("invalid property name");
        // Any and ASCII are built as ranges so that set operations on them stay exact; "\P{Any}"
        // is the empty set and renders as "(?!)".
        if (name == "Any") {
            return ranges_set(negated ? std::vector<Range>{}
                                      : std::vector<Range>{{0, max_code_point}});
        }
        if (name == "ASCII") {
            const std::vector<Range> ascii{{0, 0x7F}};
            return ranges_set(negated ? complement(ascii) : ascii);
        }
        // "Assigned" is expressed as "not unassigned" (Cn).
        if (name == "Assigned") {
            set.items.push_back(negated ? "\\p{Cn}" : "\\P{Cn}");
            return set;
        }
        // The remaining binary properties are passed to PCRE2 by the JavaScript name.
        set.items.push_back(prefix + name + "}");
        return set;
    }

    // A character escape after the backslash. Inside a class "\b" is a backspace and "\-"
    // and the reserved punctuators may be escaped.
    char32_t parse_character_escape(bool in_class) {
        const char32_t c = peek();
        ++m_pos;
        switch (c) {
        case 'f':
            return 0x0C;
        case 'n':
            return 0x0A;
        case 'r':
            return 0x0D;
        case 't':
            return 0x09;
        case 'v':
            return 0x0B;
        case 'c':
            // "\cX" is the letter's code modulo 32: "\cJ" (74) gives 10, a line feed.
            if (is_ascii_letter(peek())) return m_src[m_pos++] % 32;
            fail("invalid unicode escape");
        case '0':
            // "\0" is NUL only when no digit follows; "\01" is rejected.
            if (is_decimal_digit(peek())) fail("invalid decimal escape");
            return 0;
        case 'x':
            if (is_hex_digit(peek()) && is_hex_digit(peek(1))) {
                const char32_t value = hex_digit_value(peek()) * 16 + hex_digit_value(peek(1));
                m_pos += 2;
                return value;
            }
            fail("invalid escape");
        case 'u':
            return parse_unicode_escape_body();
        default:
            break;
        }
        // Identity escapes are allowed only for syntax characters and '/'; "\a", for example, is
        // an error.
        if (is_syntax_character(c) || c == '/') return c;
        // The extra escapes that are allowed inside a class are listed here.
        if (in_class) {
            if (c == 'b') return 0x08;
            if (c < 0x80 && std::string_view("&-!#%,:;<=>@`~").find(static_cast<char>(c)) !=
                                std::string_view::npos) {
                return c;
            }
        }
        // Steps back so the error offset points at the escaped character.
        --m_pos;
        fail("invalid escape");
    }

    // "[...]" with the set notation of the "v" flag.
    ClassSet parse_class() {
        // A negated class is its contents' complement, computed by set_complement.
        ++m_pos; // '['
        const bool negated = consume('^');
        ClassSet set = parse_class_contents();
        expect(']', "']'");
        if (!negated) return set;
        // A class with strings cannot be complemented one character at a time, so negating one is
        // an error.
        if (!set.strings.empty()) fail("negated character class may contain strings");
        return set_complement(set);
    }

    // Doubled reserved punctuation such as "!!" is not allowed unescaped in a class; "&&" and "--"
    // are handled as operators before this is checked.
    [[nodiscard]] bool at_double_punctuator() const {
        const char32_t c = peek();
        return c != no_char && c == peek(1) && c < 0x80 &&
               std::string_view("&!#$%*+,.:;<=>?@^`~").find(static_cast<char>(c)) !=
                   std::string_view::npos;
    }

    ClassSet parse_class_contents() {
        // "[]" is an empty set, which never matches; "[^]" becomes its complement, every code
        // point.
        if (peek() == ']') return ClassSet{};
        bool was_range = false;
        ClassSet set = parse_class_operand(true, was_range);
        // A class is a union, an intersection chain or a subtraction chain, never a mix; a range
        // like "a-z" cannot be an operand of "&&" or "--".
        if (looking_at(U"&&")) {
            if (was_range) fail("invalid set operation in character class");
            while (looking_at(U"&&")) {
                m_pos += 2;
                // "&&&" is rejected, since the third '&' cannot start an operand.
                if (peek() == '&') fail("invalid character in character class");
                bool range = false;
                set = set_intersection(set, parse_class_operand(false, range));
            }
            // A chain must run to the closing ']', so "[a&&b c]" fails here.
            if (peek() != ']') fail("invalid set operation in character class");
            return set;
        }
        if (looking_at(U"--")) {
            if (was_range) fail("invalid set operation in character class");
            while (looking_at(U"--")) {
                m_pos += 2;
                bool range = false;
                set = set_subtraction(set, parse_class_operand(false, range));
            }
            if (peek() != ']') fail("invalid set operation in character class");
            return set;
        }
        // In the union form, an "&&" or "--" after the first operand means operators are mixed
        // with union.
        while (peek() != ']') {
            if (peek() == no_char) fail("unterminated character class");
            if (looking_at(U"&&") || looking_at(U"--")) {
                fail("invalid set operation in character class");
            }
            bool range = false;
            set = set_union(std::move(set), parse_class_operand(true, range));
        }
        return set;
    }

    // Parses one operand: a nested class, "\q{...}", a class escape, or a single character or
    // range. was_range reports a range so that the caller can refuse it as an operand of an
    // operator.
    ClassSet parse_class_operand(bool allow_range, bool& was_range) {
        was_range = false;
        const char32_t c = peek();
        if (c == no_char) fail("unterminated character class");
        // A nested class is parsed recursively, with its own negation and set operations.
        if (c == '[') return parse_class();
        if (c == '\\' && peek(1) == 'q') {
            m_pos += 2;
            return parse_class_strings();
        }
        if (c == '\\') {
            ++m_pos;
            if (auto set = parse_class_escape()) return *set;
            // Not a class escape: step back so the character escape is read from the backslash.
            --m_pos;
        }
        const char32_t first = parse_class_set_character();
        // The peek(1) check keeps "a--b" as a subtraction rather than the range "a-".
        if (allow_range && peek() == '-' && peek(1) != '-') {
            ++m_pos;
            const char32_t last = parse_class_set_character();
            if (last < first) fail("range out of order in character class");
            was_range = true;
            return ranges_set({{first, last}});
        }
        return ranges_set({{first, first}});
    }

    // Reads one character of a class, escaped or literal.
    char32_t parse_class_set_character() {
        if (at_double_punctuator()) fail("invalid set operation in character class");
        const char32_t c = peek();
        if (c == no_char) fail("unterminated character class");
        if (c == '\\') {
            ++m_pos;
            if (peek() == no_char) fail("\\ at end of pattern");
            return parse_character_escape(true);
        }
        // These characters must be escaped inside a class under "v"-flag rules.
        if (c < 0x80 &&
            std::string_view("()[]{}/-|").find(static_cast<char>(c)) != std::string_view::npos) {
            fail("invalid character in character class");
        }
        ++m_pos;
        return c;
    }

    // After "\q": "{a|bc|...}".
    ClassSet parse_class_strings() {
        // Example: "\q{a|bc|}" yields the range {'a','a'} and the strings "bc" and "".
        if (!consume('{')) fail("invalid escape");
        ClassSet set;
        std::u32string current;
        auto finish = [&] {
            // A single-character alternative is stored as a range so that set operations can
            // compute on it; longer and empty ones are kept as strings, each only once.
            if (current.size() == 1) {
                set.ranges.emplace_back(current[0], current[0]);
            } else if (std::find(set.strings.begin(), set.strings.end(), current) ==
                       set.strings.end()) {
                set.strings.push_back(current);
            }
            current.clear();
        };
        while (true) {
            const char32_t c = peek();
            if (c == no_char) fail("unterminated class string disjunction");
            if (c == '}') {
                ++m_pos;
                finish();
                break;
            }
            if (c == '|') {
                ++m_pos;
                finish();
                continue;
            }
            current += parse_class_set_character();
        }
        return set;
    }

    std::u32string m_src;
    std::size_t m_pos = 0;
    // The PCRE2 pattern text, built only by appending as parsing moves forward.
    std::string m_out;
    // A stack of flag scopes; the back entry applies to the current position, and run() pushes the
    // outermost entry.
    std::vector<Flags> m_flags;
    // One entry per capturing group in order of its '(' (empty for unnamed groups), filled in by
    // collect_groups before parsing.
    std::vector<std::u32string> m_group_names;
    // Filled in during parsing with one entry per capturing group; CompiledRegex::exec uses it to
    // report unnamed groups only.
    std::vector<bool> m_capture_is_named;
};

} // namespace

Result<TranslatedRegex> translate_js_regex(std::string_view source) {
    // The source is decoded to code points first, so all offsets in messages count code points,
    // not bytes.
    const std::u32string code_points = decode_utf8(source);
    try {
        return Translator(code_points).run();
    } catch (const SyntaxError& error) {
        return make_error("invalid regular expression /" + std::string(source) +
                          "/: " + error.message);
    }
}

} // namespace platform::url::detail
