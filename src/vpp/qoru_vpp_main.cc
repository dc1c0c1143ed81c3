// qoru_vpp: the video pre-processor a client starts while its camera runs (see docs/vpp.md).
#include <string>
#include <vector>

#include "vpp/vpp_startup.h"

int main(int argc, char** argv) {
  qoru::InitLog();
  return qoru::RunVpp(std::vector<std::string>(argv + 1, argv + argc));
}
