// The section runner: fetches a list of byte ranges of one remote file, each into a file of its
// own, on up to `connections` connections at a time, under a stall watchdog. The sectioned
// download runs its four sections with it; any other list of ranges (each resumable the same
// way: a closed range asked with If-Range) runs the same.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "updater/download/delta_plan.h"
#include "updater/download/download_info.h"
#include "updater/download/proxy_choice.h"
#include "updater/download/url.h"

namespace tamu {

class HttpTransfer;

// One byte range of a download and the file its bytes go to.
struct CHttpSect {
  uint32_t start = 0;       // first byte of the range
  uint32_t end = 0;         // one past the last byte
  uint32_t downloaded = 0;  // bytes in the section file (never past end - start)
  std::string sectFile;     // folder + "update.td" + index for the four sections
  DownloadInfo* info = nullptr;
  int index = 0;
  // Asked as the closed range of what is missing ("bytes=FROM-LAST"), with If-Range when
  // `ifRange` is set. Otherwise the open-ended range of a fresh section ("bytes=FROM- ").
  bool closed = false;
  std::string ifRange;
  // The server's answer makes the section's bytes unusable (an error status, or a closed range
  // that came back whole or from another offset), as opposed to a connection that failed.
  bool refused = false;
  int32_t refusedStatus = 0;  // the status of that answer
  // A delta download's connection: these ranges of the package, fetched one after the other
  // (closed ranges, each on a request of its own), each written into `sectFile` at its own
  // offset (the file already has the package's length) instead of appended. `start` and `end`
  // are unused then; `downloaded` counts the bytes of the pieces done in this order.
  std::vector<ByteRange> pieces;

  // The bytes this section fetches in all.
  uint64_t Wanted() const;
};

// How long the engine waits for a server. Tests shorten them.
struct EngineTimings {
  int firstChunkMs = 5000;  // no body byte from any section this long after the start: stalled
  int stallMs = 15000;      // no body byte for this long after the first one: stalled
  int probeMs = 30000;      // the probe and small files: connection and header together
};

// The transfers that another thread may have to end, registered while they run. EndAll()
// aborts them and refuses new ones until Reset().
class TransferRegistry {
 public:
  bool Register(HttpTransfer* t);  // false while ending: do not start
  void Unregister(HttpTransfer* t);
  void EndAll();
  void Reset();
  bool ending() const { return ending_; }

 private:
  std::mutex mutex_;
  std::vector<HttpTransfer*> running_;
  std::atomic<bool> ending_{false};
};

class SectionRunner {
 public:
  struct Setup {
    Url url;
    ProxyRoute route;
    // Prepares each transfer before it opens (the download's shared TLS context).
    std::function<void(HttpTransfer&)> prepare;
    // The download's own registry: its stop ends the sections too.
    TransferRegistry* download = nullptr;
    EngineTimings timings;
    // Called once every section has ended, before the watchdog is told to leave (tests).
    std::function<void()> afterSections;
    // Called by the watchdog about once a second while the sections run (a delta download
    // saves its resume record there).
    std::function<void()> tick;
  };
  explicit SectionRunner(Setup setup);

  // The lock and signal under which the sections' `downloaded` grow (OrderedHasher reads them).
  std::mutex& progressLock() { return progressLock_; }
  std::condition_variable& progress() { return progress_; }

  // Runs every section not yet complete; returns when all have ended, whether complete, failed,
  // ended by the watchdog or by the download's stop.
  void Run(std::vector<CHttpSect>& sections, int connections);

  // Whether the watchdog ended the last Run's transfers.
  bool stalled() const { return stalled_; }

 private:
  void RunSection(CHttpSect& section);
  // Fetches bytes [from, last] of the remote file for `section` with `range` and hands them to
  // `take`, which returns true once the section (or piece) is complete. True when it completed.
  // Counts `written` bytes of `section` and one chunk of activity when `received` > 0; returns
  // the section's count.
  uint64_t Count(CHttpSect& section, size_t written, size_t received);
  bool Fetch(CHttpSect& section, uint64_t from, const std::string& range,
             const std::function<bool(const char*, size_t)>& take);
  void Watch();

  Setup setup_;
  TransferRegistry sections_;  // the watchdog's: it ends only these
  std::mutex progressLock_;
  std::condition_variable progress_;
  uint32_t activityCount_ = 0;  // chunks written (guarded by progressLock_)
  std::mutex watchMutex_;
  std::condition_variable watchWake_;
  bool watchQuit_ = false;
  std::atomic<bool> stalled_{false};
};

}  // namespace tamu
