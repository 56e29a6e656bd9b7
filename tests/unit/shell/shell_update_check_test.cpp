/*
 * Checks how an update check becomes a dialog: the page's answer text is read as a JSON string to
 * get a state, the state maps to one of three outcomes, and each outcome has its own dialog. The
 * last test covers the callback that carries a poll's answer back through a channel, including
 * when the receiver is gone or the callback is dropped.
 */
#include "update_check.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

using wexo::UpdateOutcome;

TEST(ShellUpdateState, TakesOnlyAJsonTextAsTheState) {
  const struct {
    const char* answer;
    std::optional<std::string> state;
  } cases[] = {
      {"\"latest\"", "latest"},
      {"\"checking\"", "checking"},
      {" \n\"available\"\t ", "available"},  // blanks around the value
      {"\"\"", ""},
      {"\"\\u00e9t\\u00e9\"", "\u00e9t\u00e9"},
      {"null", std::nullopt},  // no update object
      {"", std::nullopt},      // the script gave no value
      {"   ", std::nullopt},
      {"5", std::nullopt},
      {"true", std::nullopt},
      {"{\"state\":\"latest\"}", std::nullopt},
      {"[\"latest\"]", std::nullopt},
      {"\"latest\"x", std::nullopt},  // trailing characters
      {"\"latest\" \"idle\"", std::nullopt},
      {"\"latest", std::nullopt},
      {"latest", std::nullopt},
  };
  // Only an answer that is wholly one JSON string, blanks around it allowed, gives a state, with
  // its escapes decoded; null, other types or extra text give none.
  for (const auto& c : cases) {
    EXPECT_EQ(wexo::read_update_state(c.answer), c.state) << "answer: " << c.answer;
  }
}

TEST(ShellUpdateOutcome, OnlyAvailableAndLatestAreNotFailures) {
  const struct {
    std::optional<std::string> state;
    UpdateOutcome outcome;
  } cases[] = {
      {"available", UpdateOutcome::available}, {"latest", UpdateOutcome::latest},
      {"error", UpdateOutcome::failed},        {"idle", UpdateOutcome::failed},
      {"checking", UpdateOutcome::failed},     {std::nullopt, UpdateOutcome::failed},
      {"Latest", UpdateOutcome::failed},       {"", UpdateOutcome::failed},
  };
  // Matching is exact and case-sensitive; anything but the two strings, including no state, is a
  // failure.
  for (const auto& c : cases) {
    EXPECT_EQ(wexo::update_outcome(c.state), c.outcome) << c.state.value_or("(none)");
  }
}

TEST(ShellUpdateDialog, EachOutcomeHasItsTextsKindAndButtons) {
  const struct {
    UpdateOutcome outcome;
    const char* title;
    const char* message;
    weft::MessageKind kind;
    std::optional<weft::TwoButtons> buttons;  // nothing: the single OK button
  } cases[] = {
      {UpdateOutcome::available, "Update available", "A new version of Wexo World is ready. Reload to update.",
       weft::MessageKind::info, weft::TwoButtons{"Reload", "Later"}},
      {UpdateOutcome::latest, "You're up to date", "You're on the latest version of Wexo World.",
       weft::MessageKind::info, std::nullopt},
      {UpdateOutcome::failed, "Couldn't check for updates",
       "Check your internet connection and try again, or reload now.", weft::MessageKind::warning,
       weft::TwoButtons{"Reload", "Cancel"}},
  };
  for (const auto& c : cases) {
    const weft::MessageDialog dialog = wexo::update_dialog(c.outcome, "Wexo World");
    EXPECT_EQ(dialog.title, c.title);
    EXPECT_EQ(dialog.message, c.message);
    EXPECT_EQ(dialog.kind, c.kind) << c.title;
    // Two-button cases must get that variant with the labels in order; the others must hold the
    // single OK button.
    if (c.buttons) {
      const auto* two = std::get_if<weft::TwoButtons>(&dialog.buttons);
      ASSERT_NE(two, nullptr) << c.title;
      EXPECT_EQ(two->first, c.buttons->first);
      EXPECT_EQ(two->second, c.buttons->second);
    } else {
      EXPECT_TRUE(std::holds_alternative<weft::OkButton>(dialog.buttons)) << c.title;
    }
    // Each dialog comes without a parent window or an answer callback.
    EXPECT_FALSE(dialog.parent) << c.title;
    EXPECT_FALSE(dialog.on_answer) << c.title;
  }
}

TEST(ShellUpdateDialog, NamesTheProductItIsGiven) {
  EXPECT_EQ(wexo::update_dialog(UpdateOutcome::latest, "Wexo World Dev").message,
            "You're on the latest version of Wexo World Dev.");
}

// Each poll has its own channel: an answer that comes after its poll gave up goes nowhere.
TEST(ShellUpdateStateForwarding, SendsTheAnswerOnItsPollsChannelOnly) {
  weft::Channel<std::string> reply;
  auto forward = wexo::forward_update_state(reply.sender());
  // The text arrives as is, so a receive with a deadline of now still finds it.
  forward("\"latest\"");
  EXPECT_EQ(reply.receive_until(std::chrono::steady_clock::now()), "\"latest\"");

  std::function<void(std::string)> late;
  {
    weft::Channel<std::string> abandoned;
    // The channel ends with this block, so the later call sends to a receiver that no longer
    // exists.
    late = wexo::forward_update_state(abandoned.sender());
  }
  late("\"checking\"");  // must neither fail nor block

  // Dropped uncalled, the callback releases the waiting side at once.
  weft::Channel<std::string> unanswered;
  std::optional<std::function<void(std::string)>> dropped = wexo::forward_update_state(unanswered.sender());
  // Destroying the uncalled callback must release the receiver, so the receive returns nothing
  // well before its five-second deadline, as the four-second check shows.
  dropped.reset();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(unanswered.receive_until(started + std::chrono::seconds(5)), std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}

}  // namespace
