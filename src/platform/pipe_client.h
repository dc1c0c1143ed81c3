// The client end of a named pipe that stays open for many messages (the client steering the
// pre-processor's command pipe). Names follow named_pipe.h.
#ifndef QORU_PLATFORM_PIPE_CLIENT_H_
#define QORU_PLATFORM_PIPE_CLIENT_H_

#include <string>
#include <string_view>

namespace platform {

class PipeClient {
 public:
  PipeClient() = default;
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Connects without waiting: false when the pipe is missing, busy or its path does not fit. A
  // message-mode server (SOCK_SEQPACKET) is tried first, then a byte-mode one.
  bool Open(const std::string& name, std::string* err);
  // One message (message mode: one packet; byte mode: all bytes). False when the server is gone.
  bool Write(std::string_view data, std::string* err);
  // Closing tells the server that the client's end is gone.
  void Close();
  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  bool message_mode_ = false;
};

}  // namespace platform

#endif  // QORU_PLATFORM_PIPE_CLIENT_H_
