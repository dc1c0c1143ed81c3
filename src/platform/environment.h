// The process's own environment variables (inherited by the programs it starts).
#ifndef QORU_PLATFORM_ENVIRONMENT_H_
#define QORU_PLATFORM_ENVIRONMENT_H_

#include <string>

namespace platform {

// Sets `name` to `value` in this process's environment, replacing an earlier value. Call it only
// while no other thread reads the environment.
bool SetEnvironmentVariable(const std::string& name, const std::string& value);

// The value of `name` in this process's environment; "" when it is not set.
std::string EnvironmentValue(const char* name);

}  // namespace platform

#endif  // QORU_PLATFORM_ENVIRONMENT_H_
