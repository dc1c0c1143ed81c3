#include "updater/download/section_runner.h"

#include <easylogging++.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "platform/file_stream.h"
#include "updater/download/http_transfer.h"
#include "updater/download/response_header.h"

namespace tamu {
namespace {

// A worker's read buffer: large reads keep the per-chunk work (one write, one flush, one lock)
// small next to the bytes moved.
constexpr size_t kChunkBytes = 512 * 1024;

}  // namespace

bool TransferRegistry::Register(HttpTransfer* t) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ending_) return false;
  running_.push_back(t);
  return true;
}

void TransferRegistry::Unregister(HttpTransfer* t) {
  std::lock_guard<std::mutex> lock(mutex_);
  running_.erase(std::remove(running_.begin(), running_.end(), t), running_.end());
}

void TransferRegistry::EndAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  ending_ = true;
  for (HttpTransfer* t : running_) t->Abort();
}

void TransferRegistry::Reset() { ending_ = false; }

SectionRunner::SectionRunner(Setup setup) : setup_(std::move(setup)) {}

void SectionRunner::Run(std::vector<CHttpSect>& sections, int connections) {
  sections_.Reset();
  stalled_ = false;
  {
    std::lock_guard<std::mutex> lock(progressLock_);
    activityCount_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchQuit_ = false;
  }
  std::vector<CHttpSect*> todo;
  for (CHttpSect& s : sections)
    if (s.downloaded < s.Wanted()) todo.push_back(&s);  // complete from an earlier run
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  const size_t count = std::min(todo.size(), static_cast<size_t>(std::max(connections, 1)));
  for (size_t i = 0; i < count; ++i) {
    workers.emplace_back([&] {
      for (size_t k; (k = next++) < todo.size();) RunSection(*todo[k]);
    });
  }
  std::thread watchdog([this] { Watch(); });
  LOG(INFO) << "wait update zip download....";
  for (std::thread& w : workers) w.join();
  if (setup_.afterSections) setup_.afterSections();
  {
    // The watchdog watches only this run: it leaves now without ending anything.
    std::lock_guard<std::mutex> lock(watchMutex_);
    watchQuit_ = true;
    watchWake_.notify_all();
  }
  watchdog.join();
}

uint64_t CHttpSect::Wanted() const {
  if (pieces.empty()) return end - start;
  uint64_t n = 0;
  for (const ByteRange& p : pieces) n += p.length;
  return n;
}

void SectionRunner::RunSection(CHttpSect& section) {
  LOG(INFO) << "section size: " << section.Wanted();
  if (section.pieces.empty()) {
    const uint32_t want = section.end - section.start;
    const uint32_t from = section.start + section.downloaded;
    const std::string range =
        section.closed ? ClosedRange(from, section.end - 1, section.ifRange) : OpenRange(from);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(nullptr, std::fclose);
    bool opened = false;
    // Every chunk goes to the section file and is flushed before it counts. A section file
    // holds its range and nothing past it, so a later run can tell a sound file from a foreign
    // one.
    auto take = [&](const char* data, size_t n) -> bool {
      if (!opened) {
        opened = true;
        file.reset(std::fopen(section.sectFile.c_str(), "ab"));
      }
      uint32_t done;
      {
        std::lock_guard<std::mutex> lock(progressLock_);
        done = section.downloaded;
      }
      size_t keep = std::min<size_t>(n, want > done ? want - done : 0);
      bool written = false;
      if (file && keep > 0) {
        written = std::fwrite(data, 1, keep, file.get()) == keep && std::fflush(file.get()) == 0;
        if (!written) WriteStdout(" exception = write to " + section.sectFile + " failed\n");
      }
      return Count(section, written ? keep : 0, n) >= want;
    };
    Fetch(section, from, range, take);
    return;
  }

  // A delta connection: its pieces in order, each written in place.
  platform::FileWriter out;
  std::string err;
  if (!out.Open(section.sectFile, &err)) {
    LOG(ERROR) << "section " << section.index << ": " << err;
    return;
  }
  uint64_t pieceStart = 0;  // where the current piece begins in the section's count
  for (const ByteRange& p : section.pieces) {
    const uint64_t pieceEnd = pieceStart + p.length;
    uint64_t done;
    {
      std::lock_guard<std::mutex> lock(progressLock_);
      done = section.downloaded;
    }
    if (done < pieceEnd) {
      uint64_t at = done - pieceStart;  // bytes of this piece already in place
      auto take = [&](const char* data, size_t n) -> bool {
        const size_t keep = static_cast<size_t>(std::min<uint64_t>(n, p.length - at));
        bool written = keep > 0 && out.WriteAt(p.offset + at, data, keep, &err);
        if (keep > 0 && !written) WriteStdout(" exception = " + err + "\n");
        if (written) at += keep;
        Count(section, written ? keep : 0, n);
        return at >= p.length;
      };
      if (!Fetch(section, p.offset + at, ClosedRange(p.offset + at, p.offset + p.length - 1,
                                                     section.ifRange),
                 take))
        return;
    }
    pieceStart = pieceEnd;
  }
}

uint64_t SectionRunner::Count(CHttpSect& section, size_t written, size_t received) {
  std::lock_guard<std::mutex> lock(progressLock_);
  if (written > 0) {
    section.downloaded += static_cast<uint32_t>(written);
    section.info->downloadedSize += written;
    progress_.notify_all();
  }
  // Only bytes count as activity: a header without body must not satisfy the watchdog.
  if (received > 0) ++activityCount_;
  return section.downloaded;
}

bool SectionRunner::Fetch(CHttpSect& section, uint64_t from, const std::string& range,
                          const std::function<bool(const char*, size_t)>& take) {
  HttpTransfer t;
  if (setup_.prepare) setup_.prepare(t);
  if (!setup_.download->Register(&t)) return false;
  if (!sections_.Register(&t)) {
    setup_.download->Unregister(&t);
    return false;
  }
  struct Unreg {
    SectionRunner* r;
    HttpTransfer* t;
    ~Unreg() {
      r->sections_.Unregister(t);
      r->setup_.download->Unregister(t);
    }
  } unreg{this, &t};
  auto ending = [&] { return sections_.ending() || setup_.download->ending(); };

  std::string body, err;
  HttpTransfer::Status status = t.Open(setup_.url, setup_.route, range, &body, &err);
  if (status == HttpTransfer::Status::kRejected) {
    if (!err.empty()) LOG(ERROR) << "section " << section.index << ": " << err;
    section.refused = true;
    section.refusedStatus = t.header().statusCode;
    return false;
  }
  if (status == HttpTransfer::Status::kAborted || status == HttpTransfer::Status::kClosedEarly)
    return false;
  if (status != HttpTransfer::Status::kOk) {
    LOG(ERROR) << "section " << section.index << ": " << err;
    WriteStdout("Exception: " + err + "\n");
    return false;
  }
  // A closed range must come back as exactly that range: a 200 means the file changed on the
  // server (If-Range) or the server ignores ranges; either way the bytes on disk do not go on.
  const bool closed = section.closed || !section.pieces.empty();
  if (closed &&
      (t.header().statusCode != 206 || static_cast<uint32_t>(t.header().rangeStart) != from)) {
    LOG(INFO) << "section " << section.index << ": resumed range answered with status "
              << t.header().statusCode << " from byte " << t.header().rangeStart;
    section.refused = true;
    section.refusedStatus = t.header().statusCode;
    return false;
  }

  std::vector<char> buf(kChunkBytes);
  bool complete = take(body.data(), body.size());
  HttpTransfer::Status rs = HttpTransfer::Status::kOk;
  while (!complete) {
    if (ending()) return false;
    size_t n = 0;
    rs = t.Read(buf.data(), buf.size(), &n, &err);
    if (rs != HttpTransfer::Status::kOk) break;
    if (ending()) return false;
    complete = take(buf.data(), n);
  }
  if (complete || rs == HttpTransfer::Status::kEnd || rs == HttpTransfer::Status::kAborted)
    return complete;
  LOG(INFO) << "error is not eof";
  LOG(ERROR) << "section " << section.index << ": " << err;
  WriteStdout("Exception: " + err + "\n");
  return false;
}

void SectionRunner::Watch() {
  const EngineTimings& tm = setup_.timings;
  auto activity = [&] {
    std::lock_guard<std::mutex> lock(progressLock_);
    return activityCount_;
  };
  std::unique_lock<std::mutex> lock(watchMutex_);
  auto sleep = [&](int ms) {
    return watchWake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return watchQuit_; });
  };
  // Looks once a second (more often under shorter limits).
  const int step = std::max(10, std::min({1000, tm.firstChunkMs / 5, tm.stallMs / 4}));
  // About firstChunkMs for the first chunk of any section...
  for (int waited = 0; waited < tm.firstChunkMs && activity() == 0; waited += step) {
    if (sleep(step)) return;
    if (setup_.tick) setup_.tick();
  }
  if (activity() != 0) {
    // ...then the download ends once stallMs have passed in which no section wrote a chunk. The
    // quiet time is measured from the last chunk seen, rather than in fixed blocks: with blocks,
    // a chunk just after a block began would stretch a stall to almost twice the limit.
    uint32_t seen = activity();
    auto last = std::chrono::steady_clock::now();
    for (;;) {
      if (sleep(step)) return;
      if (setup_.tick) setup_.tick();
      const uint32_t count = activity();
      const auto now = std::chrono::steady_clock::now();
      if (count != seen) {
        seen = count;
        last = now;
      } else if (now - last >= std::chrono::milliseconds(tm.stallMs)) {
        break;
      }
    }
  }
  lock.unlock();
  // Through a proxy, the proxy is as likely to be what stalled as the server.
  if (setup_.route.direct)
    LOG(INFO) << "download stalled, ending the section workers";
  else
    LOG(INFO) << "download stalled (through proxy " << setup_.route.server.Text()
              << "), ending the section workers";
  stalled_ = true;
  sections_.EndAll();
}

}  // namespace tamu
