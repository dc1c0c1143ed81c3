// Fuzz target: pipe messages (with their JSON) through the dispatcher of an engine that has no
// resources and no GL context: the parsing and the command paths run, the effects do not.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "vpp/vpp_base.h"

namespace {

class StubEngine : public qoru::VppBase {
 public:
  explicit StubEngine(const std::string& dir) : VppBase(dir) {}
  bool InitInternal() override { return true; }
  void Start() override {}
  void Stop() override {}
};

StubEngine* Engine() {
  static StubEngine* engine = [] {
    std::string dir = std::filesystem::temp_directory_path().string() + "/qoru_vpp_dispatch_fuzz/";
    std::filesystem::create_directories(dir);
    return new StubEngine(dir);
  }();
  return engine;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The pipe thread hands over at most 2047 bytes and a terminator.
  if (size >= 2048) return 0;
  char buffer[2048];
  memcpy(buffer, data, size);
  buffer[size] = '\0';
  // "force_quit" only waits a second after Stop: nothing to find there but time.
  if (strstr(buffer, "force_quit") != nullptr) return 0;
  Engine()->DispatchPipeMessage(buffer);
  // Effect commands apply on the engine's command thread: one input's work ends with it.
  Engine()->WaitForEffectCommands();
  return 0;
}
