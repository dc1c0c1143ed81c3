/*
 * Runs the hashing thread of OrderedHasher: the constructor starts Run at once, Run walks the
 * sections in order and reads each one's file only up to the count its worker has published under
 * the shared lock, and Finish sets the end flags, wakes the thread and joins it. digest_ is set
 * only when Run has hashed every byte of every section.
 */
#include "updater/download/ordered_hasher.h"

#include <chrono>
#include <cstdio>
#include <memory>

#include "updater/download/md5.h"

namespace tamu {

OrderedHasher::OrderedHasher(const std::vector<CHttpSect>& sections, std::mutex& lock,
                             std::condition_variable& progress)
    : sections_(sections), lock_(lock), progress_(progress) {
  thread_ = std::thread([this] { Run(); });
}

OrderedHasher::~OrderedHasher() {
  // After Finish the thread is joined and no longer joinable, so this only stops a hasher nobody
  // finished.
  if (thread_.joinable()) Finish(false);
}

std::string OrderedHasher::Finish(bool complete) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    workersDone_ = true;
    giveUp_ = !complete;
  }
  progress_.notify_all();
  thread_.join();
  return digest_;
}

void OrderedHasher::Run() {
  MD5_CTX md5;
  std::vector<char> buf(1 << 20);
  for (const CHttpSect& s : sections_) {
    const uint64_t want = s.end - s.start;
    uint64_t done = 0;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, std::fclose);
    while (done < want) {
      uint64_t ready;
      {
        std::unique_lock<std::mutex> lock(lock_);
        // Wait until the worker has written past what was hashed, or the download is over.
        for (;;) {
          if (giveUp_) return;
          ready = std::min<uint64_t>(s.downloaded, want);
          if (ready > done) break;
          if (workersDone_) return;  // this section will not grow any more
          // The 200 ms limit makes the flags and counts be checked again even when a notify is
          // missed.
          progress_.wait_for(lock, std::chrono::milliseconds(200));
        }
      }
      // The file is opened only once its section has bytes, so it need not exist before.
      if (!file) {
        file.reset(std::fopen(s.sectFile.c_str(), "rb"));
        if (!file) return;
      }
      while (done < ready) {
        size_t n =
            std::fread(buf.data(), 1, std::min<uint64_t>(ready - done, buf.size()), file.get());
        if (n == 0) return;  // the file does not hold what was counted: no digest
        md5.Update(buf.data(), n);
        done += n;
      }
    }
  }
  digest_ = md5.FinalHex();
}

}  // namespace tamu
