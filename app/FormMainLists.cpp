// The shell's side of the Recordings and My Clips pages: loading the lists and their buttons.
#include "app/FormMain.h"

#include "app/SecondaryWindows.h"
#include "store/DataModule.h"

namespace lumenote {
namespace {

// Records are made once their durations are in; each maker gets its record's duration.
using TRecordMaker = std::function<std::unique_ptr<TRecording>(float duration)>;

void ShowLoaded(TLibraryPage& page, TRecordingList& list, const std::vector<TRecordMaker>& makers,
                const std::vector<float>& durations) {
  page.BeginReload();
  list.clear();
  for (size_t i = 0; i < makers.size(); ++i) list.push_back(makers[i](durations[i]));
  page.EndReload();
}

}  // namespace

void TFormMain::LoadRecordings() {
  std::vector<std::string> files;
  auto makers = std::make_shared<std::vector<TRecordMaker>>();
  for (auto& row : dmApp().QueryRecordings()) {
    files.push_back(row.filename);
    makers->push_back([row](float duration) {
      return std::make_unique<TRecording>(row.radio, row.timestamp, duration, row.filename);
    });
  }
  FRecordingDurations.Load(std::move(files), [this, makers](std::vector<float> durations) {
    ShowLoaded(*itemRecordings, recordingList, *makers, durations);
  });
}

void TFormMain::LoadClips() {
  std::vector<std::string> files;
  auto makers = std::make_shared<std::vector<TRecordMaker>>();
  for (auto& row : dmApp().QueryClips()) {
    files.push_back(row.filename);
    makers->push_back([row](float duration) {
      return std::make_unique<TClip>(row.radio, row.timestamp, duration, row.filename, row.clip);
    });
  }
  FClipDurations.Load(std::move(files), [this, makers](std::vector<float> durations) {
    ShowLoaded(*itemClips, clipList, *makers, durations);
  });
}

void TFormMain::actRefreshRecordingExecute() { LoadRecordings(); }

void TFormMain::actRefreshClipExecute() { LoadClips(); }

// The windows get copies: a load that completes while one of them is open rebuilds the list.
void TFormMain::lvRecordingsButtonClick(int row) {
  const TRecording recording = *recordingList.at(static_cast<size_t>(row));
  ShowMemento(recording, this);
}

void TFormMain::lvClipsButtonClick(int row) {
  const std::string fileName = clipList.at(static_cast<size_t>(row))->FileName();
  ShowPlayer(fileName, this);
}

bool TFormMain::StationsLoading() const { return itemHome->StationsLoading(); }

}  // namespace lumenote
