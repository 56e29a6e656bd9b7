/*
 * Checks how the user agent text is built from Safari's bundle information file: the version
 * string, trimmed of white space and made only of ASCII digits and dots, is inserted with a Safari
 * token; otherwise the text ends without a version. A parameterized suite writes each sample file
 * to the temp directory and compares the result, and separate tests cover a missing file, a
 * machine without Safari and the character check.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "user_agent.h"

namespace {

// Prefix shared by every expected text; the version form adds Version and Safari tokens before the
// product token.
const std::string base_text =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const std::string without_version = base_text + " WexoDesktop";

std::string with_version(const std::string& version) {
  return base_text + " Version/" + version + " Safari/605.1.15 WexoDesktop";
}

// The key whose following string element holds the version.
const std::string marker = "<key>CFBundleShortVersionString</key>";

// Safari's bundle information as it lays out the version, with `value` inside the string element.
std::string info_plist(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>com.apple.Safari</string>\n"
         "\t" + marker + "\n\t<string>" + value + "</string>\n"
         "\t<key>CFBundleVersion</key>\n\t<string>19618.1.15.11.14</string>\n"
         "</dict>\n</plist>\n";
}

struct InfoCase {
  std::string name;
  std::string content;
  std::string user_agent;
};

class ShellUserAgentTest : public testing::TestWithParam<InfoCase> {
 protected:
  // Names the file after the case so each parameter writes its own path, and remembers it for
  // TearDown.
  std::string write_info(const std::string& content) {
    path_ = std::filesystem::path(testing::TempDir()) / ("shell_user_agent_" + GetParam().name + ".plist");
    std::ofstream(path_, std::ios::binary) << content;
    return path_.string();
  }
  // Removes the file even after a failed test, and does nothing if none was written.
  void TearDown() override {
    if (!path_.empty()) std::filesystem::remove(path_);
  }

 private:
  std::filesystem::path path_;
};

TEST_P(ShellUserAgentTest, ReadsTheVersionFromTheBundleInformation) {
  EXPECT_EQ(wexo::build_user_agent_from_file(write_info(GetParam().content)), GetParam().user_agent);
}

// Case names double as test names. The cases show the rules: ASCII or Unicode white space around
// the value is trimmed; without a close tag the value runs to the next marker or the end of text,
// so a key element in between spoils it; and a file that is not valid UTF-8 gives no version.
INSTANTIATE_TEST_SUITE_P(
    InfoFiles, ShellUserAgentTest,
    testing::Values(
        InfoCase{"Release", info_plist("17.4.1"), with_version("17.4.1")},
        InfoCase{"BlanksAndLineBreaksAround", info_plist("\n\t\t 17.4.1 \r\n\t"), with_version("17.4.1")},
        InfoCase{"UnicodeWhiteSpaceAround", info_plist("\xC2\xA0\xE3\x80\x80" "17.4\xE2\x80\xA8\xC2\x85"),
                 with_version("17.4")},
        InfoCase{"BetaLetter", info_plist("17.5b1"), without_version},
        InfoCase{"BlankInside", info_plist("17.5 beta"), without_version},
        InfoCase{"EmptyElement", info_plist(""), without_version},
        InfoCase{"WhiteSpaceOnly", info_plist(" \n "), without_version},
        InfoCase{"DotsOnly", info_plist("..."), with_version("...")},
        InfoCase{"FullWidthDigits", info_plist("\xEF\xBC\x91\xEF\xBC\x97.4"), without_version},
        InfoCase{"NoMarker", "<dict><key>CFBundleVersion</key><string>17.4.1</string></dict>", without_version},
        InfoCase{"NoStringAfterMarker", "<dict><string>17.4.1</string>" + marker + "<integer>17</integer></dict>",
                 without_version},
        // The value is looked for between the first marker and the next one only.
        InfoCase{"StringOnlyAfterRepeatedMarker", marker + "<true/>" + marker + "<string>17.4.1</string>",
                 without_version},
        InfoCase{"MissingCloseTagAtEndOfText", marker + "\n<string>17.4.1\n", with_version("17.4.1")},
        InfoCase{"MissingCloseTagBeforeNextMarker", marker + "<string>17.4.1 " + marker + "<string>1</string>",
                 with_version("17.4.1")},
        InfoCase{"MissingCloseTagBeforeNextString",
                 marker + "<string>17.4.1\n<key>CFBundleVersion</key><string>19618</string>", without_version},
        InfoCase{"InvalidUtf8", info_plist("17.4.1") + "<!-- \xC3\x28 -->", without_version}),
    [](const testing::TestParamInfo<InfoCase>& info) { return info.param.name; });

TEST(ShellUserAgentFileTest, MissingFileGivesNoVersion) {
  const std::string missing = (std::filesystem::path(testing::TempDir()) / "shell_user_agent_missing.plist").string();
  // Removed first so the path surely does not exist.
  std::filesystem::remove(missing);
  EXPECT_EQ(wexo::build_user_agent_from_file(missing), without_version);
}

TEST(ShellUserAgentFileTest, WithoutSafariTheTextHasNoVersion) {
  // Without Safari the real path is missing, which must give the same versionless text as a
  // missing file.
  if (std::filesystem::exists(wexo::safari_info_path)) GTEST_SKIP() << "Safari is installed on this machine";
  EXPECT_EQ(wexo::build_user_agent(), without_version);
}

TEST(ShellUserAgentFileTest, VersionCharactersAreDotsAndAsciiDigitsOnly) {
  for (const char* version : {"", "17.4.1", "...", "0123456789"}) {
    // The empty string has no offending character, so this check alone does not reject an empty
    // version.
    EXPECT_FALSE(wexo::has_non_version_char(version)) << version;
  }
  for (const char* other : {"17.4a", " 17", "17,4", "-1", "\xEF\xBC\x91", "1\xC2\xA0"}) {
    EXPECT_TRUE(wexo::has_non_version_char(other)) << other;
  }
}

}  // namespace
