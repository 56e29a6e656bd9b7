// The offline page as the program ships it: stored in the asset table, and
// admitted by its own content-security policy.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "../../support/sha256.h"
#include "context/app_context.h"
#include "weft/assets.h"

namespace {

// Binary mode keeps line endings as stored, so the text can equal the embedded bytes byte for
// byte. A missing file yields an empty string, which the caller's ASSERT catches.
std::string read_source_page() {
  std::ifstream in(WEXO_SOURCE_DIR "/www/index.html", std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Copies the asset bytes into a string so tests can compare and search it. An unknown path gives
// nullopt.
std::optional<std::string> lookup(std::string_view path) {
  const auto bytes = weft::lookup_asset(wexo::context::embedded_assets(), path);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// Padded base64, used to form the 'sha256-…' source of a content-security policy. For 32 bytes the
// loop runs 11 times: 10 full groups, then a last group with left == 2. That gives 44 characters
// ending in one '='.
std::string base64(const std::array<std::uint8_t, 32>& bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // left counts the bytes from i to the end; any value above 2 means a full three-byte group.
    const std::size_t left = bytes.size() - i;
    const std::uint32_t group = std::uint32_t{bytes[i]} << 16 | (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (left > 2 ? bytes[i + 2] : 0);
    text += alphabet[group >> 18 & 63];
    text += alphabet[group >> 12 & 63];
    // With one byte left, the third and fourth characters are padding; with two left, only the
    // fourth is.
    text += left > 1 ? alphabet[group >> 6 & 63] : '=';
    text += left > 2 ? alphabet[group & 63] : '=';
  }
  return text;
}

// The text strictly between the first `open` and the next `close` after it; empty when absent.
std::string between(std::string_view text, std::string_view open, std::string_view close) {
  const auto start = text.find(open);
  if (start == std::string_view::npos) return {};
  // The search for close starts after open, so a close text inside the opener is not matched. For
  // example, between("a<b>c</b>", "<b>", "</b>") returns "c".
  const auto end = text.find(close, start + open.size());
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(start + open.size(), end - start - open.size()));
}

class ContextOfflinePageTest : public ::testing::Test {
 protected:
  // A missing asset leaves the page empty, so the fixture's tests fail on their searches instead
  // of throwing from value().
  std::string page = lookup("/index.html").value_or("");
};

TEST(ContextOfflinePageAssetTest, LookupYieldsTheSourceFileAnewOnEveryCall) {
  const std::string source = read_source_page();
  ASSERT_FALSE(source.empty());
  // Asking twice shows that a lookup neither consumes nor changes the stored bytes.
  EXPECT_EQ(lookup("/index.html"), source);
  EXPECT_EQ(lookup("/index.html"), source);
}

TEST(ContextOfflinePageAssetTest, PathsMatchExactly) {
  // A missing leading slash, changed case, a shorter extension, a trailing slash and the empty
  // path must all miss.
  for (const char* path : {"index.html", "/INDEX.HTML", "/index.htm", "/index.html/", ""}) {
    EXPECT_EQ(lookup(path), std::nullopt) << path;
  }
}

TEST(ContextOfflinePageAssetTest, AddsNoHashSourcesToThePagePolicy) {
  // The page's script hash lives in its own meta tag, so the asset table must add no hash sources
  // at all.
  const weft::CspHashes hashes = weft::page_csp_hashes(wexo::context::embedded_assets(), "/index.html");
  EXPECT_TRUE(hashes.global.empty());
  EXPECT_TRUE(hashes.page.empty());
}

TEST_F(ContextOfflinePageTest, PolicyAdmitsExactlyTheInlineScript) {
  const std::string script = between(page, "<script>", "</script>");
  ASSERT_FALSE(script.empty());
  // The policy is the content attribute's value, cut at the next double quote.
  const std::string policy = between(page, "<meta http-equiv=\"Content-Security-Policy\" content=\"", "\"");
  // The hash is taken over the exact text between the script tags, whitespace included, so any
  // edit to the script must also update the policy.
  EXPECT_EQ(policy, "default-src 'self'; script-src 'self' 'sha256-" + base64(wexo::test::sha256(script)) +
                        "'; style-src 'self' 'unsafe-inline'; connect-src https:; img-src 'self' data:");
}

TEST_F(ContextOfflinePageTest, ShowsTheEnglishTextsUntilItsScriptRuns) {
  for (const char* markup : {
           "<!doctype html>\n<html lang=\"en\">",
           "<h1 data-i18n=\"title\">Can't connect to Wexo World</h1>",
           "<p data-i18n=\"body\">Check your internet connection and try again.</p>",
           "<p class=\"status\" id=\"status\" role=\"status\"></p>",
           "<button type=\"button\" id=\"retry\" data-i18n=\"retry\">Retry</button>",
       }) {
    // The English texts sit in the markup itself, so the page reads correctly even if its script
    // never runs.
    EXPECT_NE(page.find(markup), std::string::npos) << markup;
  }
}

TEST_F(ContextOfflinePageTest, ScriptCarriesBothLanguagesAndTheHealthTimeout) {
  struct Entry {
    const char* language;
    const char* key;
    const char* text;
  };
  const Entry entries[] = {
      {"en", "title", "Can't connect to Wexo World"},
      {"en", "body", "Check your internet connection and try again."},
      {"en", "retry", "Retry"},
      {"en", "checking", "Connecting\u2026"},
      {"en", "stillOffline", "Still can't connect. Please try again."},
      {"th", "title", "ไม่สามารถเชื่อมต่อ Wexo World ได้"},
      {"th", "body", "กรุณาตรวจสอบการเชื่อมต่ออินเทอร์เน็ตแล้วลองใหม่อีกครั้ง"},
      {"th", "retry", "ลองใหม่"},
      {"th", "checking", "กำลังเชื่อมต่อ\u2026"},
      {"th", "stillOffline", "ยังเชื่อมต่อไม่ได้ กรุณาลองใหม่อีกครั้ง"},
  };
  const std::string script = between(page, "<script>", "</script>");
  for (const Entry& entry : entries) {
    // Each language table is cut at the first '}' after "en: {" or "th: {", so the table must hold
    // no nested braces before its entries.
    const std::string table = between(script, std::string(entry.language) + ": {", "}");
    // Each entry must appear exactly as key: "text" followed by a comma.
    const std::string line = std::string(entry.key) + ": \"" + entry.text + "\",";
    EXPECT_NE(table.find(line), std::string::npos) << entry.language << " " << line;
  }
  // Matched as literal text, so renaming the constant or changing its spacing fails this check.
  EXPECT_NE(script.find("const HEALTH_TIMEOUT_MS = 8000;"), std::string::npos);
}

}  // namespace
