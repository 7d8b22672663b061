#pragma once
// The main window, the application's shell: the four pages (Home with the station directory and
// the player, Recordings, My Clips, Setting), the actions and their update pass, the start-up
// configuration and the shutdown order. The pages hold their controls; the shell holds the
// components and the lists and joins them to the pages.
//
// Thread safety: a UI object; every member runs on the UI thread.
//
// Creation follows the program's start-up: the constructor builds the pages and fills the three
// lists (stations from the directory file, recordings and clips from the catalogue); FormCreate
// then configures the window, loads the models and the settings, and raises when any of that
// fails, so that the program can end before the window is shown.
//
// Shutdown order (the destructor): the timers stop; a repair of an earlier run's recordings
// stops after its file; the recording converter is asked to stop; the live session shuts down
// (the recogniser's chunk is aborted, the live converter stopped, the translation worker ended,
// the player closed); the recorder waits for its file to be complete and marks the recording
// finished; then the session and the recorder are freed while the view still exists. Every wait
// serves the UI thread, so no worker is left waiting for it and none calls into the window once
// the destructor body is done. A termination signal or a lost display ends the program through
// the same order (app/Ending.h).
//
// At creation the recordings an earlier run left unfinished (it was killed while recording) are
// completed off the UI thread and listed (TRecordingRepair).

#include "app/ListModels.h"
#include "app/live/LiveSession.h"
#include "app/live/RecordingRepair.h"
#include "app/live/StationRecorder.h"
#include "app/live/Reconnect.h"
#include "app/live/StreamTitle.h"
#include "app/RecordLists.h"
#include "app/pages/HomePage.h"
#include "app/pages/OnlineDirectoryPage.h"
#include "app/pages/LibraryPage.h"
#include "app/pages/PlayerPage.h"
#include "app/pages/SettingPage.h"
#include "desktop/MprisAdaptor.h"
#include "desktop/MprisBridge.h"
#include "history/ui/HistoryPanel.h"
#include "stations/ui/StationEditor.h"
#include "overlay/DanmakuView.h"
#include "platform/DateTime.h"

#include <QAction>
#include <QIcon>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumenote {

// A translation model folder or tokenizer file that is not there; detail names it and says how
// to fetch it, on the lines after "no translate model exists".
class ETranslateModelMissing : public std::runtime_error {
 public:
  explicit ETranslateModelMissing(const std::string& detail)
      : std::runtime_error("no translate model exists" + detail) {}
};

// The lines that follow a model's failure at start-up: which file it is (its whole path),
// whether it is missing or cannot be loaded, and the command that fetches the models.
std::string ModelFileHelp(const std::string& what, const std::string& file, bool missing);

class TFormMain : public QWidget {
 public:
  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;  // FormDestroy
  TFormMain(const TFormMain&) = delete;
  TFormMain& operator=(const TFormMain&) = delete;

  // Configures the window, loads the models and the settings; raises on failure.
  void FormCreate();

  // Rebuild the recordings / clips list from the catalogue. The rows are read at once; the
  // durations are measured off the UI thread and the list is shown anew when they are in.
  void LoadRecordings();
  void LoadClips();
  // True while a load of the list has not been shown yet (or the unfinished recordings of an
  // earlier run are still being completed).
  bool RecordingsLoading() const { return FRecordingDurations.Loading() || (FRepair && FRepair->Busy()); }
  bool ClipsLoading() const { return FClipDurations.Loading(); }

  // Images of ilMain by index: 0 back, 1 subtitle, 2 play, 3 record, 4 pause, 5 reset, 6 apply.
  std::vector<QIcon> ilMain;

  // The pages. The window owns them through Qt's parent tree.
  QTabWidget* tbcMain = nullptr;
  THomePage* itemHome = nullptr;
  TRecordingsPage* itemRecordings = nullptr;
  TClipsPage* itemClips = nullptr;
  TSettingPage* itemSetting = nullptr;

  QTimer* tmrClear = nullptr;
  QTimer* tmrUpdate = nullptr;  // drives the actions' update handlers

  QAction* actBack = nullptr;
  QAction* actPlay = nullptr;
  QAction* actRecord = nullptr;
  QAction* actTranscribe = nullptr;
  QAction* actReset = nullptr;
  QAction* actApply = nullptr;
  QAction* actRefreshRecording = nullptr;
  QAction* actRefreshClip = nullptr;
  QAction* actHistory = nullptr;  // shows the history panel beside the video view

  THistoryPanel* pnlHistory = nullptr;
  QLabel* lblOpenError = nullptr;  // over the video view when a station cannot be opened
  QPushButton* btnStations = nullptr;  // on the station list: opens the station editor
  QPushButton* btnOnline = nullptr;    // on the station list: opens the online directory
  TOnlineDirectoryPage* pgOnline = nullptr;  // in the Home page's stack once shown
  QCheckBox* chkReconnect = nullptr;         // on the Setting page's Stations tab
  TReconnectBackoff& ReconnectBackoff() { return FBackoff; }
  bool Reconnecting() const { return FReconnecting; }
  TMprisAdaptor& Mpris() { return *FMpris; }
  // True while the picked station's open has failed (Record stays disabled).
  bool StationFailed() const { return FStationFailed; }
  // True once the picked station's stream has ended (picking it again plays it again).
  bool StationEnded() const { return FStationEnded; }
  // The messages of the status line under the player's picture.
  TStatusLine& StatusLine() { return FStatusLine; }

  // The components: the live session holds plyRadio, cnvRadio and wisTran; the recorder cnvRecord.
  TLiveSession& Live() { return *FLive; }
  TStationRecorder& Recorder() { return *FRecorder; }
  // The subtitle overlay over AVView1; made by FormCreate.
  TDanmakuView* DanmakuView() const { return FDanmakuView.get(); }

  const TRadioList& RadioList() const { return radioList; }
  bool StationsLoading() const;
  const TRecordingList& RecordingList() const { return recordingList; }
  const TRecordingList& ClipList() const { return clipList; }

  // One pass of the actions' update handlers (the update timer runs it several times a second).
  void UpdateActions();

  // The shutdown order above; the destructor runs it. Idempotent. The widgets stay.
  void Shutdown();

  // Handlers.
  void actBackExecute();
  void actPlayExecute();
  void actPlayUpdate();
  void actRecordExecute(bool pressed);
  void actRecordUpdate();
  void actRefreshRecordingExecute();
  void actRefreshClipExecute();
  void actResetExecute();
  void actApplyExecute();
  void actResetUpdate();  // the update handler of Reset and Apply
  void lvDirItemClick(const QModelIndex& index);
  void plyRadioStart();
  void plyRadioIcyMetadata(const std::string& packet);
  void AVView1Paint(QPainter& Canvas, const QRectF& ARect);
  void lvRecordingsButtonClick(int row);
  void lvClipsButtonClick(int row);
  void tmrClearTimer();
  void plyRadioConnectionError(const std::string& message);
  void plyRadioPlaybackFinished();
  void EditStations();
  void StepStation(int step);
  void ShowOnlineDirectory();
  void AddOnlineStation(const TStation& station);
  // Plays the picked station anew (the status line's "Play again").
  void PlayAgain();

 private:
  void CreateActions();
  void CreatePages();
  void BindPages();
  void BindComponents();
  void AddLine(const TLiveLine& line);
  void LoadListsAtCreation();
  // Refreshes the list of the page just shown, and on F5 the list of the page in view.
  void RefreshShownList();
  void StartRecording();
  void StopRecording();
  void BindExtras();
  void StationPicked(const TRadio& station);
  void PlayStation(const TRadio& station);
  void BindStatusLine();
  // The reconnect of a dropped station (FormMainReconnect.cpp).
  void BindReconnect();
  void StationDropped();
  void ReconnectFailed(const std::string& message);
  void ScheduleReconnect();
  void Reconnect();
  void CancelReconnect();
  void StationStatus(const std::string& text);
  void LiveCaptionsStopped(const std::string& reason);
  // The name of the station picked last, for the status line.
  std::string PickedStationName() const;

  TRadioList radioList;
  TRecordingList recordingList;
  TRecordingList clipList;
  TStatusLine FStatusLine;  // before the session and the recorder, which post on it
  std::unique_ptr<TLiveSession> FLive;  // currentUrl, samples and FTranscribeText live here
  std::unique_ptr<TStationRecorder> FRecorder;  // recordId and recordingTime live here
  std::unique_ptr<TRecordingRepair> FRepair;
  std::unique_ptr<TDanmakuView> FDanmakuView;
  std::unique_ptr<TMprisAdaptor> FMpris;
  std::unique_ptr<TMprisBridge> FMprisBridge;
  bool FStationFailed = false;
  bool FStationEnded = false;
  TStreamTitle FStreamTitle;
  std::optional<TRadio> FPlaying;  // the station PlayStation last started: a recording takes its name
  QTimer* tmrReconnect = nullptr;
  TReconnectBackoff FBackoff;
  std::chrono::steady_clock::time_point FPlayStarted;
  bool FReconnecting = false;      // a dropped station is being tried again
  bool FReconnectOpening = false;  // the PlayStation under way is the reconnect's

  TDurationLoader FRecordingDurations;
  TDurationLoader FClipDurations;
};

}  // namespace lumenote
