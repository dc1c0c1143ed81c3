// The window side of the skin engine: a skin window on the screen (GTK), its message handling,
// timers, modal runs, the message loop and a thread-safe way to hand work to the window thread.
//
// Message handling follows the model the updater's windows are written against: a window gets
// numbered messages (close, timer, key-down, private ones) through HandleMessage, keyboard
// messages pass its message filter first, and button clicks arrive as "click" notifications.
// Everything runs on the thread that runs the message loop. Without a display the same windows
// run headless: they load, lay out, paint off-screen and handle injected input, which the tests
// and the off-screen pictures use.
#ifndef QORU_SKINUI_WINDOW_H_
#define QORU_SKINUI_WINDOW_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "skinui/skin_view.h"

namespace skinui {

// Message numbers (the values of the system the windows were designed on).
constexpr unsigned kMsgClose = 0x0010;
constexpr unsigned kMsgQuit = 0x0012;
constexpr unsigned kMsgKeyDown = 0x0100;
constexpr unsigned kMsgTimer = 0x0113;
constexpr unsigned kMsgUser = 0x0400;

// Key codes of kMsgKeyDown.
constexpr unsigned kKeyReturn = 0x0D;
constexpr unsigned kKeyEscape = 0x1B;

// Resource type of a zip archive held in the program.
constexpr int kResourceZip = 4;

// Start-up. Init opens the display (false when none can be reached); InitHeadless makes every
// window a headless one. Either must come before the first window.
bool Init();
void InitHeadless();
bool HasDisplay();

// Registers the program's zip archive under a resource id (the bytes must outlive the program's
// windows). False when the bytes are no zip archive.
bool SetResourceZip(int id, const void* data, size_t size, std::string* err);

// Runs the message loop until PostQuitMessage; returns the code given there.
int RunMessageLoop();
// Ends the message loop and any modal run. Callable from any thread.
void PostQuitMessage(int code);
// Runs pending work without blocking (tests).
void RunPending();

class WindowImplBase;
// The window of the innermost modal run, or null (tests reach a prompt through it).
WindowImplBase* ActiveModalWindow();

class WindowImplBase;

// A copyable, thread-safe handle that runs work on a window's thread as long as the window
// exists; work posted after the window has gone is dropped.
class WindowPoster {
 public:
  WindowPoster() = default;
  bool Post(std::function<void(WindowImplBase*)> work) const;

  struct Token;  // internal: the window's liveness token

 private:
  friend class WindowImplBase;
  explicit WindowPoster(std::weak_ptr<Token> t) : token_(std::move(t)) {}
  std::weak_ptr<Token> token_;
};

struct CreateOptions {
  bool popup = false;        // a dialog-like window rather than a main window
  bool topmost = false;      // stays above other windows
  bool tool_window = false;  // no task bar entry
  bool visible = true;       // shown at creation
};

class WindowImplBase {
 public:
  WindowImplBase();
  virtual ~WindowImplBase();
  WindowImplBase(const WindowImplBase&) = delete;
  WindowImplBase& operator=(const WindowImplBase&) = delete;

  // ---- hooks ----
  virtual std::string GetWindowClassName() const = 0;
  virtual unsigned GetClassStyle() const { return 0; }
  virtual std::string GetSkinFolder() const { return ""; }
  virtual std::string GetSkinFile() const = 0;
  virtual int GetResourceType() const { return kResourceZip; }
  virtual int GetResourceID() const { return 0; }
  // Called once the layout is loaded, before the window is shown.
  virtual void InitWindow() {}
  // After the library's create handling (skin loaded, InitWindow run).
  virtual void OnCreate() {}
  virtual void Notify(const TNotifyUI& msg) {}
  // The message filter: sees keyboard messages first; setting `handled` stops them there.
  virtual intptr_t MessageHandler(unsigned msg, uintptr_t wparam, intptr_t lparam, bool& handled) {
    return 0;
  }
  // Every message; derived windows call this base version for the library's handling.
  virtual intptr_t HandleMessage(unsigned msg, uintptr_t wparam, intptr_t lparam);

  // ---- operations ----
  // Loads the skin and makes the window (a GTK window when a display is open). `owner` may be
  // null. False when the skin cannot be loaded; the reason is in last_error().
  bool Create(WindowImplBase* owner, const std::string& title, const CreateOptions& opts);
  // Makes a foreign top-level window (an X11 window id) the owner: ours stays above it.
  void SetForeignOwner(unsigned long xid);
  void ShowWindow(bool show = true, bool take_focus = true);
  void CenterWindow();
  // Posts the close message with `result`; a modal run then returns it.
  void Close(int result = 0);
  // Runs the window modally with its owner disabled; returns the result of Close.
  int ShowModal();
  void SetTimer(unsigned id, unsigned period_ms);
  void KillTimer(unsigned id);
  bool HasTimer(unsigned id) const { return timers_.count(id) != 0; }
  // Thread-safe.
  void PostMessage(unsigned msg, uintptr_t wparam = 0, intptr_t lparam = 0);
  WindowPoster poster() const { return WindowPoster(token_); }
  void SetEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  // Asks for a repaint (the engine also repaints after every message).
  void Invalidate();

  bool IsCreated() const { return created_; }
  bool IsVisible() const { return visible_; }
  bool InModal() const { return modal_loop_ != nullptr; }
  const std::string& title() const { return title_; }
  const std::string& last_error() const { return last_error_; }
  SkinView& view() { return view_; }
  Control* FindControl(const std::string& name) { return view_.Find(name); }
  WindowImplBase* owner() const { return owner_; }
  // The X11 window id, 0 when headless or not yet realised.
  unsigned long NativeXid() const;

  // ---- input, from the GTK window or injected by tests ----
  void OnKeyDown(unsigned key);
  void OnPointerMove(int x, int y);
  void OnPointerLeave();
  // True when the press should start moving the window (caption area).
  bool OnPointerDown(int x, int y);
  void OnPointerUp(int x, int y);
  // Handles one message as if it had been posted.
  intptr_t Dispatch(unsigned msg, uintptr_t wparam, intptr_t lparam);

  struct Native;  // internal: the GTK window

 private:
  void DestroyNative();

  std::shared_ptr<WindowPoster::Token> token_;
  SkinView view_;
  std::unique_ptr<Native> native_;
  WindowImplBase* owner_ = nullptr;
  unsigned long foreign_owner_ = 0;
  std::string title_;
  std::string last_error_;
  std::map<unsigned, unsigned> timers_;  // id -> GLib source id
  void* modal_loop_ = nullptr;           // GMainLoop of a running modal run
  int modal_result_ = 0;
  bool created_ = false;
  bool visible_ = false;
  bool enabled_ = true;
};

}  // namespace skinui

#endif  // QORU_SKINUI_WINDOW_H_
