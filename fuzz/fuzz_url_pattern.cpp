// URL patterns: compiling a pattern string (first line) and matching a URL (the rest) against it.
#include "fuzz_common.hpp"

#include "platform/url/pattern/url_pattern.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto [pattern_text, input] = fuzz::split_first_line(fuzz::as_text(data, size));
    (void)platform::url::parse_constructor_string(pattern_text);

    for (const bool ignore_case : {false, true}) {
        auto pattern = platform::url::UrlPattern::create(pattern_text, std::nullopt,
                                                         {.ignore_case = ignore_case});
        if (!pattern) continue;
        const auto tested = pattern.value().test(input);
        const auto executed = pattern.value().exec(input);
        // test() and exec() answer the same question.
        if (tested.has_value() != executed.has_value())
            fuzz::fail("test and exec disagree on whether the match completes");
        if (tested && tested.value() != executed.value().has_value())
            fuzz::fail("test and exec disagree on the match");
    }
    return 0;
}
