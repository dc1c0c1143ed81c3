/*
 * Builds and queries the control tree: each control owns its children through unique pointers, a
 * tab container keeps one selected child index, and name lookups walk the tree depth first.
 */
#include "skinui/control.h"

namespace skinui {

Control::Control(ControlKind kind) : kind_(kind) {
  // Plain controls and containers drop the centered single-line default for plain left alignment;
  // labels, buttons and progress bars keep it.
  if (kind == ControlKind::kControl || IsContainer()) text_style = kAlignLeft;
}

bool Control::IsContainer() const {
  return kind_ == ControlKind::kHorizontal || kind_ == ControlKind::kVertical ||
         kind_ == ControlKind::kTab;
}

Control* Control::Add(std::unique_ptr<Control> c) {
  children_.push_back(std::move(c));
  return children_.back().get();
}

bool Control::SelectItem(int index) {
  if (index < 0 || index >= static_cast<int>(children_.size())) return false;
  selected_ = index;
  return true;
}

Control* Control::FindByName(const std::string& name) {
  // An empty name never matches, so unnamed controls are not returned.
  if (name.empty()) return nullptr;
  if (name_ == name) return this;
  for (auto& c : children_) {
    if (Control* f = c->FindByName(name)) return f;
  }
  return nullptr;
}

}  // namespace skinui
