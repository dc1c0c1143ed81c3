// CTamuWndBase: what both updater windows share on top of the skin engine: the skin archive in
// the program, the class style, and the keyboard filter (Escape closes with 2, Enter with 1).
#ifndef QORU_UPDATER_TAMU_WND_BASE_H_
#define QORU_UPDATER_TAMU_WND_BASE_H_

#include <string>

#include "skinui/window.h"

// Horizontal and vertical redraw, double clicks.
constexpr unsigned kTamuClassStyle = 11;

class CTamuWndBase : public skinui::WindowImplBase {
 public:
  unsigned GetClassStyle() const override { return kTamuClassStyle; }
  std::string GetSkinFolder() const override { return ""; }
  int GetResourceType() const override { return skinui::kResourceZip; }
  int GetResourceID() const override;
  intptr_t MessageHandler(unsigned msg, uintptr_t wparam, intptr_t lparam, bool& handled) override;
};

namespace tamu {

// Whether the windows speak Chinese (the product configuration's language).
bool IsChineseUi();
// Makes IsChineseUi answer `chinese` (1), English (0) or the configuration again (-1); for the
// tests and the tool that draws both languages in one process.
void OverrideUiLanguage(int chinese);

// Registers the embedded skin archive with the skin engine under the windows' resource id.
bool RegisterSkin(std::string* err);

}  // namespace tamu

#endif  // QORU_UPDATER_TAMU_WND_BASE_H_
