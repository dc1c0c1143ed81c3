// Reads a window layout (XML) into a control tree.
//
//   <Window size="288,320" caption="0,0,0,320" bktrans="true">
//     <Font id="1" name="微软雅黑" size="20" bold="true"/>
//     <VerticalLayout bkimage="bg.png" inset="12,7,12,12">
//       <Label name="title" height="28" font="1" textcolor="#FF333333" text="..."/>
//       <Button name="ok" width="186" height="48" normalimage="b.png" text="OK"/>
//     </VerticalLayout>
//   </Window>
//
// Elements: Window, Font, HorizontalLayout, VerticalLayout, TabLayout, Control, Label, Text,
// Button, Progress. An unknown element or attribute is an error: layouts are ours, and a typo
// should fail the build's tests rather than draw a window silently wrong.
#ifndef QORU_SKINUI_LAYOUT_XML_H_
#define QORU_SKINUI_LAYOUT_XML_H_

#include <memory>
#include <string>
#include <vector>

#include "skinui/control.h"

namespace skinui {

struct FontSpec {
  int id = 0;
  std::string family;
  int size = 12;  // pixels
  bool bold = false;
};

struct WindowSpec {
  int width = 0, height = 0;
  // Caption area as left, top, right, bottom: x in [left, width - right), y in [top, bottom).
  Rect caption;
  bool transparent = false;
  std::vector<FontSpec> fonts;
  std::unique_ptr<Control> root;

  // The font with that id; the first font for -1 or an unknown id; a default when none exists.
  FontSpec Font(int id) const;
  bool InCaption(int x, int y) const;
};

bool ParseLayout(const std::string& xml, WindowSpec* out, std::string* err);

// "#AARRGGBB", "#RRGGBB" (opaque) or "0xAARRGGBB".
bool ParseColor(const std::string& s, uint32_t* out);

}  // namespace skinui

#endif  // QORU_SKINUI_LAYOUT_XML_H_
