/*
 * Gives both windows the embedded skin's resource id and closes them with 2 on Escape and 1 on
 * Enter. A process-wide language override is consulted by IsChineseUi before the configuration.
 */
#include "updater/tamu_wnd_base.h"

#include "common/config_parser.h"
#include "updater/skin_resource.h"

int CTamuWndBase::GetResourceID() const { return tamu::kSkinResourceId; }

intptr_t CTamuWndBase::MessageHandler(unsigned msg, uintptr_t wparam, intptr_t lparam,
                                      bool& handled) {
  if (msg == skinui::kMsgKeyDown) {
    if (wparam == skinui::kKeyEscape) {
      Close(2);
      handled = true;
    } else if (wparam == skinui::kKeyReturn) {
      Close(1);
      handled = true;
    }
  }
  // Returns 0 whether or not the key was handled; only `handled` tells the caller.
  return 0;
}

namespace tamu {

namespace {
// -1 means no override, so the configuration decides.
int g_language_override = -1;
}  // namespace

bool IsChineseUi() {
  if (g_language_override >= 0) return g_language_override == 1;
  return ConfigParser::Instance().IsChinese();
}

void OverrideUiLanguage(int chinese) { g_language_override = chinese; }

bool RegisterSkin(std::string* err) {
  return skinui::SetResourceZip(kSkinResourceId, SkinArchiveData(), SkinArchiveSize(), err);
}

}  // namespace tamu
