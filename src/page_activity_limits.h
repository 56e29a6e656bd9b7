// Bounds on what page activity may set off. A page may open windows and hand
// URLs to the desktop's default handler without any click, so without these a
// page could open windows until memory runs out, or start the browser a
// thousand times.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace wexo {

// Sign-in pop-ups open at once. A sign-in needs one; a user who starts another
// while the first is still open, or leaves one or two behind, stays within
// this. A flood is stopped at a few windows of some 10 MiB each.
inline constexpr std::size_t max_open_popups = 4;
// Hand-offs to the default handler in any one second. A person clicking links
// to mail, telephone or other sites does not reach it; a flood starts at most
// this many programs a second.
inline constexpr std::size_t max_hand_offs_per_second = 3;

// Admits at most a given number of events in any span of one second.
class RateLimit {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RateLimit(std::size_t per_second) : per_second_(per_second) {}
  // Whether an event at `now` is admitted; an admitted event counts from then on.
  bool admit(Clock::time_point now);

 private:
  std::size_t per_second_;
  std::deque<Clock::time_point> admitted_;  // within the last second, oldest first
};

// What the main web view and its pop-ups share. Main thread only.
struct PageActivity {
  RateLimit hand_offs{max_hand_offs_per_second};
  std::vector<std::string> popup_labels;  // pop-ups created and perhaps still open
};

}  // namespace wexo
