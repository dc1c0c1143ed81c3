// Places the controls of a tree inside a rectangle.
//
// Vertical and horizontal layouts stack their visible children along their axis: a child with a
// fixed size along the axis gets it; the others share what is left equally. Across the axis a
// child takes its fixed size, else the full extent. Paddings are outer space of each child;
// a container's inset shrinks the space it gives its children. A tab layout gives every page the
// whole space; only the selected one counts for painting and hits.
#ifndef QORU_SKINUI_LAYOUT_H_
#define QORU_SKINUI_LAYOUT_H_

#include "skinui/control.h"

namespace skinui {

void LayoutTree(Control* root, const Rect& rect);

}  // namespace skinui

#endif  // QORU_SKINUI_LAYOUT_H_
