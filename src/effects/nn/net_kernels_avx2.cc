// The kernels built for AVX2 and FMA (compiled with -mavx2 -mfma; see CMakeLists.txt), chosen at
// run time by kernels::Best on processors that have both.
#include "effects/nn/net_kernels.h"

#if defined(__x86_64__)
#define QORU_KERNEL_NS avx2
#include "effects/nn/net_kernels.inc"
#endif
