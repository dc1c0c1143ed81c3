// Draws the updater's windows in each of their states, off-screen, through the real window
// classes (headless): the pictures in docs/images and the rendering tests use it.
#ifndef QORU_UPDATER_UPDATER_PAGES_H_
#define QORU_UPDATER_UPDATER_PAGES_H_

#include <string>
#include <vector>

namespace tamu {

// The states drawn, in order: "offer", "download" (at 42%), "failed", "finish",
// "finish-forced", "tips". Files are named "updater-<state>-<lang>.png" ("tips-<lang>.png" for
// the prompt) with lang "zh" or "en".
std::vector<std::string> PageStates();

// Needs skinui::InitHeadless (or Init) and RegisterSkin first. Writes the pictures of one
// language into `folder` (which must exist) and lists the files written.
bool DrawUpdaterPages(bool chinese, const std::string& folder, std::vector<std::string>* files,
                      std::string* err);

}  // namespace tamu

#endif  // QORU_UPDATER_UPDATER_PAGES_H_
