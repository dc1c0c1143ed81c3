/*
 * Sets up and drives the host's side of the link with a qoru_vpp child process: Create makes the
 * three named semaphores and the shared frame area, Launch starts the child, WaitStartRelease and
 * ConnectPipe wait for its readiness and its command pipe, and Exchange hands over one frame by
 * releasing read and waiting for write. PutFrame, FillOutput and GetOutput find the planes through
 * qoru::CheckFrameHeader on the header at the start of the area, so a header must be in place
 * before planes are filled or read. Waits poll in short slices and look at the child, so a child
 * that dies gives an error instead of a hang.
 */
#include "tools/vpp_host/host_session.h"

#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "platform/process_list.h"

namespace vpphost {
namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// Waits on a semaphore in short slices so that the end of the program is noticed.
bool WaitWhileRunning(platform::NamedSemaphore* sem, platform::ChildProcess* child, int timeout_ms,
                      const char* what, std::string* err) {
  Clock::time_point start = Clock::now();
  for (;;) {
    // Slices of 50 ms: the child's state and the time limit are looked at between them, so an
    // error can come up to about one slice late.
    if (sem->Wait(50) == platform::SemaphoreWait::kAcquired) return true;
    int code = 0;
    // When running() is already false the short-circuit skips Wait, so the exit code is fetched
    // again below before it goes into the message.
    if (!child->running() || child->Wait(0, &code)) {
      // One more look: the release may have come just before the end.
      if (sem->Wait(0) == platform::SemaphoreWait::kAcquired) return true;
      child->Wait(0, &code);
      *err = std::string("qoru_vpp ended (exit code ") + std::to_string(code) + ") before " + what;
      return false;
    }
    // A negative timeout_ms never expires here; the wait then ends only on a release or on the
    // child's end.
    if (timeout_ms >= 0 && MsSince(start) > timeout_ms) {
      *err = std::string("no answer from qoru_vpp within ") + std::to_string(timeout_ms) +
             " ms: " + what;
      return false;
    }
  }
}

}  // namespace

HostNames MakeHostNames() {
  std::random_device rd;
  // The process id separates concurrent hosts, and up to nine random digits separate several
  // sessions in one process.
  std::string base = "qoru-vpp-" + std::to_string(platform::CurrentProcessId()) + "-" +
                     std::to_string(rd() % 1000000000u);
  // The order follows HostNames: sem_read, sem_write, sem_start, mapping, pipe; only the pipe name
  // gets the Windows local pipe prefix.
  return {base + "-read", base + "-write", base + "-start", base + "-frames",
          "\\\\.\\pipe\\" + base};
}

std::vector<std::string> VppArguments(const HostNames& n, int host_pid) {
  std::vector<std::string> args = {"--sem_read=" + n.sem_read, "--sem_write=" + n.sem_write,
                                   "--mapping=" + n.mapping, "--pipe=" + n.pipe,
                                   "--sem_start=" + n.sem_start};
  // With host_pid 0 the argument is left out altogether.
  if (host_pid != 0) args.push_back("--host_proc_id=" + std::to_string(host_pid));
  return args;
}

HostSession::~HostSession() {
  pipe_.Close();
  if (child_.running()) {
    // The child is killed and then waited for without limit so that it is reaped before the names
    // are removed.
    child_.Kill();
    int code;
    child_.Wait(-1, &code);
  }
  if (created_) {
    platform::NamedSemaphore::Unlink(names_.sem_read);
    platform::NamedSemaphore::Unlink(names_.sem_write);
    platform::NamedSemaphore::Unlink(names_.sem_start);
    platform::SharedMemory::Unlink(names_.mapping);
  }
}

bool HostSession::Create(const HostNames& names, size_t area_size, std::string* err) {
  names_ = names;
  // Set before anything is opened, so the destructor also unlinks names a Create that failed
  // halfway may have made.
  created_ = true;
  std::string e;
  if (!read_.Open(names.sem_read, 0, 1, &e) || !write_.Open(names.sem_write, 1, 1, &e) ||
      !start_.Open(names.sem_start, 0, 1, &e)) {
    *err = "cannot make the semaphores: " + e;
    return false;
  }
  if (!area_.Create(names.mapping, area_size, &e) || !area_.Map(area_size, &e)) {
    *err = "cannot make the frame area: " + e;
    return false;
  }
  return true;
}

bool HostSession::Launch(const std::string& program, const std::vector<std::string>& args,
                         bool child_stdout_to_stderr, std::string* err) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  return child_.Start(argv, child_stdout_to_stderr, err);
}

bool HostSession::WaitStartRelease(int timeout_ms, std::string* err) {
  return WaitWhileRunning(&start_, &child_, timeout_ms, "the start semaphore was released", err);
}

bool HostSession::ConnectPipe(int timeout_ms, std::string* err) {
  Clock::time_point start = Clock::now();
  std::string e;
  while (!pipe_.Open(names_.pipe, &e)) {
    int code;
    // The child's end is checked before the deadline so that a crash reports its exit code rather
    // than a pipe timeout.
    if (child_.Wait(0, &code)) {
      *err = "qoru_vpp ended (exit code " + std::to_string(code) + ") before its pipe appeared";
      return false;
    }
    // Unlike WaitWhileRunning, a negative timeout_ms ends this loop after the first failed
    // attempt.
    if (MsSince(start) > timeout_ms) {
      *err = "cannot connect to the command pipe " + names_.pipe + ": " + e;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool HostSession::Send(const std::string& command, std::string* err) {
  return pipe_.Write(command, err);
}

void HostSession::PutFrame(const I420Image& f, bool copy_to_output) {
  qoru::FrameHeader h;
  h.width = f.width;
  h.height = f.height;
  h.stride_y = f.width;
  h.stride_u = h.stride_v = f.chroma_width();
  // The header goes out even when the check below refuses it; the planes are then not copied.
  PutHeader(h);
  qoru::FrameLayout layout;
  if (!qoru::CheckFrameHeader(h, area_.size(), &layout, nullptr)) return;
  uint8_t* a = area_.data();
  memcpy(a + layout.in_y, f.y.data(), f.y.size());
  memcpy(a + layout.in_u, f.u.data(), f.u.size());
  memcpy(a + layout.in_v, f.v.data(), f.v.size());
  if (copy_to_output) {
    memcpy(a + layout.out_y, f.y.data(), f.y.size());
    memcpy(a + layout.out_u, f.u.data(), f.u.size());
    memcpy(a + layout.out_v, f.v.data(), f.v.size());
  }
}

void HostSession::PutHeader(const qoru::FrameHeader& header) {
  qoru::WriteFrameHeader(header, area_.data());
}

void HostSession::FillOutput(uint8_t value) {
  qoru::FrameLayout layout;
  if (!qoru::CheckFrameHeader(qoru::ReadFrameHeader(area_.data()), area_.size(), &layout,
                              nullptr)) {
    return;
  }
  // One memset from out_y up to layout.end covers the output planes in a single call.
  memset(area_.data() + layout.out_y, value, layout.end - layout.out_y);
}

bool HostSession::Exchange(int timeout_ms, double* ms, std::string* err) {
  if (!write_taken_) {
    // The write semaphore starts at 1 (the area is free); take that count so that the next
    // release means "frame done".
    write_.Wait(0);
    write_taken_ = true;
  }
  // The clock starts before the release, so *ms includes the release call and the child's whole
  // turn.
  Clock::time_point start = Clock::now();
  if (!read_.Release(1, err)) return false;
  if (!WaitWhileRunning(&write_, &child_, timeout_ms, "the frame was answered", err)) {
    return false;
  }
  if (ms) *ms = MsSince(start);
  return true;
}

void HostSession::GetOutput(I420Image* f) const {
  qoru::FrameHeader h = qoru::ReadFrameHeader(area_.data());
  qoru::FrameLayout layout;
  // A header that fails the check leaves *f untouched, size included.
  if (!qoru::CheckFrameHeader(h, area_.size(), &layout, nullptr)) return;
  f->Resize(h.width, h.height);
  const uint8_t* a = area_.data();
  memcpy(f->y.data(), a + layout.out_y, f->y.size());
  memcpy(f->u.data(), a + layout.out_u, f->u.size());
  memcpy(f->v.data(), a + layout.out_v, f->v.size());
}

bool HostSession::WaitExit(int timeout_ms, int* exit_code) {
  return child_.Wait(timeout_ms, exit_code);
}

}  // namespace vpphost
