/*
 * Watches a client that was just switched in and, from how it ends, either confirms the update or
 * switches the previous version back. WatchClient reads the install record and watches only when
 * it is in the unconfirmed phase and the application folder still has the inode recorded for the
 * new version; otherwise it starts the client plainly. It polls the child every 100 ms until it
 * ends, the time runs out or a termination signal arrives. A failure leads to RollBack, which
 * exchanges the two folders and records the package as rejected. Success writes the confirmed
 * phase. Both outcomes then delete the folder at the previous version's place.
 */
#include "install/update_watch.h"

#include <string.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/folder_switch.h"
#include "platform/named_mutex.h"
#include "platform/spawn.h"
#include "platform/termination_signals.h"

namespace install {
namespace {

using Clock = std::chrono::steady_clock;

// Gives 0 when the path cannot be identified.
uint64_t InodeOf(const std::string& path) {
  platform::PathId id;
  return platform::GetPathId(path, &id) ? id.ino : 0;
}

// Whole seconds with one decimal, for example a 3.04 s run gives "3.0 s".
std::string Seconds(Clock::duration d) {
  char buf[32];
  snprintf(buf, sizeof buf, "%.1f s", std::chrono::duration<double>(d).count());
  return buf;
}

// The client starts with the application folder as its working folder; a failure is logged here,
// so callers only check the answer.
bool Start(const std::string& program, const std::string& params, const AppFolders& f, int* pid,
           const Options& o) {
  std::string err;
  if (platform::ShellOpen(program, params, f.app, pid, &err)) return true;
  o.log("cannot start the client: " + err);
  return false;
}

// Puts the previous version back; false (nothing changed) when that cannot be done.
bool RollBack(const AppFolders& f, InstallRecord rec, const Options& o, std::string* err) {
  // The exchange is made only when both folders still hold the inodes in the record, so a folder
  // moved or replaced since the switch is never swapped in.
  if (InodeOf(f.app) != rec.new_ino || InodeOf(f.previous) != rec.old_ino) {
    *err = "the previous version is not where it was kept";
    return false;
  }
  int error = 0;
  // Options may supply their own exchange, as the tests do; otherwise the platform's atomic
  // exchange is used.
  auto exchange = o.exchange ? o.exchange : platform::ExchangePaths;
  if (!exchange(f.app, f.previous, &error)) {
    *err = strerror(error);
    return false;
  }
  platform::SyncFolder(f.parent, err);
  // rec is a copy, so the caller's record is unchanged; the rejected package is refused by a later
  // install of the same package.
  rec.phase = InstallRecord::kRolledBack;
  rec.rejected = rec.package;
  // A record that cannot be written is only logged: the folders are already exchanged, so the
  // answer must still be true.
  if (!WriteInstallRecord(f, rec, err)) o.log("cannot write the install record: " + *err);
  return true;
}

}  // namespace

WatchResult WatchClient(const AppFolders& f, const std::string& program, const std::string& params,
                        int seconds, platform::TerminationSignals* signals, const Options& o) {
  WatchResult result;
  InstallRecord rec = ReadInstallRecord(f);
  int pid = 0;
  // Nothing awaits a watch, or the folder is not the new version: the client is started and the
  // result stays kUnwatched.
  if (rec.phase != InstallRecord::kUnconfirmed || InodeOf(f.app) != rec.new_ino) {
    Start(program, params, f, &pid, o);
    return result;
  }
  Clock::time_point started = Clock::now();
  // If the client cannot start, the record stays unconfirmed and the result kUnwatched.
  if (!Start(program, params, f, &pid, o)) return result;

  Clock::time_point deadline = started + std::chrono::seconds(seconds);
  platform::ChildExit end;
  bool ended = false;
  int stop_signal = 0;
  // The assignment sits inside the condition so that ended is known even when the loop stops at
  // the deadline.
  while (!(ended = platform::PollChildExit(pid, &end)) && Clock::now() < deadline) {
    if (signals) {
      // Waiting on the signals is also the 100 ms pause between polls.
      stop_signal = signals->Wait(100);
      if (stop_signal > 0) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  Clock::duration ran = Clock::now() - started;

  if (stop_signal > 0) {
    result.kind = WatchResult::kStopped;
    result.text = std::string("update watch ended by ") +
                  platform::TerminationSignalName(stop_signal) +
                  ": the update stays unconfirmed and is watched at the next start";
    o.log(result.text);
    return result;
  }
  // A client still running at the deadline is not failed.
  bool failed = ended && (end.by_signal || end.code != 0);
  std::string how = !ended    ? "ran " + Seconds(ran)
                    : !failed ? "ended with 0 after " + Seconds(ran)
                    : end.by_signal
                        ? "ended by signal " + std::to_string(end.signal) + " (SIG" +
                              platform::SignalName(end.signal) + ") after " + Seconds(ran)
                        : "ended with code " + std::to_string(end.code) + " after " + Seconds(ran);
  // A non-zero end while the updater's queue lock is held counts as success.
  if (failed && platform::NamedMutex::IsHeld(kUpdaterQueueMutex)) {
    failed = false;
    how += ", ended by its updater";
  }
  std::string err;
  if (failed) {
    if (RollBack(f, rec, o, &err)) {
      result.kind = WatchResult::kRolledBack;
      result.text = "update rolled back: the new client " + how + "; the previous version is back";
      o.log(result.text);
      Start(program, params, f, &pid, o);
      // What lies at the previous version's place now is the version that failed; it goes once
      // the user has the client back (deleting thousands of files can take seconds).
      platform::RemoveTree(f.previous, &err);
      return result;
    }
    // The record stays unconfirmed and both folders stay in place; the result is kUnwatched.
    o.log("update rollback failed: " + err + " (the new client " + how + ")");
    return result;
  }
  rec.phase = InstallRecord::kConfirmed;
  if (!WriteInstallRecord(f, rec, &err)) o.log("cannot write the install record: " + err);
  platform::RemoveTree(f.previous, &err);
  result.kind = WatchResult::kConfirmed;
  result.text = "update confirmed: the new client " + how;
  o.log(result.text);
  return result;
}

}  // namespace install
