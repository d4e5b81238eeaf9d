/*
 * Checks, in builds without NDEBUG, the order in which each thread takes its ranked locks. A fault
 * is counted and logged, but the lock is still recorded, so the matching release finds it.
 */
#include "brelvano/app/lock_order.hpp"

#include "brelvano/app/logging.hpp"

#include <algorithm>
#include <atomic>
#include <string_view>
#include <vector>

namespace brelvano::app::lock_order {
namespace {

std::atomic<std::uint64_t> g_faults{0};

#ifndef NDEBUG
// Per thread and in order of taking, so it needs no lock of its own.
thread_local std::vector<LockRank> t_held;

std::string_view rank_name(LockRank rank) {
  switch (rank) {
    case LockRank::runtime: return "runtime";
    case LockRank::session: return "session";
    case LockRank::settings: return "settings";
    case LockRank::member: return "member";
  }
  return "?";
}
#endif

}  // namespace

#ifndef NDEBUG
void acquiring(LockRank rank) {
  // The one permitted nesting is session under runtime; session first and then runtime is a fault.
  const bool allowed = t_held.empty() || (t_held.size() == 1 && t_held.front() == LockRank::runtime &&
                                          rank == LockRank::session);
  if (!allowed) {
    g_faults.fetch_add(1);
    kStateLog.error("lock order: the {} lock taken while holding the {} lock", rank_name(rank),
                    rank_name(t_held.back()));
  }
  t_held.push_back(rank);
}

void released(LockRank rank) {
  // Searches from the newest entry, so locks may be released out of order: releasing runtime from
  // [runtime, session] leaves [session].
  if (const auto found = std::find(t_held.rbegin(), t_held.rend(), rank); found != t_held.rend()) {
    t_held.erase(std::next(found).base());
  }
}
#endif

std::uint64_t faults() { return g_faults.load(); }

}  // namespace brelvano::app::lock_order
