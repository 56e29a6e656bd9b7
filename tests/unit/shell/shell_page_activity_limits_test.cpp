// The bound on hand-offs to the default handler: a few in any one second.
#include <gtest/gtest.h>

#include "page_activity_limits.h"

namespace {

using namespace std::chrono_literals;
using wexo::RateLimit;

TEST(ShellPageActivityLimits, AdmitsAFewEventsInAnyOneSecondAndCountsOnlyTheAdmitted) {
  RateLimit limit(3);
  const RateLimit::Clock::time_point start{};
  const struct {
    std::chrono::milliseconds at;
    bool admitted;
  } events[] = {
      {0ms, true},    {100ms, true},   {200ms, true},
      {300ms, false}, {999ms, false},  // a flood within the second
      {1000ms, true},                  // the first has left the window
      {1050ms, false},                 // refused ones did not count, admitted ones still do
      {1100ms, true},  {1200ms, true}, {1201ms, false},
      {5000ms, true},  {5000ms, true}, {5000ms, true}, {5000ms, false},  // after a pause, a fresh burst
  };
  for (const auto& e : events) EXPECT_EQ(limit.admit(start + e.at), e.admitted) << e.at.count() << " ms";
}

}  // namespace
