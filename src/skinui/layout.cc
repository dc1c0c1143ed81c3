/*
 * Positions a control tree from the outer rectangle downward. LayoutTree stores a control's rect
 * and shrinks it by the container's inset. It then hands that area to LayoutStack for vertical and
 * horizontal stacks, or gives every child the whole area for a tab layout. LayoutStack calls back
 * into LayoutTree for each child it places, and hidden stack children get an empty rect.
 */
#include "skinui/layout.h"

#include <algorithm>

namespace skinui {
namespace {

// Two passes: the first sums the axis paddings of visible children and the fixed sizes, and counts
// the flexible children; the second places the children in order with a running cursor.
void LayoutStack(Control* c, const Rect& area, bool vertical) {
  int axis_total = vertical ? area.Height() : area.Width();
  int used = 0, flexible = 0;
  for (auto& k : c->children()) {
    if (!k->visible()) continue;
    int fixed = vertical ? k->fixed_height : k->fixed_width;
    used += vertical ? k->padding.top + k->padding.bottom : k->padding.left + k->padding.right;
    if (fixed > 0) {
      used += fixed;
    } else {
      ++flexible;
    }
  }
  // The leftover is clamped at 0, so an overfull stack gives flexible children zero length, never
  // negative. Integer division drops the remainder: 125 shared by two gives 62 each, leaving 1
  // pixel unused at the end.
  int share = flexible ? std::max(0, axis_total - used) / flexible : 0;
  int cursor = vertical ? area.top : area.left;
  for (auto& k : c->children()) {
    if (!k->visible()) {
      k->SetPos(Rect{});
      continue;
    }
    Rect r;
    if (vertical) {
      int h = k->fixed_height > 0 ? k->fixed_height : share;
      int w = k->fixed_width > 0 ? k->fixed_width
                                 : std::max(0, area.Width() - k->padding.left - k->padding.right);
      r.left = area.left + k->padding.left;
      r.top = cursor + k->padding.top;
      r.right = r.left + w;
      r.bottom = r.top + h;
      cursor = r.bottom + k->padding.bottom;
    } else {
      int w = k->fixed_width > 0 ? k->fixed_width : share;
      int h = k->fixed_height > 0 ? k->fixed_height
                                  : std::max(0, area.Height() - k->padding.top - k->padding.bottom);
      r.left = cursor + k->padding.left;
      r.top = area.top + k->padding.top;
      r.right = r.left + w;
      r.bottom = r.top + h;
      cursor = r.right + k->padding.right;
    }
    LayoutTree(k.get(), r);
  }
}

}  // namespace

void LayoutTree(Control* c, const Rect& rect) {
  c->SetPos(rect);
  if (!c->IsContainer()) return;
  Rect area{rect.left + c->inset.left, rect.top + c->inset.top, rect.right - c->inset.right,
            rect.bottom - c->inset.bottom};
  // Clamped so an inset larger than the rect gives an empty area rather than an inverted one.
  area.right = std::max(area.left, area.right);
  area.bottom = std::max(area.top, area.bottom);
  switch (c->kind()) {
    case ControlKind::kVertical:
      LayoutStack(c, area, true);
      break;
    case ControlKind::kHorizontal:
      LayoutStack(c, area, false);
      break;
    default:
      for (auto& k : c->children()) {
        Rect r{area.left + k->padding.left, area.top + k->padding.top,
               area.right - k->padding.right, area.bottom - k->padding.bottom};
        if (k->fixed_width > 0) r.right = r.left + k->fixed_width;
        if (k->fixed_height > 0) r.bottom = r.top + k->fixed_height;
        LayoutTree(k.get(), r);
      }
      break;
  }
}

}  // namespace skinui
