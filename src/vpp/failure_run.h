// A failure that repeats on every frame or every call (a loader that cannot load, an effect
// step that fails) is logged when its run starts, not each time: a success ends the run, and a
// failure of another kind starts a new one.
#ifndef QORU_VPP_FAILURE_RUN_H_
#define QORU_VPP_FAILURE_RUN_H_

#include <mutex>
#include <string>

namespace qoru {

class FailureRun {
 public:
  // True when `what` starts a run (none was going on, or the last one said something else):
  // the caller logs it then.
  bool Starts(const std::string& what) {
    std::lock_guard<std::mutex> lock(mu_);
    if (active_ && what == what_) return false;
    active_ = true;
    what_ = what;
    return true;
  }
  // Ends the run; true when one was going on.
  bool End() {
    std::lock_guard<std::mutex> lock(mu_);
    bool was = active_;
    active_ = false;
    what_.clear();
    return was;
  }

 private:
  std::mutex mu_;
  bool active_ = false;
  std::string what_;
};

}  // namespace qoru

#endif  // QORU_VPP_FAILURE_RUN_H_
