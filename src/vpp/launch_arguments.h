// The pre-processor's command-line record: the names of the objects it shares with its host.
#ifndef QORU_VPP_LAUNCH_ARGUMENTS_H_
#define QORU_VPP_LAUNCH_ARGUMENTS_H_

#include <cstdint>
#include <string>

namespace qoru {

struct LaunchArguments {
  std::string sem_read;      // --sem_read=: the host releases it when a frame waits
  std::string sem_write;     // --sem_write=: we release it when a frame is done
  std::string mapping;       // --mapping=: shared memory holding the frame area
  std::string pipe;          // --pipe=: the command pipe we serve
  std::string sem_start;     // --sem_start=: readiness and end
  int32_t host_proc_id = 0;  // --host_proc_id=: 0 means no watchdog
};

}  // namespace qoru

#endif  // QORU_VPP_LAUNCH_ARGUMENTS_H_
