/*
 * Logs an entry point's off-main-thread warning on the caller's target; an empty warning text logs
 * nothing.
 */
#include "brelvano/platform/main_thread_rules.hpp"

#include "log.hpp"

namespace brelvano::platform {

void warn_off_main(OffMainEntry entry, const char* target) {
  const auto& rule = off_main_rule(entry);
  if (rule.warning.empty()) return;
  log_target(target)->warn("{}", rule.warning);
}

}  // namespace brelvano::platform
