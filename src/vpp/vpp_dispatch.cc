// The host's pipe commands (and the watchdog's "force_quit"): keywords are found anywhere in the
// message; fields are separated by '#' characters.
#include <easylogging++.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "vpp/host_text.h"
#include "vpp/vpp_base.h"
#include "vpp/vpp_config.h"

namespace qoru {
namespace {

// Splits text in place at every '#' (empty fields dropped), as strtok does with the delimiter
// text "##": each of its characters separates.
std::vector<char*> SplitFields(char* text) {
  std::vector<char*> fields;
  char* save = nullptr;
  for (char* t = strtok_r(text, "##", &save); t != nullptr; t = strtok_r(nullptr, "##", &save)) {
    fields.push_back(t);
  }
  return fields;
}

}  // namespace

void VppBase::DispatchPipeMessage(char* text) {
  if (text == nullptr || text[0] == '\0') return;
  LOG(INFO) << "<--[" << LogSafe(text) << "]";
  if (strstr(text, "force_quit") != nullptr) {
    LOG(INFO) << "Warning: receive force quit message";
    Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    return;
  }
  if (strstr(text, "broken") != nullptr) {
    LOG(INFO) << "Warning: pipe was broken, cannot read any data from host process";
    Stop();
  }
  if (strstr(text, "quit") != nullptr) {
    LOG(INFO) << "Receive quit command from parent process, quit process.";
    stop_ = true;
    Stop();
  }
  // Effect changes can take a while (a sticker package, a filter file): they run on the command
  // thread, so this thread is free for the next message (a "quit" is never kept waiting).
  if (strstr(text, "setparams") != nullptr || strstr(text, "setenabled") != nullptr) {
    switch (commands_.Push([this, command = std::string(text)] { ApplyEffectCommand(command); })) {
      case CommandQueue::PushResult::kQueued:
      case CommandQueue::PushResult::kOldestDroppedAgain:
        break;
      case CommandQueue::PushResult::kOldestDropped:
        LOG(ERROR) << "Effect commands come faster than they apply: the oldest waiting one is "
                      "dropped while more than "
                   << kMaxWaitingCommands << " wait (logged once while it lasts)";
        break;
      case CommandQueue::PushResult::kClosed:
        LOG(INFO) << "Effect command after the end ignored";
        break;
    }
  }
}

void VppBase::ApplyEffectCommand(std::string command) {
  char* text = command.data();
  if (strstr(text, "setparams") != nullptr) {
    std::vector<char*> fields = SplitFields(text);
    if (fields.size() >= 3) SetParams(LeadingInt(fields[1]), fields[2]);
  }
  // After a split for setparams only the first field is left in text: a message with both
  // keywords is a setparams command.
  if (strstr(text, "setenabled") != nullptr) {
    std::vector<char*> fields = SplitFields(text);
    if (fields.size() >= 3) SetEnabled(LeadingInt(fields[1]), LeadingInt(fields[2]) > 0);
  }
}

}  // namespace qoru
