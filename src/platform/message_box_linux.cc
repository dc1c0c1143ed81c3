/*
 * Shows a message box through GTK, or writes it to standard error when no display is reachable.
 * The helpers map the box's enums onto GTK's message and button types and pick the answer in the
 * two cases without a clicked button: the first button when there is no display, and
 * ClosedAnswer's rule when the dialog ends without a button response. The dialog's own default
 * response is set to that same first button.
 */
#include "platform/message_box.h"

#include <gtk/gtk.h>
#include <stdio.h>

namespace platform {

namespace {

const char* ButtonName(MessageBoxResult r) {
  switch (r) {
    case MessageBoxResult::kOk:
      return "OK";
    case MessageBoxResult::kCancel:
      return "Cancel";
    case MessageBoxResult::kYes:
      return "Yes";
    case MessageBoxResult::kNo:
      return "No";
  }
  return "OK";
}

MessageBoxResult DefaultAnswer(MessageBoxButtons buttons) {
  // The first button: Yes for Yes/No, OK otherwise.
  return buttons == MessageBoxButtons::kYesNo ? MessageBoxResult::kYes : MessageBoxResult::kOk;
}

MessageBoxResult ClosedAnswer(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::kOk:
      return MessageBoxResult::kOk;
    case MessageBoxButtons::kOkCancel:
      return MessageBoxResult::kCancel;
    case MessageBoxButtons::kYesNo:
      return MessageBoxResult::kNo;
  }
  return MessageBoxResult::kOk;
}

GtkMessageType GtkType(MessageBoxIcon icon) {
  switch (icon) {
    case MessageBoxIcon::kNone:
      return GTK_MESSAGE_OTHER;
    case MessageBoxIcon::kInformation:
      return GTK_MESSAGE_INFO;
    case MessageBoxIcon::kWarning:
      return GTK_MESSAGE_WARNING;
    case MessageBoxIcon::kError:
      return GTK_MESSAGE_ERROR;
    case MessageBoxIcon::kQuestion:
      return GTK_MESSAGE_QUESTION;
  }
  return GTK_MESSAGE_OTHER;
}

GtkButtonsType GtkButtons(MessageBoxButtons buttons) {
  switch (buttons) {
    case MessageBoxButtons::kOk:
      return GTK_BUTTONS_OK;
    case MessageBoxButtons::kOkCancel:
      return GTK_BUTTONS_OK_CANCEL;
    case MessageBoxButtons::kYesNo:
      return GTK_BUTTONS_YES_NO;
  }
  return GTK_BUTTONS_OK;
}

}  // namespace

MessageBoxResult ShowMessageBox(const std::string& text, const std::string& caption,
                                MessageBoxButtons buttons, MessageBoxIcon icon) {
  // Without a display nothing is asked; the assumed answer is printed with the text so the log
  // shows it.
  if (!DisplayReachable()) {
    MessageBoxResult answer = DefaultAnswer(buttons);
    fprintf(stderr, "[%s] %s (answered: %s)\n", caption.c_str(), text.c_str(), ButtonName(answer));
    fflush(stderr);
    return answer;
  }
  // The text goes through "%s" so a percent sign in it is not read as a format.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GtkType(icon),
                                             GtkButtons(buttons), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // Enter picks the first button, the same answer as without a display.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), buttons == MessageBoxButtons::kYesNo
                                                          ? GTK_RESPONSE_YES
                                                          : GTK_RESPONSE_OK);
  // Blocks in a nested main loop until a button or the close ends the dialog.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // Destroying and then draining pending events handles the destruction now, so the window is gone
  // before returning.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  switch (response) {
    case GTK_RESPONSE_OK:
      return MessageBoxResult::kOk;
    case GTK_RESPONSE_CANCEL:
      return MessageBoxResult::kCancel;
    case GTK_RESPONSE_YES:
      return MessageBoxResult::kYes;
    case GTK_RESPONSE_NO:
      return MessageBoxResult::kNo;
    default:
      // Any other response, such as the close button or Escape, gets the answer ClosedAnswer
      // chooses.
      return ClosedAnswer(buttons);
  }
}

}  // namespace platform
