/*
 * Thin wrappers over setenv and getenv; an unset variable reads as an empty string.
 */
#include "platform/environment.h"

#include <stdlib.h>

namespace platform {

bool SetEnvironmentVariable(const std::string& name, const std::string& value) {
  // The overwrite flag 1 replaces an existing value.
  return setenv(name.c_str(), value.c_str(), 1) == 0;
}

std::string EnvironmentValue(const char* name) {
  const char* v = getenv(name);
  return v ? v : "";
}

}  // namespace platform
