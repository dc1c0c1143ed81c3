// The client's side of the pre-processor link, as a client application plays it: it makes the
// semaphores and the frame area, starts qoru_vpp with their names, waits until it is ready,
// connects to its command pipe, and exchanges frames. Used by vpp-host, its tests and the
// benchmark; docs/vpp.md describes the same steps for client authors.
#ifndef QORU_TOOLS_VPP_HOST_HOST_SESSION_H_
#define QORU_TOOLS_VPP_HOST_HOST_SESSION_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "platform/named_semaphore.h"
#include "platform/pipe_client.h"
#include "platform/shared_memory.h"
#include "tools/vpp_host/video_io.h"
#include "vpp/frame_area.h"

namespace vpphost {

struct HostNames {
  std::string sem_read, sem_write, sem_start, mapping, pipe;
};

// Names private to this process and call: "qoru-vpp-<pid>-<random>-read" and so on.
HostNames MakeHostNames();

// The command-line arguments that pass the names (and, when host_pid is not 0, our process id).
std::vector<std::string> VppArguments(const HostNames& names, int host_pid);

class HostSession {
 public:
  HostSession() = default;
  // Ends a qoru_vpp still running and removes the names.
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Semaphores read 0 of 1, write 1 of 1, start 0 of 1, and the frame area of area_size bytes.
  bool Create(const HostNames& names, size_t area_size, std::string* err);
  // Starts the program with `args` (VppArguments, or anything a test wants to pass).
  bool Launch(const std::string& program, const std::vector<std::string>& args,
              bool child_stdout_to_stderr, std::string* err);
  // Waits for a release of the start semaphore. False when the program ended first or the time
  // ran out. The first release means "ready", the second "ended".
  bool WaitStartRelease(int timeout_ms, std::string* err);
  // Connects to the command pipe, trying again until it appears (it is made after readiness).
  bool ConnectPipe(int timeout_ms, std::string* err);
  bool Send(const std::string& command, std::string* err);
  void ClosePipe() { pipe_.Close(); }

  // Writes the header (tight strides) and the input planes. The output planes are set to a copy
  // of the input when copy_to_output (a frame the effects leave alone then still shows), else
  // left as they are.
  void PutFrame(const I420Image& frame, bool copy_to_output);
  // Writes a raw header (tests of bad headers).
  void PutHeader(const qoru::FrameHeader& header);
  // Fills the output planes of the frame in the header with one byte.
  void FillOutput(uint8_t value);
  // Releases the read semaphore and waits for the write semaphore. *ms: the time between them.
  // False when the program ended or the time ran out.
  bool Exchange(int timeout_ms, double* ms, std::string* err);
  // The output planes of the frame whose header lies in the area (tight strides assumed).
  void GetOutput(I420Image* frame) const;

  // Waits for the program's end.
  bool WaitExit(int timeout_ms, int* exit_code);
  bool running() const { return child_.running(); }
  int pid() const { return child_.pid(); }
  uint8_t* area() const { return area_.data(); }
  const HostNames& names() const { return names_; }
  platform::NamedSemaphore& read_semaphore() { return read_; }
  platform::NamedSemaphore& write_semaphore() { return write_; }
  platform::NamedSemaphore& start_semaphore() { return start_; }

 private:
  HostNames names_;
  platform::NamedSemaphore read_, write_, start_;
  platform::SharedMemory area_;
  platform::PipeClient pipe_;
  platform::ChildProcess child_;
  bool write_taken_ = false;  // the write semaphore's first count (area free) has been taken
  bool created_ = false;
};

}  // namespace vpphost

#endif  // QORU_TOOLS_VPP_HOST_HOST_SESSION_H_
