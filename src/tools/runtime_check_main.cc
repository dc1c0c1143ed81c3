// runtime_check FMA|AVX: tells the pre-processor whether this processor has the feature, as
// "FMA: true" or "FMA: false" on standard output. Exit code 0, or 2 for a usage error.
#include <stdio.h>
#include <string.h>

#include "common/usage.h"

int main(int argc, char** argv) {
  const char kUsage[] = "usage: runtime_check FMA|AVX\n";
  if (usage::Asked(argc, argv)) return usage::Help(kUsage);
  if (argc != 2) return usage::Bad(kUsage);
  __builtin_cpu_init();
  bool present = false;
  if (strcmp(argv[1], "FMA") == 0) {
    present = __builtin_cpu_supports("fma");
  } else if (strcmp(argv[1], "AVX") == 0) {
    present = __builtin_cpu_supports("avx");
  } else {
    fprintf(stderr, "runtime_check: unknown feature %s\n", argv[1]);
    return 2;
  }
  printf("%s: %s\n", argv[1], present ? "true" : "false");
  return 0;
}
