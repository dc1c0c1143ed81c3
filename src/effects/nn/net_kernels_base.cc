// The kernels for any processor, and the choice of table.
#include "effects/nn/net_kernels.h"

#include <atomic>

#define QORU_KERNEL_NS base
#include "effects/nn/net_kernels.inc"

namespace effects {
namespace kernels {

namespace {
std::atomic<const Table*> forced{nullptr};
std::atomic<bool> baseline_only{false};
}

// The AVX2 kernels are also built with FMA, so both features must be present. The list is kept
// fastest first so that Best can take its front.
std::vector<const Table*> Runnable() {
  std::vector<const Table*> tables;
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) tables.push_back(&avx2::kTable);
#endif
  tables.push_back(&base::kTable);
  return tables;
}

const Table& Best() {
  if (const Table* t = forced.load(std::memory_order_relaxed)) return *t;
  if (baseline_only.load(std::memory_order_relaxed)) return base::kTable;
  // The fastest table is probed once, on the first call without a forced table or baseline-only
  // mode. Force and BaselineOnly still win later because they are checked first.
  static const Table* const best = Runnable().front();
  return *best;
}

void Force(const Table* table) { forced.store(table, std::memory_order_relaxed); }

void BaselineOnly(bool on) { baseline_only.store(on, std::memory_order_relaxed); }

}  // namespace kernels
}  // namespace effects
