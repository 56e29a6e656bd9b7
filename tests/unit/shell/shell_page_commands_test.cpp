/*
 * Checks the page command helpers against tables of inputs and expected results: cutting text by
 * Unicode scalar values with an ellipsis, the size bound on JSON attached to a notification,
 * clamping a badge count, and the script that replays a notification click into the page. Each row
 * is run through its helper, with the input printed on failure.
 */
#include "page_commands.h"

#include <gtest/gtest.h>

namespace {

using weft::Json;

// Concatenates unit the given number of times; zero times gives an empty string.
std::string repeat(std::string_view unit, std::size_t times) {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) text += unit;
  return text;
}

TEST(ShellTruncateChars, CountsUnicodeScalarValuesNotBytes) {
  const std::string thai_letter = "\u0E01";  // three bytes in UTF-8
  const struct {
    std::string text;
    std::size_t limit;
    std::string expected;
  } cases[] = {
      {repeat("a", 120), 120, repeat("a", 120)},
      {repeat("a", 121), 120, repeat("a", 120) + "\u2026"},
      {repeat(thai_letter, 120), 120, repeat(thai_letter, 120)},
      {repeat(thai_letter, 121), 120, repeat(thai_letter, 120) + "\u2026"},
      {repeat("b", 301), 300, repeat("b", 300) + "\u2026"},
      {"", 120, ""},
      {"a \U0001F600 b", 2, "a \u2026"},  // no blanks are trimmed before the mark
      {"\U0001F600\U0001F600", 1, "\U0001F600\u2026"},
  };
  // Text within the limit comes back as is; longer text keeps exactly limit scalar values plus one
  // ellipsis, e.g. 121 three-byte letters with limit 120 give 120 letters and the mark.
  for (const auto& c : cases) {
    EXPECT_EQ(wexo::truncate_chars(c.text, c.limit), c.expected) << c.text.size() << " bytes, limit " << c.limit;
  }
}

TEST(ShellNotificationData, AttachesCompactJsonOfAtMost1024Bytes) {
  // {"k":"xxx..."} is 8 bytes around the string.
  const auto sized = [](std::size_t bytes) { return Json{{"k", std::string(bytes - 8, 'x')}}; };
  // Guards the helper: the value must serialize to exactly the requested size, so the 1024 and
  // 1025 rows test the bound, not the padding.
  ASSERT_EQ(weft::to_json_text(sized(1024)).size(), 1024u);

  EXPECT_EQ(wexo::notification_extra(sized(1024)).at("wexo"), sized(1024));
  EXPECT_TRUE(wexo::notification_extra(sized(1025)).empty());
  EXPECT_TRUE(wexo::notification_extra(std::nullopt).empty());
  // Falsy values are data too, and come back as they were.
  for (const Json& value : {Json(false), Json(0), Json("")}) {
    EXPECT_EQ(wexo::notification_extra(value).at("wexo"), value);
  }
  // Non-ASCII text is measured in UTF-8 bytes, not escaped.
  const Json thai = Json{{"k", repeat("\u0E01", 338)}};  // 8 + 338 * 3 = 1,022 bytes
  EXPECT_EQ(wexo::notification_extra(thai).size(), 1u);
}

TEST(ShellBadge, ShowsOneTo9999AndClearsForZeroAndBelow) {
  const struct {
    std::int64_t count;
    std::optional<std::int64_t> shown;
  } cases[] = {
      {0, std::nullopt}, {-5, std::nullopt}, {INT64_MIN, std::nullopt}, {1, 1},
      {9999, 9999},      {10000, 9999},      {std::int64_t{1} << 62, 9999}, {INT64_MAX, 9999},
  };
  // Counts above 9999, up to INT64_MAX, show 9999; zero and negatives show nothing.
  for (const auto& c : cases) EXPECT_EQ(wexo::badge_number(c.count), c.shown) << c.count;
}

TEST(ShellNotificationClick, DispatchesTheStoredValueOnlyOnSecurePagesOfTheOwnHosts) {
  const std::string dispatch = "window.dispatchEvent(new CustomEvent(\"wexo-desktop:notification-click\", "
                               "{ detail: {\"n\":1,\"room\":\"a\\\"b\"} }))";
  EXPECT_EQ(wexo::notification_click_script(Json{{"room", "a\"b"}, {"n", 1}}, {"app.example.com", "localhost"}),
            "if (window.location.protocol === \"https:\" && (false || window.location.hostname === "
            "\"app.example.com\" || window.location.hostname === \"localhost\")) " + dispatch);
  // Without hosts no page may have sent it; a host is written as a JSON string, whatever it holds.
  EXPECT_EQ(wexo::notification_click_script(Json(false), {}),
            "if (window.location.protocol === \"https:\" && (false)) window.dispatchEvent(new "
            "CustomEvent(\"wexo-desktop:notification-click\", { detail: false }))");
  // The host goes in as a JSON string, so its quote is escaped and the text stays one comparison.
  EXPECT_NE(wexo::notification_click_script(Json(0), {"x\") || (true"}).find(R"(=== "x\") || (true"))"),
            std::string::npos);
}

}  // namespace
