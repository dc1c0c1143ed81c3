#include "platform/desktop_windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>

#include "platform/x11_session_linux.h"

namespace platform {
namespace {

// Reads a 32-bit-format property as a list of values (longs, as Xlib returns them).
bool ReadLongs(Display* d, Window w, const char* name, Atom type, std::vector<unsigned long>* out) {
  Atom prop = XInternAtom(d, name, True);
  if (prop == None) return false;
  Atom actual_type;
  int format;
  unsigned long count, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, prop, 0, 1 << 20, False, type, &actual_type, &format, &count, &after,
                         &data) != Success) {
    return false;
  }
  bool ok = data && actual_type == type && format == 32;
  if (ok) {
    const unsigned long* v = reinterpret_cast<const unsigned long*>(data);
    out->assign(v, v + count);
  }
  if (data) XFree(data);
  return ok;
}

bool HasWindowManager(Display* d, Window root) {
  std::vector<unsigned long> v;
  return ReadLongs(d, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, &v) && !v.empty();
}

void Describe(Display* d, Window w, DesktopWindow* out) {
  out->id = w;
  std::vector<unsigned long> v;
  out->pid =
      ReadLongs(d, w, "_NET_WM_PID", XA_CARDINAL, &v) && !v.empty() ? static_cast<int>(v[0]) : -1;
  XClassHint hint = {};
  if (XGetClassHint(d, w, &hint)) {
    out->instance_name = hint.res_name ? hint.res_name : "";
    out->class_name = hint.res_class ? hint.res_class : "";
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  XWindowAttributes attrs;
  out->visible = XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
  Atom wm_state = XInternAtom(d, "WM_STATE", True);
  out->minimised = false;
  if (wm_state != None) {
    std::vector<unsigned long> state;
    if (ReadLongs(d, w, "WM_STATE", wm_state, &state) && !state.empty()) {
      out->minimised = state[0] == IconicState;
    }
  }
  Atom atom_hidden = XInternAtom(d, "_NET_WM_STATE_HIDDEN", True);
  if (atom_hidden != None && ReadLongs(d, w, "_NET_WM_STATE", XA_ATOM, &v)) {
    for (unsigned long a : v) {
      if (a == atom_hidden) out->minimised = true;
    }
  }
}

std::vector<unsigned long> RootChildren(Display* d, Window root) {
  std::vector<unsigned long> ids;
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, root, &root_ret, &parent, &children, &n)) {
    ids.assign(children, children + n);
    if (children) XFree(children);
  }
  return ids;
}

bool List(Display* d, std::vector<DesktopWindow>* out) {
  out->clear();
  Window root = DefaultRootWindow(d);
  std::vector<unsigned long> ids;
  if (!ReadLongs(d, root, "_NET_CLIENT_LIST", XA_WINDOW, &ids)) {
    // No window manager keeps a client list: the top-level windows are the root's children.
    ids = RootChildren(d, root);
    for (unsigned long id : ids) {
      DesktopWindow w;
      Describe(d, static_cast<Window>(id), &w);
      out->push_back(std::move(w));
    }
    return true;
  }
  for (unsigned long id : ids) {
    DesktopWindow w;
    Describe(d, static_cast<Window>(id), &w);
    out->push_back(std::move(w));
  }
  // The manager lists only the windows it manages. A hidden window (withdrawn, say to a tray
  // icon, or never shown) is given back to the root and leaves the list, yet it is still a
  // top-level window of its program: such windows follow the list. Shown windows outside the list
  // are the manager's frames and unmanaged pop-ups, which do not count.
  for (unsigned long id : RootChildren(d, root)) {
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) continue;
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(d, static_cast<Window>(id), &attrs) ||
        attrs.map_state != IsUnmapped) {
      continue;
    }
    DesktopWindow w;
    Describe(d, static_cast<Window>(id), &w);
    out->push_back(std::move(w));
  }
  return true;
}

template <typename Pred>
WindowSearch FindFirst(Pred pred, DesktopWindow* out) {
  X11Session x;
  if (!x.ok()) return WindowSearch::kNoDisplay;
  std::vector<DesktopWindow> all;
  List(x.display(), &all);
  for (DesktopWindow& w : all) {
    if (pred(w)) {
      if (out) *out = std::move(w);
      return WindowSearch::kFound;
    }
  }
  return WindowSearch::kNotFound;
}

}  // namespace

bool ListDesktopWindows(std::vector<DesktopWindow>* out) {
  X11Session x;
  if (!x.ok()) return false;
  return List(x.display(), out);
}

WindowSearch FindWindowOfProcess(int pid, DesktopWindow* out) {
  return FindFirst([pid](const DesktopWindow& w) { return w.pid == pid; }, out);
}

WindowSearch FindWindowByClass(const std::string& class_name, DesktopWindow* out) {
  return FindFirst([&](const DesktopWindow& w) { return w.class_name == class_name; }, out);
}

bool ActivateWindow(WindowId window) {
  X11Session x;
  if (!x.ok() || window == 0) return false;
  Display* d = x.display();
  Window root = DefaultRootWindow(d);
  Window w = static_cast<Window>(window);
  DesktopWindow info;
  Describe(d, w, &info);
  if (HasWindowManager(d, root)) {
    // The window manager restores, raises and focuses on _NET_ACTIVE_WINDOW; source 2 says the
    // request comes from a pager-like tool acting for the user, which focus-stealing prevention
    // lets through.
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    if (info.minimised) XMapRaised(d, w);
  } else {
    if (info.minimised) XMapWindow(d, w);
    XRaiseWindow(d, w);
    XSync(d, False);
    XWindowAttributes attrs;
    if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) {
      XSetInputFocus(d, w, RevertToParent, CurrentTime);
    }
  }
  XSync(d, False);
  return true;
}

}  // namespace platform
