#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "weft/command_message.h"
#include "weft/json.h"

namespace {

using weft::Json;

const std::string header = R"({"cmd":"set_badge","href":"https://app.example/room","view":"main"})";

TEST(WeftCommandMessage, ReadsTheHeaderAndLeavesTheArgumentsUnread) {
  const std::string text = header + "\n{\"count\": [not json";  // the arguments are a view into it
  const auto message = weft::read_command_message(text);
  ASSERT_TRUE(message.ok()) << message.error().message;
  EXPECT_EQ(message->command, "set_badge");
  EXPECT_EQ(message->href, "https://app.example/room");
  EXPECT_EQ(message->view, "main");
  EXPECT_EQ(message->arguments, "{\"count\": [not json");
  EXPECT_FALSE(message->oversized);
}

TEST(WeftCommandMessage, RefusesMessagesWithoutAUsableHeader) {
  const char* cases[] = {
      "",
      R"({"cmd":"set_badge","href":"https://a/","view":"main"})",  // no line break
      "[1,2]\n{}",
      "not json\n{}",
      R"({"href":"https://a/","view":"main"})" "\n{}",
      R"({"cmd":7,"href":"https://a/","view":"main"})" "\n{}",
      R"({"cmd":"notify","view":"main"})" "\n{}",
      R"({"cmd":"notify","href":"https://a/"})" "\n{}",
      R"({"cmd":"notify","href":"https://a/","view":null})" "\n{}",
  };
  for (const char* text : cases) {
    const auto message = weft::read_command_message(text);
    ASSERT_FALSE(message.ok()) << text;
    EXPECT_EQ(message.error().message, "invalid command message") << text;
  }
}

TEST(WeftCommandMessage, NameAndArgumentsOverTheLimitAreOversized) {
  const std::size_t limit = weft::max_command_message_size;
  const std::string name = "set_badge";
  // Name and arguments count; the header's other members do not.
  const auto at_limit = weft::read_command_message(header + "\n" + std::string(limit - name.size(), ' '));
  ASSERT_TRUE(at_limit.ok());
  EXPECT_FALSE(at_limit->oversized);
  const auto over = weft::read_command_message(header + "\n" + std::string(limit - name.size() + 1, ' '));
  ASSERT_TRUE(over.ok());
  EXPECT_TRUE(over->oversized);

  // The sender measured and left the arguments out, and the name too when that alone was over.
  const auto measured = weft::read_command_message(
      R"({"cmd":"notify","href":"https://a/","view":"main","size":104857600})" "\n");
  ASSERT_TRUE(measured.ok());
  EXPECT_TRUE(measured->oversized);
  EXPECT_EQ(measured->command, "notify");
  const auto nameless =
      weft::read_command_message(R"({"href":"https://a/","view":"main","size":104857600})" "\n");
  ASSERT_TRUE(nameless.ok());
  EXPECT_TRUE(nameless->oversized);
  EXPECT_EQ(nameless->command, std::nullopt);

  EXPECT_EQ(weft::oversized_command_error(std::string("notify")),
            "Command notify refused: message larger than 1048576 bytes");
  EXPECT_EQ(weft::oversized_command_error(std::nullopt), "Command refused: message larger than 1048576 bytes");
}

TEST(WeftCommandMessage, KeepsEveryCharacterOfTheName) {
  const auto message =
      weft::read_command_message(R"({"cmd":"set_badge\u0000x","href":"https://a/","view":"main"})" "\n{}");
  ASSERT_TRUE(message.ok());
  EXPECT_EQ(message->command, std::string("set_badge\0x", 11));
}

TEST(WeftPageJson, ReadsLoneSurrogateEscapesAsReplacementCharacters) {
  const struct {
    const char* text;  // a JSON string as JSON.stringify writes it
    const char* value;
  } cases[] = {
      {R"("Ana: \ud83d")", "Ana: \uFFFD"},             // cut after the leading half
      {R"("\ude00 tail")", "\uFFFD tail"},             // a trailing half alone
      {R"("\ud83d\ude00")", "\U0001F600"},             // a whole pair is the emoji
      {R"("\uD83D\uDE00")", "\U0001F600"},             // in capitals too
      {R"("\ud83d\ud83d\ude00")", "\uFFFD\U0001F600"}, // a leading half before a whole pair
      {R"("\ud83d\u0041")", "\uFFFDA"},                // a leading half before another escape
      {R"("\ud83d\\ude00")", "\uFFFD\\ude00"},         // an escaped backslash starts no escape
      {R"("\\ud83d")", "\\ud83d"},
      {R"("\ude00\ud83d")", "\uFFFD\uFFFD"},           // halves in the wrong order
      {R"("a\u0000b")", nullptr},                      // NUL is kept: checked below
  };
  for (const auto& c : cases) {
    const auto value = weft::parse_page_json(c.text);
    ASSERT_TRUE(value) << c.text;
    if (c.value) {
      EXPECT_EQ(*value, Json(c.value)) << c.text;
    }
  }
  EXPECT_EQ(*weft::parse_page_json(R"("a\u0000b")"), Json(std::string("a\0b", 3)));

  const auto nested = weft::parse_page_json(R"({"title":"Ana: \ud83d","data":{"k":["\udc00"]}})");
  ASSERT_TRUE(nested);
  EXPECT_EQ((*nested)["title"], "Ana: \uFFFD");
  EXPECT_EQ((*nested)["data"]["k"][0], "\uFFFD");
}

TEST(WeftPageJson, RefusesWhatIsNotJson) {
  for (const char* text : {"", "{", R"("\uZZZZ")", R"("\ud83")", "[1,]", "{\"a\":1} x", R"("\q")"}) {
    EXPECT_EQ(weft::parse_page_json(text), std::nullopt) << text;
  }
}

}  // namespace
