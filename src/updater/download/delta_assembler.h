// Internal: puts a delta download together in package order while its ranges arrive.
//
// The package is the base's copies and the fetched pieces, tiled in package order. One thread
// walks it from the first byte to the last: a copy is read from the base, written into the output
// at its offset and hashed from the same buffer; a fetched piece is hashed from the output as its
// connection writes it (waiting whenever it has caught up). So the copies, the fetches and the
// package's MD5 all run at once, and the check after the download reads nothing again.
//
// A resumed delta copies again: the copies are a pure function of the base and the plan, and
// writing them costs a local read, so the resume record only has to say what was fetched.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "updater/download/delta_plan.h"
#include "updater/download/section_runner.h"

namespace tamu {

class DeltaAssembler {
 public:
  // `out` already has the package's length. `sections` (their `pieces` and `downloaded`) are
  // read under `lock`; the workers notify `progress` under it whenever a section grows.
  DeltaAssembler(std::string basePath, const DeltaPlan& plan, std::string out,
                 const std::vector<CHttpSect>& sections, std::mutex& lock,
                 std::condition_variable& progress);
  ~DeltaAssembler();  // Finish(false) when still running

  // The workers have all ended: complete the walk when every section is complete
  // (`complete`), or give up. Returns the package's MD5 digest, "" when there is none (gave up,
  // or a copy failed: *err says why then).
  std::string Finish(bool complete, std::string* err);

 private:
  struct Item {
    uint64_t offset = 0, length = 0;
    bool copy = false;
    uint64_t from = 0;     // a copy: its offset in the base
    size_t section = 0;    // a piece: its connection...
    uint64_t counted = 0;  // ...and where it begins in that connection's count
  };
  void Run();
  // Waits until at least one more byte of piece `item` than `done` is there; how many are.
  bool Ready(const Item& item, uint64_t done, uint64_t* ready);

  std::string basePath_, out_;
  std::vector<Item> items_;
  const std::vector<CHttpSect>& sections_;
  std::mutex& lock_;
  std::condition_variable& progress_;
  bool workersDone_ = false;  // guarded by lock_
  std::atomic<bool> giveUp_{false};
  std::string digest_, err_;
  std::thread thread_;
};

}  // namespace tamu
