#pragma once
// The program's start-up and its error report.
//
// Thread safety: UI thread only.

#include <QString>

#include <functional>

namespace lumenote {

// Shows an error to the user: always a line on the debug output, and a modal message box
// unless the program runs on a platform without a screen ("offscreen", "minimal"), where a box
// would wait for a click that never comes.
void ShowErrorMessage(const QString& message);

// Replaces how errors are shown (tests capture them); an empty function restores the default.
using TErrorReporter = std::function<void(const QString& message)>;
void SetErrorReporter(TErrorReporter reporter);
void ReportError(const QString& message);

// Runs a handler and reports what it raises, so that no exception unwinds into Qt's loop.
void RunGuarded(const std::function<void()>& handler);

class TFormMain;
// Called once the main window is shown, before the message loop runs.
using TShownEvent = std::function<void(TFormMain& form)>;

// Runs the program inside an existing QApplication: creates the data module (a failure is
// reported and start-up goes on), creates the main window (a failure is reported and ends the
// program with exit code 1), then runs the message loop until the window closes. SIGTERM, SIGINT
// and SIGHUP close the windows as the user would (a second one ends the program at once); the
// time from the signal to the end is written to the debug output.
int RunLumenote(const TShownEvent& shown = {});

// The program's main(): the process-wide set-up, the application object, then RunLumenote.
int RunProgram(int argc, char** argv, const TShownEvent& shown = {});

}  // namespace lumenote
