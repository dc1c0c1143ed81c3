// The registry of live handles. An st_handle_t is an opaque number that is never reused, so a
// null, destroyed or foreign handle, or one of another kind, is answered with an error code
// instead of being followed as a pointer.
#ifndef QORU_EFFECTS_API_HANDLES_H_
#define QORU_EFFECTS_API_HANDLES_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "effects/st_mobile.h"

namespace effects {

enum class HandleKind { kHumanAction = 1, kBeautify, kFilter, kSticker, kBackground };

// Base of every object behind a handle. Its mutex serialises the parameter calls of another
// thread with the process calls.
class HandleObject {
 public:
  explicit HandleObject(HandleKind kind) : kind_(kind) {}
  virtual ~HandleObject() = default;
  HandleObject(const HandleObject&) = delete;
  HandleObject& operator=(const HandleObject&) = delete;

  HandleKind kind() const { return kind_; }
  std::mutex& mutex() { return mutex_; }

 private:
  const HandleKind kind_;
  std::mutex mutex_;
};

// Registers `object` and returns its new handle.
st_handle_t RegisterHandle(std::shared_ptr<HandleObject> object);

// Makes a T and registers it: the one create of every effect handle. No exception leaves it.
template <typename T>
st_result_t CreateHandle(st_handle_t* handle) {
  if (!handle) return ST_E_INVALIDARG;
  *handle = nullptr;
  try {
    *handle = RegisterHandle(std::make_shared<T>());
    return ST_OK;
  } catch (...) {
    return ST_E_OUTOFMEMORY;
  }
}

// ST_OK with *out set when `handle` is live and of `kind`; ST_E_INVALIDARG for a null handle,
// ST_E_HANDLE otherwise. The shared pointer keeps the object alive for the caller's call even if
// another thread destroys the handle meanwhile.
st_result_t LookupHandle(st_handle_t handle, HandleKind kind, std::shared_ptr<HandleObject>* out);

template <typename T>
st_result_t Lookup(st_handle_t handle, std::shared_ptr<T>* out) {
  std::shared_ptr<HandleObject> object;
  st_result_t rc = LookupHandle(handle, T::kKind, &object);
  if (rc == ST_OK) *out = std::static_pointer_cast<T>(std::move(object));
  return rc;
}

// Removes `handle` from the registry (same codes as LookupHandle) and hands its object over, so
// that the caller can release GL resources before the last reference goes.
st_result_t UnregisterHandle(st_handle_t handle, HandleKind kind,
                             std::shared_ptr<HandleObject>* out);

template <typename T>
st_result_t Unregister(st_handle_t handle, std::shared_ptr<T>* out) {
  std::shared_ptr<HandleObject> object;
  st_result_t rc = UnregisterHandle(handle, T::kKind, &object);
  if (rc == ST_OK) *out = std::static_pointer_cast<T>(std::move(object));
  return rc;
}

// Reports "qoru effects: <where>: <err>", the reason behind an error code, to the log sink
// (st_mobile_set_log_sink), or to standard error while none is set.
void LogError(const char* where, const std::string& err);

// A file's contents parsed on a parameter thread (set_style, change_package) and taken by the GL
// thread on its next process call. The parse runs without the lock, so frames keep flowing
// meanwhile; tickets keep the order of overlapping calls (the call that started last wins).
template <typename T>
class PendingValue {
 public:
  // `read(path, T*, std::string* err)` gives an st_result_t. A null or empty path publishes
  // "none". On failure the published value stays as it was and the reason goes to LogError.
  template <typename Read>
  st_result_t Load(const char* path, const char* where, Read read) {
    uint64_t ticket;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ticket = ++next_ticket_;
    }
    std::shared_ptr<T> value;
    if (path && *path) {
      value = std::make_shared<T>();
      std::string err;
      st_result_t rc = read(path, value.get(), &err);
      if (rc != ST_OK) {
        LogError(where, err);
        return rc;
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (ticket > published_ticket_) {
      published_ticket_ = ticket;
      published_ = std::move(value);
      changed_ = true;
    }
    return ST_OK;
  }

  // True, with the value in *out (null: none), when a value was published since the last Take.
  bool Take(std::shared_ptr<const T>* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!changed_) return false;
    changed_ = false;
    *out = published_;
    return true;
  }

  std::shared_ptr<const T> Latest() {
    std::lock_guard<std::mutex> lock(mutex_);
    return published_;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<const T> published_;
  bool changed_ = false;
  uint64_t next_ticket_ = 0, published_ticket_ = 0;
};

}  // namespace effects

#endif  // QORU_EFFECTS_API_HANDLES_H_
