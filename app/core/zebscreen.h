// zebscreen: the screen, as the core sees it, and the error box of the
// core. No Qt here: the user interface implements TScreen.
#pragma once

#include <string>

// The screen, as the core sees it. The user interface implements it; tests
// replace it. ErrorBox is called on the user-interface thread only; the two
// tray operations are called from the scanner thread and must hand their
// change to the user-interface thread.

enum class TTrayImage { Normal, Scanning, Busy };
struct TScanReport;

class TScreen {
 public:
  virtual ~TScreen() = default;
  // A modal message box with one OK button, captioned "Error".
  virtual void ErrorBox(const std::string& text) = 0;
  // Stops the new-message animation, sets the still icon and the hint.
  virtual void ShowTrayIcon(TTrayImage image, const std::string& hint) = 0;
  // Starts the new-message animation (the still icon is not touched) and
  // sets the hint.
  virtual void StartNewMessageAnimation(const std::string& hint) = 0;
  // ErrorBox from another thread: the box is shown later on the
  // user-interface thread and the caller does not wait for it.
  virtual void ErrorBoxLater(const std::string& text) { ErrorBox(text); }
  // The counts of a scan that just ended, called by the scanner thread as
  // soon as they are in (before a full scan's total replaces its scanning
  // icon), at most once a second; hand it to the user-interface thread
  // before acting on it.
  virtual void ScanFinished(const TScanReport&) {}
};

// The screen in use; null until the program or a test sets one (then error
// boxes go to standard error and tray changes are dropped).
void SetScreen(TScreen* screen);
TScreen* GetScreen();

// The error box of the core: GetScreen()->ErrorBox, or a line on standard
// error when no screen is set.
void ShowErrorBox(const std::string& text);
