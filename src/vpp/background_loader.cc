#include "vpp/background_loader.h"

#include <system_error>
#include <thread>
#include <utility>

#include "effects/st_mobile_background.h"

namespace qoru {

// What one load and the engine share; the load's thread keeps it alive after the engine is gone.
struct BackgroundLoader::Shared {
  std::mutex mu;
  std::condition_variable finished;
  bool done = false;       // under mu
  bool abandoned = false;  // under mu
  Result result;           // under mu, once done
};

BackgroundLoader::BackgroundLoader(Create create) : create_(std::move(create)) {}

BackgroundLoader::~BackgroundLoader() { Abandon(); }

void BackgroundLoader::Start(const std::string& model, const Settings& settings) {
  std::lock_guard<std::mutex> lock(mu_);
  if (current_) return;
  auto shared = std::make_shared<Shared>();
  current_ = shared;
  // Detached: the end of the engine does not wait for it. It touches nothing but `shared` and
  // the handle it makes.
  auto load = [shared, create = create_, model, settings] {
    Result r;
    r.rc = create(model.c_str(), &r.handle);
    if (r.rc != ST_OK) r.handle = nullptr;
    if (r.handle != nullptr) {
      st_mobile_background_set_blur_strength(r.handle, settings.strength);
      if (!settings.image.empty()) {
        r.image_rc = st_mobile_background_set_image(r.handle, settings.image.c_str());
      }
      st_mobile_background_set_mode(
          r.handle, settings.image_mode ? ST_BACKGROUND_MODE_IMAGE : ST_BACKGROUND_MODE_BLUR);
    }
    bool drop = false;
    {
      std::lock_guard<std::mutex> lock(shared->mu);
      drop = shared->abandoned;
      if (!drop) shared->result = r;
      shared->done = true;
    }
    shared->finished.notify_all();
    if (drop && r.handle != nullptr) st_mobile_background_destroy(r.handle);
  };
  ++running_;
  try {
    std::thread([load = std::move(load)] {
      load();
      --running_;
    }).detach();
  } catch (const std::system_error&) {
    --running_;
    current_.reset();  // no thread to be had now: a later call tries again
  }
}

bool BackgroundLoader::busy() {
  std::lock_guard<std::mutex> lock(mu_);
  return current_ != nullptr;
}

bool BackgroundLoader::Take(Result* out) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!current_) return false;
  {
    std::lock_guard<std::mutex> shared_lock(current_->mu);
    if (!current_->done) return false;
    *out = current_->result;
  }
  current_.reset();
  return true;
}

bool BackgroundLoader::Wait() {
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shared = current_;
  }
  if (!shared) return true;
  std::unique_lock<std::mutex> lock(shared->mu);
  shared->finished.wait(lock, [&] { return shared->done || shared->abandoned; });
  return !shared->abandoned;
}

void BackgroundLoader::Abandon() {
  std::shared_ptr<Shared> shared;
  {
    std::lock_guard<std::mutex> lock(mu_);
    shared = std::move(current_);
  }
  if (!shared) return;
  st_handle_t finished = nullptr;
  {
    std::lock_guard<std::mutex> lock(shared->mu);
    shared->abandoned = true;
    if (shared->done) std::swap(finished, shared->result.handle);
  }
  shared->finished.notify_all();
  if (finished != nullptr) st_mobile_background_destroy(finished);
}

}  // namespace qoru
