// Internal: computes the package's MD5 digest while the sections are still arriving.
//
// MD5 has to see the bytes in file order, but the four sections arrive side by side. The hasher
// follows them in order on a thread of its own: it reads section 0 from its file as the worker
// writes it, then section 1, and so on, waiting whenever it has caught up with a worker. By the
// time the last worker ends, most of the package has been hashed, so the check after the download
// no longer reads and hashes the whole package again.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "updater/download/section_runner.h"

namespace tamu {

class OrderedHasher {
 public:
  // `sections` are read under `lock` (their `downloaded`); workers notify `progress` under it
  // whenever a section grows.
  OrderedHasher(const std::vector<CHttpSect>& sections, std::mutex& lock,
                std::condition_variable& progress);
  ~OrderedHasher();  // Finish(false) when still running

  // The workers have all ended: hash what is left if every section is complete (`complete`),
  // or give up. Returns the digest, "" when there is none (gave up, a file could not be read).
  std::string Finish(bool complete);

 private:
  void Run();

  const std::vector<CHttpSect>& sections_;
  std::mutex& lock_;
  std::condition_variable& progress_;
  bool workersDone_ = false;  // guarded by lock_
  bool giveUp_ = false;       // guarded by lock_
  std::string digest_;
  std::thread thread_;
};

}  // namespace tamu
