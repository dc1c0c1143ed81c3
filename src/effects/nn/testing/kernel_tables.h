// Test helper: runs a check once per table of network kernels this processor has.
#ifndef QORU_EFFECTS_NN_TESTING_KERNEL_TABLES_H_
#define QORU_EFFECTS_NN_TESTING_KERNEL_TABLES_H_

#include <gtest/gtest.h>

#include "effects/nn/net_kernels.h"

namespace effects {

// Runs the body once per kernel table this processor has (AVX2, then the plain one).
class EachKernelTable {
 public:
  ~EachKernelTable() { kernels::Force(nullptr); }
  template <typename F>
  void Run(F body) {
    for (const kernels::Table* t : kernels::Runnable()) {
      SCOPED_TRACE(t == &kernels::base::kTable ? "plain kernels" : "AVX2 kernels");
      kernels::Force(t);
      body();
    }
    kernels::Force(nullptr);
  }
};

}  // namespace effects

#endif  // QORU_EFFECTS_NN_TESTING_KERNEL_TABLES_H_
