#pragma once
// The main window: four pages (Home with the station directory and the player, Recordings,
// My Clips, Setting), the actions and their update pass.
//
// Thread safety: a UI object; every member runs on the UI thread.
//
// Creation follows the program's start-up: the constructor builds the controls and fills the
// three lists (stations from "../Data/config.json", recordings and clips from the catalogue);
// FormCreate then configures the window, checks the model files and loads the settings, and
// raises when any of that fails, so the program can end before the window is shown.

#include "app/ActivityIndicator.h"
#include "app/ColorComboBox.h"
#include "app/ListModels.h"
#include "platform/DateTime.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace lumenote {

inline constexpr const char* kStationFile = "../Data/config.json";
inline constexpr const char* kWhisperModelFile = "../Model/ggml-base.bin";
inline constexpr const char* kTranslateModelDir = "../Model/nllb-200-distilled-600M-int8";
inline constexpr const char* kTokenizerModelFile =
    "../Model/flores200_sacrebleu_tokenizer_spm.model";

// A translation model folder or tokenizer file that is not there.
class ETranslateModelMissing : public std::runtime_error {
 public:
  ETranslateModelMissing() : std::runtime_error("no translate model exists") {}
};

// "HH:MM:SS" of the time between two date-times; hours do not wrap at 24.
std::string FormatElapsed(TDateTime a, TDateTime b);

// Fills list from the station directory file, in the order of its array. Building stops at the
// first element that cannot be made into a station (an error escapes; the stations before it
// stay in the list).
void LoadRadioList(const std::string& file, TRadioList& list);

class TFormMain : public QWidget {
 public:
  explicit TFormMain(QWidget* parent = nullptr);
  ~TFormMain() override;  // FormDestroy

  // Configures the window, checks the model files and loads the settings; raises on failure.
  void FormCreate();

  void LoadRecordings();
  void LoadClips();

  // Images of ilMain by index: 0 back, 1 subtitle, 2 play, 3 record, 4 pause, 5 reset, 6 apply.
  std::vector<QIcon> ilMain;

  // Controls. The window owns them through Qt's parent tree.
  QTabWidget* tbcMain = nullptr;
  QWidget* itemHome = nullptr;
  QWidget* itemRecordings = nullptr;
  QWidget* itemClips = nullptr;
  QWidget* itemSetting = nullptr;
  QStackedWidget* tbcRadio = nullptr;
  QWidget* itemRadio = nullptr;
  QWidget* itemPlay = nullptr;
  QListView* lvDir = nullptr;
  QWidget* AVView1 = nullptr;  // stands where the player's video view goes
  TActivityIndicator* aiLoading = nullptr;
  QToolBar* tlbNav = nullptr;
  QToolButton* btnBack = nullptr;
  QToolBar* tlbPlay = nullptr;
  QToolButton* btnPlay = nullptr;
  QToolButton* btnRecord = nullptr;
  QLabel* lblRecord = nullptr;
  QCheckBox* swtTranscribe = nullptr;
  QCheckBox* swtTranslate = nullptr;
  QListView* lvRecordings = nullptr;
  QMenu* pmRecording = nullptr;
  QListView* lvClips = nullptr;
  QMenu* pmClip = nullptr;
  QTabWidget* tbcSetting = nullptr;
  QWidget* itemTranscribe = nullptr;
  QWidget* itemTranslate = nullptr;
  QToolButton* btnApply = nullptr;
  QToolButton* btnReset = nullptr;
  QSpinBox* edtFontSize = nullptr;
  TColorComboBox* cbbColor = nullptr;
  QSpinBox* edtDuration = nullptr;
  QSpinBox* edtTransFontSize = nullptr;
  TColorComboBox* cbbTransColor = nullptr;
  QComboBox* cbbSrcLang = nullptr;
  QComboBox* cbbTgtLang = nullptr;
  QSpinBox* edtTransTh = nullptr;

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

  const TRadioList& RadioList() const { return radioList; }
  const TRecordingList& RecordingList() const { return recordingList; }
  const TRecordingList& ClipList() const { return clipList; }

  // One pass of the actions' update handlers (the update timer runs it several times a second).
  void UpdateActions();

  // Handlers.
  void actBackExecute();
  void actPlayExecute();
  void actPlayUpdate();
  void actRecordExecute(bool pressed);
  void actRecordUpdate();
  void actRefreshRecordingExecute();
  void actRefreshClipExecute();
  void FillSettingPage();  // also Reset's execute handler
  void actApplyExecute();
  void actResetUpdate();  // the update handler of Reset and Apply
  void lvDirItemClick(const QModelIndex& index);
  void lvRecordingsButtonClick(int row);
  void lvClipsButtonClick(int row);
  void tmrClearTimer();

 private:
  void CreateActions();
  void CreateHomePage();
  QWidget* CreatePlayerPage();
  void CreateLibraryPages();
  void CreateSettingPage();
  QWidget* CreateTranscribeSettings();
  QWidget* CreateTranslateSettings();
  void LoadStations();
  bool SettingPageDiffers() const;
  // Runs a handler and shows what it raises, so that no exception unwinds into Qt's loop.
  void Guarded(const std::function<void()>& handler);
  // Seams for the components that later join the window.
  bool PlayerPaused() const { return false; }
  float ProbeAudioDuration(const std::string& fileName) const;
  void StartRecording() {}
  void StopRecording() {}

  TRadioList radioList;
  TRecordingList recordingList;
  TRecordingList clipList;
  std::string currentUrl;
  int32_t recordId = 0;
  TDateTime recordingTime = Now();

  TRadioListModel* FRadioModel = nullptr;
  TRecordingListModel* FRecordingModel = nullptr;
  TRecordingListModel* FClipModel = nullptr;
};

}  // namespace lumenote
