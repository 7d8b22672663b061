/*
 * Opens the memento wizard or the clip player as a local modal dialog that is destroyed when exec
 * returns. Both route their error reports through ReportError.
 */
#include "app/SecondaryWindows.h"

#include "app/StartUp.h"
#include "memento/FormMemento.h"
#include "player/FormPlay.h"

namespace lumenote {

void ShowMemento(const TRecording& recording, QWidget* parent) {
  TFormMemento form(parent);
  form.SetRecording(&recording);
  form.OnErrorReport = ReportError;
  form.exec();
}

void ShowPlayer(const std::string& fileName, QWidget* parent) {
  TFormPlay form(parent);
  form.VideoFile = fileName;
  form.OnErrorReport = ReportError;
  form.exec();
}

}  // namespace lumenote
