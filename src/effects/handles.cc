/*
 * Maps handle numbers to shared objects in one process-wide registry guarded by a mutex.
 * Registering hands out a fresh number. Lookup and unregistering succeed only for a live number
 * whose object has the requested kind, and unregistering moves the stored reference out to the
 * caller before erasing the entry.
 */
#include "effects/handles.h"

#include <cstdint>
#include <cstdio>
#include <map>

namespace effects {
namespace {

struct Registry {
  std::mutex mutex;
  // Handle numbers start away from 0 and small integers so that a stray int is never live.
  uintptr_t next = 0x51000;
  std::map<uintptr_t, std::shared_ptr<HandleObject>> live;
};

Registry& TheRegistry() {
  static Registry* registry = new Registry;  // never destroyed: handles may outlive statics
  return *registry;
}

}  // namespace

st_handle_t RegisterHandle(std::shared_ptr<HandleObject> object) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  uintptr_t id = r.next;
  // Advances by 16 (0x51000, 0x51010, ...), so a number is never handed out twice and a freed
  // handle stays unknown.
  r.next += 16;
  r.live.emplace(id, std::move(object));
  return reinterpret_cast<st_handle_t>(id);
}

st_result_t LookupHandle(st_handle_t handle, HandleKind kind, std::shared_ptr<HandleObject>* out) {
  if (!handle) return ST_E_INVALIDARG;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.live.find(reinterpret_cast<uintptr_t>(handle));
  // A wrong kind gives ST_E_HANDLE just as an unknown number does, so a filter handle never passes
  // as a sticker.
  if (it == r.live.end() || it->second->kind() != kind) return ST_E_HANDLE;
  *out = it->second;
  return ST_OK;
}

st_result_t UnregisterHandle(st_handle_t handle, HandleKind kind,
                             std::shared_ptr<HandleObject>* out) {
  if (!handle) return ST_E_INVALIDARG;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.live.find(reinterpret_cast<uintptr_t>(handle));
  if (it == r.live.end() || it->second->kind() != kind) return ST_E_HANDLE;
  *out = std::move(it->second);
  r.live.erase(it);
  return ST_OK;
}

void LogError(const char* where, const std::string& err) {
  fprintf(stderr, "qoru effects: %s: %s\n", where, err.c_str());
}

}  // namespace effects
