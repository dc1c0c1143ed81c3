/*
 * Builds the package in package order on its own thread, hashing each byte once: the constructor
 * turns the plan's copies and every section's pieces into items sorted by offset and starts Run,
 * which copies base bytes into the output or, for fetched pieces, waits in Ready on the shared
 * lock and condition variable and reads back what the connections wrote. Finish marks the workers
 * done, joins the thread and returns the digest and error; it must run before the sections, lock
 * or condition variable go away, since they are held by reference.
 */
#include "updater/download/delta_assembler.h"

#include <algorithm>
#include <chrono>

#include "platform/file_stream.h"
#include "updater/download/md5.h"

namespace tamu {

DeltaAssembler::DeltaAssembler(std::string basePath, const DeltaPlan& plan, std::string out,
                               const std::vector<CHttpSect>& sections, std::mutex& lock,
                               std::condition_variable& progress)
    : basePath_(std::move(basePath)),
      out_(std::move(out)),
      sections_(sections),
      lock_(lock),
      progress_(progress) {
  for (const CopyRange& c : plan.copies) {
    Item item;
    item.offset = c.to;
    item.length = c.length;
    item.copy = true;
    item.from = c.from;
    items_.push_back(item);
  }
  // `counted` is where the piece begins in its section's byte count: pieces of 1000 and 500 bytes
  // give the second one counted 1000.
  for (size_t s = 0; s < sections.size(); ++s) {
    uint64_t counted = 0;
    for (const ByteRange& p : sections[s].pieces) {
      Item item;
      item.offset = p.offset;
      item.length = p.length;
      item.section = s;
      item.counted = counted;
      items_.push_back(item);
      counted += p.length;
    }
  }
  // Copies and pieces interleave in the package, and Run needs them in offset order to hash and to
  // check that they tile it.
  std::sort(items_.begin(), items_.end(),
            [](const Item& a, const Item& b) { return a.offset < b.offset; });
  thread_ = std::thread([this] { Run(); });
}

DeltaAssembler::~DeltaAssembler() {
  std::string err;
  if (thread_.joinable()) Finish(false, &err);
}

std::string DeltaAssembler::Finish(bool complete, std::string* err) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    workersDone_ = true;
    // Set under the lock so that a Ready waiting on `progress_` sees it once notified.
    giveUp_ = !complete;
  }
  progress_.notify_all();
  thread_.join();
  *err = err_;
  return digest_;
}

bool DeltaAssembler::Ready(const Item& item, uint64_t done, uint64_t* ready) {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (giveUp_) return false;
    const uint64_t have = sections_[item.section].downloaded;
    *ready = have > item.counted ? std::min(have - item.counted, item.length) : 0;
    if (*ready > done) return true;
    if (workersDone_) return false;  // this piece will not grow any more
    progress_.wait_for(lock, std::chrono::milliseconds(200));
  }
}

void DeltaAssembler::Run() {
  platform::FileReader base, fetched;
  platform::FileWriter out;
  std::string err;
  if (!base.Open(basePath_, &err) || !out.Open(out_, &err) || !fetched.Open(out_, &err)) {
    err_ = err;
    return;
  }
  MD5_CTX md5;
  std::vector<char> buf(1 << 20);
  uint64_t expected = 0;  // the items tile the package: each starts where the last ended
  for (const Item& item : items_) {
    if (item.offset != expected) {
      err_ = "the plan does not cover the package at byte " + std::to_string(expected);
      return;
    }
    expected += item.length;
    for (uint64_t done = 0; done < item.length;) {
      if (giveUp_) return;
      uint64_t ready = item.length;
      // A copy's bytes are all available at once; only a fetched piece waits.
      if (!item.copy && !Ready(item, done, &ready)) return;
      const size_t n = static_cast<size_t>(std::min<uint64_t>(ready - done, buf.size()));
      bool ok = item.copy ? base.ReadAt(item.from + done, buf.data(), n, &err) &&
                                out.WriteAt(item.offset + done, buf.data(), n, &err)
                          : fetched.ReadAt(item.offset + done, buf.data(), n, &err);
      if (!ok) {
        err_ = err;
        return;
      }
      md5.Update(buf.data(), n);
      done += n;
    }
  }
  if (!out.Close(&err)) {
    err_ = err;
    return;
  }
  // Only reached when every item was hashed, so `digest_` stays "" after any failure or give-up.
  digest_ = md5.FinalHex();
}

}  // namespace tamu
