// Makes the background effect's handle on a thread of its own. Reading the segmentation model
// builds and tries its networks, which a heavy (or hostile) model can stretch to seconds; made
// under the engine's lock on the frame thread, as before, it held up every frame of every effect,
// the commands and the end. Frames meanwhile run without the background; the handle is taken
// over by the engine once it is ready, and the end never waits for a load: one still running
// then finishes on its own and destroys what it made.
#ifndef QORU_VPP_BACKGROUND_LOADER_H_
#define QORU_VPP_BACKGROUND_LOADER_H_

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "effects/st_mobile.h"

namespace qoru {

class BackgroundLoader {
 public:
  // st_mobile_background_create, or what a test puts in its place.
  using Create = std::function<int(const char* model, st_handle_t* handle)>;

  // The settings the new handle starts with.
  struct Settings {
    bool image_mode = false;
    float strength = 0.7f;
    std::string image;  // path of the picture, or ""
  };
  // A finished load. `handle` is null when `rc` is not ST_OK; `image_rc` tells whether the
  // picture of the settings was taken (the handle is made without it when not).
  struct Result {
    st_handle_t handle = nullptr;
    int rc = ST_E_FAIL;
    int image_rc = ST_OK;
  };

  explicit BackgroundLoader(Create create);
  // Abandons a load that runs (see Abandon).
  ~BackgroundLoader();
  BackgroundLoader(const BackgroundLoader&) = delete;
  BackgroundLoader& operator=(const BackgroundLoader&) = delete;

  // Starts loading `model` unless a load runs or waits to be taken. Never blocks on the load.
  void Start(const std::string& model, const Settings& settings);
  // True while a load runs or its result waits to be taken.
  bool busy();
  // Takes the result of a finished load; false while none is there.
  bool Take(Result* out);
  // Waits until the load that runs has finished (true) or Abandon was called (false).
  bool Wait();
  // The engine ends: whoever waits is woken, a finished result not taken is destroyed, and a
  // load that still runs destroys its handle when it finishes. Later loads start afresh.
  void Abandon();

  // True while any loader's thread runs (abandoned ones too). A process that ends meanwhile must
  // not run its static destructors under that thread (std::_Exit after its orderly end).
  static bool AnyRunning() { return running_ > 0; }

 private:
  struct Shared;
  static inline std::atomic<int> running_{0};
  Create create_;
  std::mutex mu_;
  std::shared_ptr<Shared> current_;  // under mu_: the load that runs or waits to be taken, or null
};

}  // namespace qoru

#endif  // QORU_VPP_BACKGROUND_LOADER_H_
