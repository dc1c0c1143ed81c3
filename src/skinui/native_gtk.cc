/*
 * Backs each skin window with a GTK toplevel. Native creates an undecorated fixed-size widget,
 * picks an RGBA visual when a compositor runs, and connects signal handlers. The handlers turn GTK
 * events into pointer, key and close calls on the owning WindowImplBase, and paint its view
 * through cairo. Each handler finds its Native through the signal user data, so the destructor
 * disconnects them before destroying the widget. An owner can be another Native, or a foreign X
 * window by id applied once the GdkWindow exists.
 */
#include "skinui/native_gtk.h"

#include "platform/display.h"

#include <gdk/gdkkeysyms.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace skinui {
namespace {

using Native = WindowImplBase::Native;

gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* n = static_cast<Native*>(data);
  // With a compositor the background is cleared to full transparency with SOURCE, which replaces
  // pixels instead of blending; OVER is restored so the skin then blends normally.
  if (n->rgba) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  } else {
    // No compositor: the window is shaped to the skin's opaque part; paint what lies under
    // its soft edges in the desktop-neutral white of the card.
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
  }
  n->wnd->view().Paint(cr);
  return TRUE;
}

gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer data) {
  auto* n = static_cast<Native*>(data);
  n->wnd->OnPointerMove(static_cast<int>(e->x), static_cast<int>(e->y));
  return TRUE;
}

gboolean OnLeave(GtkWidget*, GdkEventCrossing*, gpointer data) {
  static_cast<Native*>(data)->wnd->OnPointerLeave();
  return TRUE;
}

gboolean OnPress(GtkWidget* w, GdkEventButton* e, gpointer data) {
  auto* n = static_cast<Native*>(data);
  // Only single left-button presses count; double and triple press events are swallowed.
  if (e->button != 1 || e->type != GDK_BUTTON_PRESS) return TRUE;
  // When OnPointerDown returns true, a window-manager move drag starts from the root-window
  // coordinates of the press.
  if (n->wnd->OnPointerDown(static_cast<int>(e->x), static_cast<int>(e->y))) {
    gtk_window_begin_move_drag(GTK_WINDOW(w), e->button, static_cast<int>(e->x_root),
                               static_cast<int>(e->y_root), e->time);
  }
  return TRUE;
}

gboolean OnRelease(GtkWidget*, GdkEventButton* e, gpointer data) {
  if (e->button != 1) return TRUE;
  static_cast<Native*>(data)->wnd->OnPointerUp(static_cast<int>(e->x), static_cast<int>(e->y));
  return TRUE;
}

gboolean OnKey(GtkWidget*, GdkEventKey* e, gpointer data) {
  unsigned key = e->keyval;
  // Only Escape and the three Enter keys are mapped to skin key codes; any other key passes its
  // GDK keyval unchanged.
  if (key == GDK_KEY_Escape) key = kKeyEscape;
  if (key == GDK_KEY_Return || key == GDK_KEY_KP_Enter || key == GDK_KEY_ISO_Enter) {
    key = kKeyReturn;
  }
  static_cast<Native*>(data)->wnd->OnKeyDown(key);
  return TRUE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer data) {
  // A close asked for by the window manager (Alt+F4, the task bar) is a close message with 0.
  static_cast<Native*>(data)->wnd->PostMessage(kMsgClose, 0, 0);
  return TRUE;
}

void ApplyForeignOwner(Native* n) {
  GdkWindow* own = gtk_widget_get_window(n->widget);
  // Does nothing until the widget is realized; OnRealize calls it again, so an owner set earlier
  // still takes effect.
  if (!own || !n->foreign_owner) return;
  GdkDisplay* d = gdk_window_get_display(own);
  if (!GDK_IS_X11_DISPLAY(d)) return;
  GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(d, n->foreign_owner);
  if (!foreign) return;
  gdk_window_set_transient_for(own, foreign);
  g_object_unref(foreign);
}

void OnRealize(GtkWidget* w, gpointer data) {
  auto* n = static_cast<Native*>(data);
  if (!n->rgba) {
    // Cut the window to the skin's shape (rounded corners) when it cannot be see-through.
    cairo_surface_t* s = n->wnd->view().Render();
    cairo_region_t* region = gdk_cairo_region_create_from_surface(s);
    gtk_widget_shape_combine_region(w, region);
    cairo_region_destroy(region);
    cairo_surface_destroy(s);
  }
  ApplyForeignOwner(n);
}

gboolean OnMap(GtkWidget* w, GdkEvent*, gpointer data) {
  auto* n = static_cast<Native*>(data);
  // Cleared once used, so focus is taken only on the first map after a Show that asked for it.
  if (n->focus_on_map) {
    n->focus_on_map = false;
    gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
  }
  return FALSE;
}

}  // namespace

bool NativeInit() { return platform::DisplayReachable(); }

Native::Native(WindowImplBase* w, const std::string& class_name, const std::string& title,
               const CreateOptions& opts, Native* owner)
    : wnd(w) {
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  widget = GTK_WIDGET(win);
  // Takes a reference held by Native, released in the destructor after gtk_widget_destroy.
  g_object_ref_sink(widget);
  gtk_window_set_title(win, title.c_str());
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // The window class is how other programs (and tests) find our windows.
  gtk_window_set_wmclass(win, class_name.c_str(), class_name.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_decorated(win, FALSE);  // the skin draws its own frame and caption
  gtk_window_set_resizable(win, FALSE);
  // The size comes from the view, so the view must already hold its layout size when Native is
  // built.
  gtk_widget_set_size_request(widget, w->view().width(), w->view().height());
  gtk_widget_set_app_paintable(widget, TRUE);
  GdkScreen* screen = gtk_widget_get_screen(widget);
  GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
  // The RGBA visual is used only with a running compositor; otherwise rgba stays false and
  // OnRealize shapes the window instead.
  if (visual && gdk_screen_is_composited(screen)) {
    gtk_widget_set_visual(widget, visual);
    rgba = true;
  }
  if (opts.popup) gtk_window_set_type_hint(win, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (opts.topmost) gtk_window_set_keep_above(win, TRUE);
  if (opts.tool_window) {
    gtk_window_set_skip_taskbar_hint(win, TRUE);
    gtk_window_set_skip_pager_hint(win, TRUE);
  }
  if (owner) gtk_window_set_transient_for(win, GTK_WINDOW(owner->widget));
  // Without these masks the widget gets no motion, button, leave or key events; GDK_STRUCTURE_MASK
  // is needed for map-event.
  gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK |
                                    GDK_BUTTON_RELEASE_MASK | GDK_LEAVE_NOTIFY_MASK |
                                    GDK_KEY_PRESS_MASK | GDK_STRUCTURE_MASK);
  g_signal_connect(widget, "draw", G_CALLBACK(OnDraw), this);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(OnMotion), this);
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(OnLeave), this);
  g_signal_connect(widget, "button-press-event", G_CALLBACK(OnPress), this);
  g_signal_connect(widget, "button-release-event", G_CALLBACK(OnRelease), this);
  g_signal_connect(widget, "key-press-event", G_CALLBACK(OnKey), this);
  g_signal_connect(widget, "delete-event", G_CALLBACK(OnDelete), this);
  g_signal_connect(widget, "realize", G_CALLBACK(OnRealize), this);
  g_signal_connect(widget, "map-event", G_CALLBACK(OnMap), this);
}

Native::~Native() {
  // Disconnecting first keeps the destroy from calling handlers with a Native that is being torn
  // down.
  g_signal_handlers_disconnect_by_data(widget, this);
  gtk_widget_destroy(widget);
  g_object_unref(widget);
}

void Native::SetForeignOwner(unsigned long xid) {
  foreign_owner = xid;
  ApplyForeignOwner(this);
}

void Native::Show(bool show, bool take_focus) {
  if (!show) {
    gtk_widget_hide(widget);
    return;
  }
  // Only showing an unmapped window sets focus_on_map; an already mapped window relies on
  // gtk_window_present alone.
  focus_on_map = take_focus && !gtk_widget_get_mapped(widget);
  gtk_widget_show(widget);
  if (take_focus) gtk_window_present(GTK_WINDOW(widget));
}

void Native::Center(bool on_owner) {
  gtk_window_set_position(GTK_WINDOW(widget),
                          on_owner ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
}

void Native::SetModal(bool modal) { gtk_window_set_modal(GTK_WINDOW(widget), modal); }

void Native::SetSensitive(bool sensitive) { gtk_widget_set_sensitive(widget, sensitive); }

void Native::Invalidate() { gtk_widget_queue_draw(widget); }

unsigned long Native::Xid() const {
  GdkWindow* w = gtk_widget_get_window(widget);
  // 0 before the widget is realized or on a non-X11 backend.
  if (!w || !GDK_IS_X11_WINDOW(w)) return 0;
  return gdk_x11_window_get_xid(w);
}

}  // namespace skinui
