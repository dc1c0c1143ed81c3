// Message boxes: a GTK message dialog when a display can be reached; otherwise the text goes to
// standard error and the box counts as answered with its default (first) button.
#ifndef QORU_PLATFORM_MESSAGE_BOX_H_
#define QORU_PLATFORM_MESSAGE_BOX_H_

#include <string>

#include "platform/display.h"  // DisplayReachable, kept here for callers of the box

namespace platform {

enum class MessageBoxButtons { kOk, kOkCancel, kYesNo };

enum class MessageBoxIcon { kNone, kInformation, kWarning, kError, kQuestion };

// The button that answered the box. Closing the box (Escape, the window's close button) answers
// Cancel where there is one, No for Yes/No, and OK for a box with only OK.
enum class MessageBoxResult { kOk, kCancel, kYes, kNo };

// Shows a modal box without an owner window and returns the answer. Text and caption are UTF-8.
MessageBoxResult ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons,
                                MessageBoxIcon icon = MessageBoxIcon::kNone);

}  // namespace platform

#endif  // QORU_PLATFORM_MESSAGE_BOX_H_
