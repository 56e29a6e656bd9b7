/*
 * Checks weft::parse_version with parameterized GoogleTest cases. Each valid string must parse to
 * the expected SemVer fields and print back as the identical text through to_string. Each invalid
 * string must be refused with an exact error message. ValidCase and InvalidCase pair each input
 * with its expectation, and the two INSTANTIATE_TEST_SUITE_P lists feed them to the two fixtures.
 */
#include <gtest/gtest.h>

#include <string>

#include "weft/version.h"

namespace {

// The expected value is brace-initialised in the order major, minor, patch, pre-release, build, as
// the instantiation below writes it.
struct ValidCase {
  std::string text;
  weft::SemVer expected;
};

class WeftVersionValidTest : public testing::TestWithParam<ValidCase> {};

TEST_P(WeftVersionValidTest, ParsesAndWritesBackTheSameText) {
  const ValidCase& c = GetParam();
  const weft::Result<weft::SemVer> version = weft::parse_version(c.text);
  // ASSERT rather than EXPECT, because the next two lines dereference the result. On failure the
  // parser's own message is printed.
  ASSERT_TRUE(version.ok()) << version.error().message;
  EXPECT_EQ(*version, c.expected);
  // Round-trip check: to_string must reproduce the input byte for byte, so this list holds only
  // canonical spellings.
  EXPECT_EQ(version->to_string(), c.text);
}

// The last case is 18446744073709551615, the largest 64-bit unsigned value, which a major number
// must still accept. The invalid list checks that one more is refused.
INSTANTIATE_TEST_SUITE_P(
    Versions, WeftVersionValidTest,
    testing::Values(ValidCase{"0.1.0", {0, 1, 0, "", ""}},
                    ValidCase{"0.0.0", {0, 0, 0, "", ""}},
                    ValidCase{"10.20.30", {10, 20, 30, "", ""}},
                    ValidCase{"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
                    ValidCase{"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
                    ValidCase{"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
                    ValidCase{"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
                    ValidCase{"1.0.0-0a.01b", {1, 0, 0, "0a.01b", ""}},  // not all digits: zeros allowed
                    ValidCase{"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
                    ValidCase{"1.0.0+001.exp-sha.5114f85", {1, 0, 0, "", "001.exp-sha.5114f85"}},
                    ValidCase{"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
                    ValidCase{"18446744073709551615.0.1", {18446744073709551615u, 0, 1, "", ""}}));

// The message is compared exactly with error().message, so any change of wording in the parser
// must be made here too.
struct InvalidCase {
  std::string text;
  std::string message;
};

class WeftVersionInvalidTest : public testing::TestWithParam<InvalidCase> {};

TEST_P(WeftVersionInvalidTest, IsRefusedWithAMessage) {
  const InvalidCase& c = GetParam();
  const weft::Result<weft::SemVer> version = weft::parse_version(c.text);
  // The streamed text is only built when the assertion fails, that is when parsing unexpectedly
  // succeeded and a value exists to print.
  ASSERT_FALSE(version.ok()) << "parsed as " << version->to_string();
  EXPECT_EQ(version.error().message, c.message);
}

// The cases cover every stage of the parser: empty input, input ending inside each number, stray
// characters before and after numbers, leading zeros, overflow, empty dot segments, a numeric
// pre-release with a leading zero, and a two-byte UTF-8 character, which the message quotes whole
// rather than byte by byte.
INSTANTIATE_TEST_SUITE_P(
    Versions, WeftVersionInvalidTest,
    testing::Values(
        InvalidCase{"", "empty string, expected a semver version"},
        InvalidCase{"1", "unexpected end of input while parsing major version number"},
        InvalidCase{"1.2", "unexpected end of input while parsing minor version number"},
        InvalidCase{"1.2.", "unexpected end of input while parsing patch version number"},
        InvalidCase{"v1.2.3", "unexpected character 'v' while parsing major version number"},
        InvalidCase{" 1.2.3", "unexpected character ' ' while parsing major version number"},
        InvalidCase{"1.2.3 ", "unexpected character ' ' after patch version number"},
        InvalidCase{"1.2.3.4", "unexpected character '.' after patch version number"},
        InvalidCase{"1,2.3", "unexpected character ',' after major version number"},
        InvalidCase{"01.2.3", "invalid leading zero in major version number"},
        InvalidCase{"1.02.3", "invalid leading zero in minor version number"},
        InvalidCase{"1.2.00", "invalid leading zero in patch version number"},
        InvalidCase{"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        InvalidCase{"1.2.3-", "empty identifier segment in pre-release identifier"},
        InvalidCase{"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        InvalidCase{"1.2.3-a.", "empty identifier segment in pre-release identifier"},
        InvalidCase{"1.2.3-01", "invalid leading zero in pre-release identifier"},
        InvalidCase{"1.2.3-rc.1_2", "unexpected character '_' after pre-release identifier"},
        InvalidCase{"1.2.3-\xC3\xA9", "unexpected character '\xC3\xA9' in pre-release identifier"},
        InvalidCase{"1.2.3+", "empty identifier segment in build metadata"},
        InvalidCase{"1.2.3+a..b", "empty identifier segment in build metadata"},
        InvalidCase{"1.2.3+a+b", "unexpected character '+' after build metadata"}));

}  // namespace
