/*
 * Keeps one process-wide map from handle numbers to the shared objects behind them, guarded by a
 * single mutex, and sends error lines to a log sink that can be set once. RegisterHandle hands out
 * numbers that only grow, LookupHandle gives the caller a shared reference and leaves the entry in
 * place, and UnregisterHandle moves the reference out and erases the entry, so every later lookup
 * or unregister of that number fails with ST_E_HANDLE.
 */
#include "effects/api/handles.h"

#include <atomic>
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
  // Successive handles step by 16 (0x51000, 0x51010, and so on), and next only grows, so an erased
  // number is not handed out again.
  r.next += 16;
  r.live.emplace(id, std::move(object));
  return reinterpret_cast<st_handle_t>(id);
}

st_result_t LookupHandle(st_handle_t handle, HandleKind kind, std::shared_ptr<HandleObject>* out) {
  // A null handle fails before the lock is taken; under the lock, a missing number or one of
  // another kind gives ST_E_HANDLE and leaves *out alone.
  if (!handle) return ST_E_INVALIDARG;
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.live.find(reinterpret_cast<uintptr_t>(handle));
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

namespace {
// Atomic, so LogError can read the sink without a lock while st_mobile_set_log_sink installs it.
std::atomic<st_mobile_log_sink_t> g_log_sink{nullptr};
}  // namespace

void LogError(const char* where, const std::string& err) {
  std::string line = std::string("qoru effects: ") + where + ": " + err;
  st_mobile_log_sink_t sink = g_log_sink.load();
  if (sink) {
    sink(line.c_str());
  } else {
    fprintf(stderr, "%s\n", line.c_str());
  }
}

}  // namespace effects

extern "C" st_result_t st_mobile_set_log_sink(st_mobile_log_sink_t sink) {
  if (!sink) return ST_E_INVALIDARG;
  st_mobile_log_sink_t expected = nullptr;
  // Only the first non-null sink is kept: with sink A installed, setting A again returns ST_OK,
  // and setting any other sink returns ST_E_FAIL.
  if (effects::g_log_sink.compare_exchange_strong(expected, sink) || expected == sink) return ST_OK;
  return ST_E_FAIL;
}
