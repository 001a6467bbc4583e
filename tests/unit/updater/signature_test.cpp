/*
 * Tests reading and checking minisign signatures made by the minisign program itself. A temporary
 * folder with two key pairs, "release" and "other", and a payload file is made once in
 * SetUpTestSuite and shared by all tests. Signatures are parsed with parse_minisign_signature,
 * then checked against the release key with verify_minisign on bytes in memory or
 * verify_minisign_file on the payload. Verification failures are tested with both algorithms, and
 * the parsing failures with prehashed signatures only.
 */
#include "platform/updater/minisign.hpp"

#include "tests/unit/updater/test_support.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::updater::parse_minisign_signature;
using platform::updater::verify_minisign;
using platform::updater::verify_minisign_file;
using updater_test::SignatureAlgorithm;

class MinisignVerification : public ::testing::Test {
protected:
    // The static members outlive every test in the suite; TearDownTestSuite removes the folder and
    // both key pairs after the last one.
    static void SetUpTestSuite() {
        s_dir = std::make_unique<updater_test::TempDir>();
        s_keys = updater_test::make_key_pair(s_dir->path(), "release");
        s_other = updater_test::make_key_pair(s_dir->path(), "other");
        updater_test::write_file(s_dir->path() / "payload", "the update's bytes\n");
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // Every call signs the same payload; the default trusted comment is the one the first test
    // expects back.
    static std::string signed_by(const updater_test::KeyPair& keys, SignatureAlgorithm algorithm,
                                 std::string_view comment = "timestamp:0\tfile:update") {
        return updater_test::sign(keys, s_dir->path() / "payload", algorithm, comment);
    }

    static inline std::unique_ptr<updater_test::TempDir> s_dir;
    static inline updater_test::KeyPair s_keys;
    static inline updater_test::KeyPair s_other;
};

TEST_F(MinisignVerification, AcceptsBothAlgorithmsFromTheMinisignProgram) {
    for (auto algorithm : {SignatureAlgorithm::prehashed, SignatureAlgorithm::legacy}) {
        const auto signature = parse_minisign_signature(signed_by(s_keys, algorithm));
        ASSERT_TRUE(signature) << signature.error().message;
        // The parsed algorithm must be legacy exactly when minisign was asked for a legacy
        // signature.
        EXPECT_EQ(signature->algorithm == platform::updater::MinisignSignature::Algorithm::legacy,
                  algorithm == SignatureAlgorithm::legacy);
        EXPECT_EQ(signature->trusted_comment, "timestamp:0\tfile:update");
        const auto checked =
            verify_minisign_file(s_keys.key(), *signature, s_dir->path() / "payload");
        EXPECT_TRUE(checked) << checked.error().message;
        // The same signature must also pass against the payload's bytes held in memory.
        EXPECT_TRUE(verify_minisign(s_keys.key(), *signature, "the update's bytes\n"));
    }
}

// Replaces the base64 text of line `index` (0-based) of a signature file.
std::string with_line(std::string text, std::size_t index, const std::string& line) {
    // Skips `index` newlines to reach the line's start; if the text has no newline after it, end
    // is npos and replace takes the rest of the text as the line.
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start = text.find('\n', start) + 1;
    const std::size_t end = text.find('\n', start);
    return text.replace(start, end - start, line);
}

TEST_F(MinisignVerification, RejectsEachKindOfMismatchWithItsOwnReason) {
    for (auto algorithm : {SignatureAlgorithm::prehashed, SignatureAlgorithm::legacy}) {
        SCOPED_TRACE(algorithm == SignatureAlgorithm::legacy ? "legacy" : "prehashed");
        const std::string good = signed_by(s_keys, algorithm);
        const std::string other_comment = signed_by(s_keys, algorithm, "timestamp:1\tfile:other");
        // The trusted comment of one valid signature moved onto another: only the global
        // signature notices.
        const std::size_t third = good.find("\ntrusted comment: ") + 1;
        const std::size_t third_other = other_comment.find("\ntrusted comment: ") + 1;
        const std::string swapped_comment =
            good.substr(0, third) +
            other_comment.substr(third_other, other_comment.find('\n', third_other) - third_other) +
            good.substr(good.find('\n', third));

        struct Case {
            const char* name;
            std::string signature;
            std::string message;
            const char* reason;
        };
        // Every case parses cleanly and fails only in verification against the release key: a
        // changed or shortened payload, a signature from the other key, or the moved comment.
        const Case cases[] = {
            {"tampered payload", good, "the update's bytes!\n", "does not match the file"},
            {"truncated payload", good, "the update's", "does not match the file"},
            {"another key", signed_by(s_other, algorithm), "the update's bytes\n",
             "made with another key"},
            {"tampered trusted comment", swapped_comment, "the update's bytes\n",
             "trusted comment of the signature has been altered"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const auto signature = parse_minisign_signature(c.signature);
            ASSERT_TRUE(signature) << signature.error().message;
            const auto checked = verify_minisign(s_keys.key(), *signature, c.message);
            ASSERT_FALSE(checked);
            EXPECT_NE(checked.error().message.find(c.reason), std::string::npos)
                << checked.error().message;
        }
    }
}

TEST_F(MinisignVerification, RejectsSignatureFilesThatDoNotRead) {
    const std::string good = signed_by(s_keys, SignatureAlgorithm::prehashed);
    // line2 is the signature's base64 line, the text between the first and second newline.
    const std::string line2 = good.substr(
        good.find('\n') + 1, good.find('\n', good.find('\n') + 1) - good.find('\n') - 1);
    struct Case {
        const char* name;
        std::string text;
        const char* reason;
    };
    // Four base64 characters make three bytes: dropping the last four shortens the signature by
    // three bytes, and replacing the first four changes the first three bytes, where the algorithm
    // is read. "AAAA" as the fourth line decodes to only three bytes, and any text after the
    // fourth line is refused.
    const Case cases[] = {
        {"empty", "", "not a minisign signature file"},
        {"no untrusted comment", with_line(good, 0, "comment: x"), "untrusted comment"},
        {"not base64", with_line(good, 1, "!!!!"), "not base64"},
        {"short signature line", with_line(good, 1, line2.substr(0, line2.size() - 4)), "bytes"},
        {"no trusted comment", with_line(good, 2, "comment: x"), "trusted comment"},
        {"unknown algorithm", with_line(good, 1, "RXgA" + line2.substr(4)), "algorithm"},
        {"short global signature", with_line(good, 3, "AAAA"), "global signature"},
        {"trailing text", good + "more\n", "after its fourth line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parse_minisign_signature(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find(c.reason), std::string::npos)
            << parsed.error().message;
    }
}

} // namespace
