#include "platform/system_proxy.h"

#include <gio/gio.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

// One lookup's outcome, shared with the thread that runs it: a lookup that outlives its limit
// finishes into it after the caller has gone.
struct Lookup {
  std::mutex m;
  std::condition_variable done_cv;
  bool done = false;
  bool ok = false;
  std::vector<std::string> proxies;
  std::string error;
};

}  // namespace

bool DesktopProxiesFor(const std::string& url, std::chrono::milliseconds limit,
                       std::vector<std::string>* proxies, std::string* err) {
  auto lookup = std::make_shared<Lookup>();
  // The resolver may block (a PAC script, a D-Bus service): it runs on a thread of its own, and
  // the wait for it is bounded.
  std::thread worker([lookup, url] {
    GError* error = nullptr;
    gchar** found = g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr,
                                            &error);
    std::lock_guard<std::mutex> lock(lookup->m);
    if (found) {
      for (gchar** p = found; *p; ++p) lookup->proxies.push_back(*p);
      g_strfreev(found);
      lookup->ok = true;
    } else {
      lookup->error = error ? error->message : "no answer";
      if (error) g_error_free(error);
    }
    lookup->done = true;
    lookup->done_cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(lookup->m);
  if (!lookup->done_cv.wait_for(lock, limit, [&] { return lookup->done; })) {
    lock.unlock();
    worker.detach();
    *err = "no answer within " + std::to_string(limit.count()) + " ms";
    return false;
  }
  lock.unlock();
  worker.join();
  if (!lookup->ok) {
    *err = lookup->error;
    return false;
  }
  *proxies = lookup->proxies;
  return true;
}

}  // namespace platform
