/*
 * Each admit first drops times a second or more old, then admits only while fewer than the limit
 * remain.
 */
#include "page_activity_limits.h"

namespace wexo {

bool RateLimit::admit(Clock::time_point now) {
  while (!admitted_.empty() && now - admitted_.front() >= std::chrono::seconds(1)) admitted_.pop_front();
  if (admitted_.size() >= per_second_) return false;
  admitted_.push_back(now);
  return true;
}

}  // namespace wexo
