/*
 * Creates a ProcessActivity from the options and reason, held by a shared pointer.
 */
#include "weft/process_activity.h"

namespace weft {

std::shared_ptr<ProcessActivity> begin_process_activity(std::uint64_t options, std::string reason) {
  return std::make_shared<ProcessActivity>(options, std::move(reason));
}

}  // namespace weft
