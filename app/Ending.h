#pragma once
// How the program ends when it is asked to from outside: a termination signal closes the windows
// as the user would, and an exit() that a library calls under the open window (Qt's X11 plugin
// does so when the display goes away) still finishes what runs, so a recording is never lost.
//
// Thread safety: UI thread only.

class QWidget;

namespace lumenote {

class TFormMain;

// Closes the windows as a user would: the topmost pop-up, modal or other window first, one at a
// time, each given the event loop to unwind its own loop (a modal window's loop returns only
// when the handler that runs in it has); the main window last, whose close ends the message
// loop and so the program, through the window's own shutdown. A window that refuses to close is
// asked again a moment later.
void CloseAllWindows(QWidget& mainWindow);

// While one exists, an exit() that finds the main window open first closes the modal windows
// (a wizard's close stops its work) and shuts the main window's components down: the recording
// is finished, its file complete, and no worker runs on into the process's teardown. The
// widgets are left as they are: their windows went with the display. Only an exit() on the UI
// thread does this; only the static objects made before the first of these outlive it.
class TEndAtExit {
 public:
  explicit TEndAtExit(TFormMain& form);
  ~TEndAtExit();
  TEndAtExit(const TEndAtExit&) = delete;
  TEndAtExit& operator=(const TEndAtExit&) = delete;
};

}  // namespace lumenote
