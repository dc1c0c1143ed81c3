// The GTK window behind a skin window (internal to the skin engine).
#ifndef QORU_SKINUI_NATIVE_GTK_H_
#define QORU_SKINUI_NATIVE_GTK_H_

#include <string>

#include "skinui/window.h"

typedef struct _GtkWidget GtkWidget;

namespace skinui {

struct WindowImplBase::Native {
  Native(WindowImplBase* w, const std::string& class_name, const std::string& title,
         const CreateOptions& opts, Native* owner);
  ~Native();
  void SetForeignOwner(unsigned long xid);
  void Show(bool show, bool take_focus);
  void Center(bool on_owner);
  void SetModal(bool modal);
  void SetSensitive(bool sensitive);
  void Invalidate();
  unsigned long Xid() const;

  WindowImplBase* wnd;
  GtkWidget* widget = nullptr;
  unsigned long foreign_owner = 0;
  bool focus_on_map = false;
  bool rgba = false;
};

// Opens the display for GTK; false when none can be reached.
bool NativeInit();

}  // namespace skinui

#endif  // QORU_SKINUI_NATIVE_GTK_H_
