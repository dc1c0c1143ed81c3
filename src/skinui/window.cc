/*
 * Keeps process-wide state for skin windows: the active backend, the resource archives registered
 * by id, and the stack of GLib main loops with the modal windows that run in them. A
 * WindowImplBase loads its SkinView from the archive chosen by its resource id, makes a GTK Native
 * only under the GTK backend, and passes pointer and key input to the view and to Dispatch. Posted
 * work and timers hold weak pointers to the window's token, which the destructor releases first.
 * PostQuitMessage stops every running loop at once, and a quit that arrives before a loop starts
 * keeps that loop from running.
 */
#include "skinui/window.h"

#include <glib.h>

#include <map>
#include <mutex>
#include <vector>

#include "skinui/native_gtk.h"

namespace skinui {

// Weak pointers to this shared token in posted work and timers tell those callbacks whether their
// window still exists.
struct WindowPoster::Token {
  WindowImplBase* wnd;
};

namespace {

enum class Backend { kNone, kGtk, kHeadless };
// Stays kNone until Init or InitHeadless; only kGtk creates native windows.
Backend g_backend = Backend::kNone;

// Guards the resource map, which SetResourceZip writes and ResourceZip reads.
std::mutex g_res_mu;
std::map<int, std::unique_ptr<ZipArchive>> g_resources;

// The message loop and the modal runs nested in it; all on the window thread.
std::vector<GMainLoop*> g_loops;
std::vector<WindowImplBase*> g_modal_windows;
bool g_quit_posted = false;
int g_quit_code = 0;

// The returned archive stays valid until SetResourceZip registers another one under the same id.
const ZipArchive* ResourceZip(int id) {
  std::lock_guard<std::mutex> lock(g_res_mu);
  auto it = g_resources.find(id);
  return it == g_resources.end() ? nullptr : it->second.get();
}

struct PostedWork {
  std::weak_ptr<WindowPoster::Token> token;
  std::function<void(WindowImplBase*)> work;
};

gboolean RunPosted(gpointer data) {
  auto* p = static_cast<PostedWork*>(data);
  // Locked on the window thread, where windows are also destroyed: a live token stays live
  // for the whole call.
  if (auto t = p->token.lock()) {
    p->work(t->wnd);
    if (auto again = p->token.lock()) again->wnd->Invalidate();
  }
  // Posted work runs once.
  return G_SOURCE_REMOVE;
}

void FreePosted(gpointer data) { delete static_cast<PostedWork*>(data); }

struct TimerData {
  std::weak_ptr<WindowPoster::Token> token;
  unsigned id;
};

gboolean RunTimer(gpointer data) {
  auto* t = static_cast<TimerData*>(data);
  if (auto tok = t->token.lock()) tok->wnd->Dispatch(kMsgTimer, t->id, 0);
  // Keeps firing until KillTimer or the destructor removes the source. After the window is gone,
  // the timer fires without effect.
  return G_SOURCE_CONTINUE;
}

void FreeTimer(gpointer data) { delete static_cast<TimerData*>(data); }

gboolean DoQuit(gpointer data) {
  g_quit_posted = true;
  g_quit_code = GPOINTER_TO_INT(data);
  // Quits every nested loop, modal runs included, so control unwinds all the way to the outermost
  // RunMessageLoop.
  for (GMainLoop* l : g_loops) g_main_loop_quit(l);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool Init() {
  // Repeated calls after GTK is up succeed at once. A failed NativeInit leaves the backend
  // unchanged.
  if (g_backend == Backend::kGtk) return true;
  if (!NativeInit()) return false;
  g_backend = Backend::kGtk;
  return true;
}

void InitHeadless() { g_backend = Backend::kHeadless; }

bool HasDisplay() { return g_backend == Backend::kGtk; }

bool SetResourceZip(int id, const void* data, size_t size, std::string* err) {
  auto zip = std::make_unique<ZipArchive>();
  // The archive is opened outside the lock. A failed open leaves any archive already registered
  // under the id in place.
  if (!zip->Open(data, size, err)) return false;
  std::lock_guard<std::mutex> lock(g_res_mu);
  g_resources[id] = std::move(zip);
  return true;
}

int RunMessageLoop() {
  // A quit that arrived earlier makes this return at once with its code. Clearing the flag lets
  // the next loop run normally.
  if (!g_quit_posted) {
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_loops.push_back(loop);
    g_main_loop_run(loop);
    g_loops.pop_back();
    g_main_loop_unref(loop);
  }
  g_quit_posted = false;
  return g_quit_code;
}

void PostQuitMessage(int code) {
  // Runs at once on the window thread, else as soon as the window thread gets to it.
  g_main_context_invoke(nullptr, DoQuit, GINT_TO_POINTER(code));
}

WindowImplBase* ActiveModalWindow() {
  return g_modal_windows.empty() ? nullptr : g_modal_windows.back();
}

void RunPending() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

bool WindowPoster::Post(std::function<void(WindowImplBase*)> work) const {
  // Returns false once the window is gone. Otherwise the work runs later from the loop, never
  // inside Post.
  if (token_.expired()) return false;
  g_idle_add_full(G_PRIORITY_DEFAULT, RunPosted, new PostedWork{token_, std::move(work)},
                  FreePosted);
  return true;
}

WindowImplBase::WindowImplBase()
    : token_(std::make_shared<WindowPoster::Token>(WindowPoster::Token{this})) {}

WindowImplBase::~WindowImplBase() {
  token_.reset();  // drops work still queued for this window
  // Removing each source also frees its TimerData through FreeTimer.
  for (auto& [id, source] : timers_) g_source_remove(source);
  timers_.clear();
  if (modal_loop_) g_main_loop_quit(static_cast<GMainLoop*>(modal_loop_));
  DestroyNative();
}

void WindowImplBase::DestroyNative() {
  native_.reset();
  visible_ = false;
}

bool WindowImplBase::Create(WindowImplBase* owner, const std::string& title,
                            const CreateOptions& opts) {
  owner_ = owner;
  title_ = title;
  // Only zip resources are supported; any other type fails with the same message.
  const ZipArchive* zip =
      GetResourceType() == kResourceZip ? ResourceZip(GetResourceID()) : nullptr;
  if (!zip) {
    last_error_ = "no skin archive with resource id " + std::to_string(GetResourceID());
    return false;
  }
  if (!view_.Load(*zip, GetSkinFolder(), GetSkinFile(), &last_error_)) return false;
  // Clicks from the view reach this window's Notify.
  view_.on_notify = [this](const TNotifyUI& msg) { Notify(msg); };
  InitWindow();
  // With the headless backend there is no native window, but the view, notifications and posted
  // messages still work.
  if (g_backend == Backend::kGtk) {
    native_ = std::make_unique<Native>(this, GetWindowClassName(), title, opts,
                                       owner ? owner->native_.get() : nullptr);
  }
  created_ = true;
  OnCreate();
  if (opts.visible) ShowWindow(true, false);
  return true;
}

void WindowImplBase::SetForeignOwner(unsigned long xid) {
  foreign_owner_ = xid;
  if (native_) native_->SetForeignOwner(xid);
}

void WindowImplBase::ShowWindow(bool show, bool take_focus) {
  if (!created_) return;
  visible_ = show;
  if (native_) native_->Show(show, take_focus);
}

void WindowImplBase::CenterWindow() {
  if (native_) native_->Center(owner_ != nullptr);
}

void WindowImplBase::Close(int result) { PostMessage(kMsgClose, static_cast<uintptr_t>(result)); }

int WindowImplBase::ShowModal() {
  // Returns -1 if the window was not created or is already running modally.
  if (!created_ || modal_loop_) return -1;
  // The owner takes no input during the modal run and is enabled again afterwards.
  if (owner_) owner_->SetEnabled(false);
  if (native_) native_->SetModal(true);
  ShowWindow(true, true);
  modal_result_ = 0;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  modal_loop_ = loop;
  g_loops.push_back(loop);
  g_modal_windows.push_back(this);
  // If a quit is already pending, the loop is not run and the method unwinds at once with result
  // 0.
  if (!g_quit_posted) g_main_loop_run(loop);
  g_modal_windows.pop_back();
  g_loops.pop_back();
  modal_loop_ = nullptr;
  g_main_loop_unref(loop);
  if (owner_) owner_->SetEnabled(true);
  if (native_) native_->SetModal(false);
  ShowWindow(false, false);
  return modal_result_;
}

void WindowImplBase::SetTimer(unsigned id, unsigned period_ms) {
  // Replacing an id removes its old source first, so each id has at most one timer.
  KillTimer(id);
  timers_[id] = g_timeout_add_full(G_PRIORITY_DEFAULT, period_ms, RunTimer,
                                   new TimerData{token_, id}, FreeTimer);
}

void WindowImplBase::KillTimer(unsigned id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return;
  g_source_remove(it->second);
  timers_.erase(it);
}

void WindowImplBase::PostMessage(unsigned msg, uintptr_t wparam, intptr_t lparam) {
  // Goes through the event loop, so Close returns before the window handles kMsgClose.
  poster().Post([msg, wparam, lparam](WindowImplBase* w) { w->Dispatch(msg, wparam, lparam); });
}

void WindowImplBase::SetEnabled(bool enabled) {
  enabled_ = enabled;
  // Disabling also clears the hover highlight.
  if (!enabled) view_.PointerLeave();
  if (native_) native_->SetSensitive(enabled);
}

void WindowImplBase::Invalidate() {
  if (native_) native_->Invalidate();
}

unsigned long WindowImplBase::NativeXid() const { return native_ ? native_->Xid() : 0; }

intptr_t WindowImplBase::Dispatch(unsigned msg, uintptr_t wparam, intptr_t lparam) {
  // Key-down goes to MessageHandler first and skips HandleMessage only when MessageHandler sets
  // handled. Every other message goes straight to HandleMessage, and each dispatch ends with a
  // repaint.
  if (msg == kMsgKeyDown) {
    bool handled = false;
    intptr_t r = MessageHandler(msg, wparam, lparam, handled);
    if (handled) return r;
  }
  intptr_t r = HandleMessage(msg, wparam, lparam);
  Invalidate();
  return r;
}

intptr_t WindowImplBase::HandleMessage(unsigned msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == kMsgClose) {
    // The library's close: a modal run ends with the result; the window goes off the screen.
    if (modal_loop_) {
      modal_result_ = static_cast<int>(wparam);
      g_main_loop_quit(static_cast<GMainLoop*>(modal_loop_));
    } else {
      // Outside a modal run, only the native window is destroyed; the object itself lives on.
      DestroyNative();
    }
  }
  return 0;
}

void WindowImplBase::OnKeyDown(unsigned key) {
  if (enabled_) Dispatch(kMsgKeyDown, key, 0);
}

void WindowImplBase::OnPointerMove(int x, int y) {
  if (!enabled_) return;
  Control* before = view_.hot();
  view_.PointerMove(x, y);
  // Repaints only when the highlighted button changed.
  if (view_.hot() != before) Invalidate();
}

void WindowImplBase::OnPointerLeave() {
  view_.PointerLeave();
  Invalidate();
}

bool WindowImplBase::OnPointerDown(int x, int y) {
  if (!enabled_) return false;
  bool drag = view_.PointerDown(x, y);
  Invalidate();
  return drag;
}

void WindowImplBase::OnPointerUp(int x, int y) {
  if (!enabled_) return;
  view_.PointerUp(x, y);  // may notify a click, which may run a modal window
  Invalidate();
}

}  // namespace skinui
