// The program as the user starts it (RunProgram, the same start-up and ending as lumenote), with
// a driver in the user's place. Once the window is shown it does each step named on the command
// line, in order, and prints one line on standard output when a step is done, so that a test can
// act on the process from outside at the right moment:
//   record   picks the first station and presses Record once it plays: "recording <file>"
//   message  opens a message box over the topmost window:                "open message"
//   wizard   opens the memento wizard for the first recording:           "open wizard"
//   transcribe  presses Next in the open wizard; once its recogniser runs:  "transcribing"
//   player   opens the clip player for the first clip:                   "open player"
//   editor   opens the station editor:                                   "open editor"
// After the last step it waits for whatever ends the program.
#include "app/FormMain.h"
#include "app/StartUp.h"
#include "memento/FormMemento.h"
#include "player/FormPlay.h"
#include "stations/ui/StationEditor.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <cstdio>
#include <deque>
#include <functional>
#include <string>

namespace lumenote {
namespace {

constexpr int kStepIntervalMs = 100;

void Say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

template <typename TWindow>
bool Shown() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->isVisible() && dynamic_cast<TWindow*>(window) != nullptr) return true;
  }
  return false;
}

class TDriver {
 public:
  TDriver(TFormMain& form, std::deque<std::string> steps) : FForm(form), FSteps(std::move(steps)) {
    auto* timer = new QTimer(&form);
    timer->setInterval(kStepIntervalMs);
    QObject::connect(timer, &QTimer::timeout, &form, [this] { Step(); });
    timer->start();
  }

 private:
  // One look at the window; a step that is done makes way for the next.
  void Step() {
    if (FSteps.empty()) return;
    const std::string& step = FSteps.front();
    bool done = false;
    if (step == "record") done = Record();
    if (step == "message") done = Open<QMessageBox>("message", [] {
      QMessageBox::information(QApplication::activeModalWidget(), QStringLiteral("Lumenote"),
                               QStringLiteral("A message over the window"));
    });
    if (step == "wizard") done = Open<TFormMemento>("wizard", [this] { FForm.lvRecordingsButtonClick(0); });
    if (step == "transcribe") done = Transcribe();
    if (step == "player") done = Open<TFormPlay>("player", [this] { FForm.lvClipsButtonClick(0); });
    if (step == "editor") done = Open<TStationEditor>("editor", [this] { FForm.EditStations(); });
    if (done) {
      FSteps.pop_front();
      FStarted = false;
    }
  }

  bool Record() {
    if (FForm.RecordingsLoading() || FForm.ClipsLoading()) return false;
    if (!FStarted) {
      FStarted = true;
      FForm.lvDirItemClick(FForm.itemHome->lvDir->model()->index(0, 0));
      return false;
    }
    FForm.UpdateActions();
    if (!FForm.actRecord->isEnabled()) return false;  // the station still loads
    FForm.actRecord->trigger();
    if (!FForm.Recorder().Recording()) return false;
    Say("recording " + FForm.Recorder().FileName());
    return true;
  }

  bool Transcribe() {
    TFormMemento* wizard = nullptr;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (window->isVisible() && wizard == nullptr) wizard = dynamic_cast<TFormMemento*>(window);
    }
    if (wizard == nullptr) return false;
    if (!FStarted) {
      FStarted = true;
      wizard->actNext->trigger();
      return false;
    }
    if (!wizard->wisTrans.Running()) return false;
    Say("transcribing");
    return true;
  }

  // A modal window runs its own loop: it is opened from a fresh call, and this timer, which goes
  // on inside that loop, sees it shown.
  template <typename TWindow>
  bool Open(const std::string& name, const std::function<void()>& open) {
    if (!FStarted) {
      FStarted = true;
      QTimer::singleShot(0, &FForm, [open] { RunGuarded(open); });
      return false;
    }
    if (!Shown<TWindow>()) return false;
    Say("open " + name);
    return true;
  }

  TFormMain& FForm;
  std::deque<std::string> FSteps;
  bool FStarted = false;  // the front step has begun
};

}  // namespace
}  // namespace lumenote

int main(int argc, char** argv) {
  std::deque<std::string> steps(argv + 1, argv + argc);
  std::unique_ptr<lumenote::TDriver> driver;
  return lumenote::RunProgram(argc, argv, [&](lumenote::TFormMain& form) {
    driver = std::make_unique<lumenote::TDriver>(form, steps);
  });
}
