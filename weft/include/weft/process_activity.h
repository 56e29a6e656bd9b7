// Keeping the system from napping the process (App Nap on macOS).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace weft {

// Held for as long as the activity should last.
class ProcessActivity {
 public:
  ProcessActivity(std::uint64_t options, std::string reason) : options_(options), reason_(std::move(reason)) {}
  std::uint64_t options() const { return options_; }
  const std::string& reason() const { return reason_; }

 private:
  std::uint64_t options_;
  std::string reason_;
};

// Linux has no App Nap: the activity is recorded and nothing else happens; a
// process here is never napped while its windows are hidden.
std::shared_ptr<ProcessActivity> begin_process_activity(std::uint64_t options, std::string reason);

}  // namespace weft
