// The control tree of a skin window: plain controls, labels, buttons, progress bars and the
// three layout containers. Geometry is in window pixels.
#ifndef QORU_SKINUI_CONTROL_H_
#define QORU_SKINUI_CONTROL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace skinui {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
  bool operator==(const Rect&) const = default;
};

// Text styles, the drawing flags the layouts and the windows use.
enum TextStyle : unsigned {
  kAlignLeft = 0x0,
  kAlignCenter = 0x1,
  kAlignRight = 0x2,
  kAlignVCenter = 0x4,
  kAlignBottom = 0x8,
  kWordBreak = 0x10,
  kSingleLine = 0x20,
  kEditControl = 0x2000,  // wrap like an edit control: a word longer than the line is broken
};

enum class ControlKind { kControl, kLabel, kButton, kProgress, kHorizontal, kVertical, kTab };

class Control {
 public:
  explicit Control(ControlKind kind);
  virtual ~Control() = default;

  ControlKind kind() const { return kind_; }
  bool IsContainer() const;

  const std::string& name() const { return name_; }
  void SetName(const std::string& n) { name_ = n; }

  // Size wishes from the layout; 0 means "take what the container gives".
  int fixed_width = 0;
  int fixed_height = 0;
  Rect padding;       // outer space, counted by the parent container
  Rect inset;         // inner space of a container
  Rect text_padding;  // space between the control's edge and its text

  // Position after layout.
  const Rect& pos() const { return pos_; }
  void SetPos(const Rect& r) { pos_ = r; }

  bool visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }

  const std::string& text() const { return text_; }
  void SetText(const std::string& t) { text_ = t; }
  unsigned text_style = kAlignCenter | kAlignVCenter | kSingleLine;
  int font = -1;                     // font id of the window, -1 for the window's default
  uint32_t text_color = 0xFF000000;  // ARGB
  uint32_t bk_color = 0;             // ARGB, 0 for none

  std::string bk_image;
  // Button state images.
  std::string normal_image, hot_image, pushed_image;
  // Progress bar.
  std::string fore_image;
  bool stretch_fore = true;
  int min_value = 0, max_value = 100, value = 0;
  void SetValue(int v) { value = v; }

  // Containers.
  std::vector<std::unique_ptr<Control>>& children() { return children_; }
  const std::vector<std::unique_ptr<Control>>& children() const { return children_; }
  Control* Add(std::unique_ptr<Control> c);
  // Tab layout: the selected page; the other pages are not laid out, painted or hit.
  int selected() const { return selected_; }
  bool SelectItem(int index);

  // Depth-first search by name through this control and its descendants.
  Control* FindByName(const std::string& name);

 private:
  ControlKind kind_;
  std::string name_;
  Rect pos_;
  bool visible_ = true;
  std::string text_;
  std::vector<std::unique_ptr<Control>> children_;
  int selected_ = 0;
};

}  // namespace skinui

#endif  // QORU_SKINUI_CONTROL_H_
