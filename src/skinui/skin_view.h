// A loaded skin window without any windowing system: its layout, control tree and pictures, the
// painting with cairo and pango, and the pointer logic (hover, press, click). The GTK window
// forwards its events here; tests and the off-screen renderer use it directly.
#ifndef QORU_SKINUI_SKIN_VIEW_H_
#define QORU_SKINUI_SKIN_VIEW_H_

#include <cairo.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "skinui/control.h"
#include "skinui/layout_xml.h"
#include "skinui/zip_archive.h"

namespace skinui {

struct TNotifyUI {
  std::string type;  // "click"
  Control* sender = nullptr;
};

class SkinView {
 public:
  SkinView() = default;
  ~SkinView();
  SkinView(const SkinView&) = delete;
  SkinView& operator=(const SkinView&) = delete;

  // Reads `layout_file` (under `folder`, which may be empty) and the pictures it names from the
  // archive. A missing picture is no error: it is left out when painting and listed in
  // MissingImages().
  bool Load(const ZipArchive& archive, const std::string& folder, const std::string& layout_file,
            std::string* err);

  WindowSpec& spec() { return spec_; }
  int width() const { return spec_.width; }
  int height() const { return spec_.height; }
  Control* root() { return spec_.root.get(); }
  Control* Find(const std::string& name) { return root() ? root()->FindByName(name) : nullptr; }
  const std::vector<std::string>& MissingImages() const { return missing_; }

  // Lays the tree out at the window size. Cheap; painting does it first.
  void Layout();
  void Paint(cairo_t* cr);
  // Paints onto a new ARGB surface of the window size (caller owns it).
  cairo_surface_t* Render();
  bool RenderPng(const std::string& path, std::string* err);

  // Pointer input in window coordinates. PointerDown returns true when the press fell on the
  // caption area outside any button, where the window should start a move.
  void PointerMove(int x, int y);
  void PointerLeave();
  bool PointerDown(int x, int y);
  void PointerUp(int x, int y);
  // The visible button under a point, or null.
  Control* HitButton(int x, int y);

  Control* hot() const { return hot_; }
  Control* pushed() const { return pushed_; }

  // Called with every notification (a button's "click").
  std::function<void(const TNotifyUI&)> on_notify;

 private:
  void PaintControl(cairo_t* cr, Control* c);
  void PaintImage(cairo_t* cr, const std::string& name, const Rect& dest, const Rect* clip);
  void PaintText(cairo_t* cr, Control* c);
  cairo_surface_t* Image(const std::string& name);
  Control* HitIn(Control* c, int x, int y);

  WindowSpec spec_;
  std::map<std::string, cairo_surface_t*> images_;
  std::vector<std::string> missing_;
  Control* hot_ = nullptr;
  Control* pushed_ = nullptr;
};

// The family list handed to fontconfig for a font of the layouts: the named family first, then
// fallbacks that cover Chinese text on a Linux desktop.
std::string FontFamilies(const std::string& family);

}  // namespace skinui

#endif  // QORU_SKINUI_SKIN_VIEW_H_
