#include "app/FormMain.h"

#include "app/CoverPicture.h"
#include "app/StartUp.h"
#include "platform/DebugOutput.h"
#include "platform/RuntimeFiles.h"
#include "store/DataModule.h"
#include "store/Preferences.h"
#include "store/Setting.h"
#include "translate/FMXNllb.h"

#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QVBoxLayout>

#include <filesystem>

namespace lumenote {
namespace {

constexpr int kClientWidth = 712;
constexpr int kClientHeight = 480;
constexpr int kUpdateIntervalMs = 100;
constexpr int kClearIntervalMs = 1000;

QIcon LoadImage(const char* name) {
  return QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
}

// The model folder of the runtime, as the fetch command takes it.
std::string ModelFolder() {
  const std::filesystem::path folder = std::filesystem::absolute(kModelFolder).lexically_normal();
  return (folder.has_filename() ? folder : folder.parent_path()).string();  // without the final "/"
}

}  // namespace

std::string ModelFileHelp(const std::string& what, const std::string& file, bool missing) {
  const std::string path = std::filesystem::absolute(file).lexically_normal().string();
  return "\n" + what + " " + path + (missing ? " is missing." : " cannot be loaded.") +
         "\nTo fetch the models, run tools/fetch-models.sh --model-dir " + ModelFolder() +
         " from Lumenote's source folder.";
}

TFormMain::TFormMain(QWidget* parent) : QWidget(parent) {
  setWindowTitle(QStringLiteral("Lumenote"));
  resize(kClientWidth, kClientHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    move(screen->availableGeometry().center() - rect().center());
  }
  for (const char* name : {"back", "subtitle", "play", "record", "pause", "reset", "apply"}) {
    ilMain.push_back(LoadImage(name));
  }
  FLive = std::make_unique<TLiveSession>();
  FRecorder = std::make_unique<TStationRecorder>();
  CreateActions();
  CreatePages();
  BindPages();
  BindComponents();
  BindExtras();
  BindStatusLine();

  tmrClear = new QTimer(this);
  tmrClear->setInterval(kClearIntervalMs);
  connect(tmrClear, &QTimer::timeout, this, [this] { RunGuarded([this] { tmrClearTimer(); }); });

  LoadListsAtCreation();

  tmrUpdate = new QTimer(this);
  tmrUpdate->setInterval(kUpdateIntervalMs);
  connect(tmrUpdate, &QTimer::timeout, this, [this] { UpdateActions(); });
  tmrUpdate->start();
}

TFormMain::~TFormMain() { Shutdown(); }

void TFormMain::Shutdown() {
  if (!FLive) return;  // done already
  tmrUpdate->stop();
  tmrClear->stop();
  FRepair.reset();  // a repair of an earlier run's recordings still going stops after its file
  // The desktop's calls reach the player through the bridge: both go before the player. A list
  // load still on its way would tell the bridge its stations.
  itemHome->OnStationsShown = nullptr;
  if (tmrReconnect != nullptr) tmrReconnect->stop();
  FMprisBridge.reset();
  FMpris.reset();
  // Both converters wind down together: the recording's stop is asked for first, the session
  // then stops the live one and waits, and the recorder's wait is short after that.
  FRecorder->StopConverter();
  FLive->Shutdown();
  FRecorder->Shutdown();
  // The view paints no more lines, and lets go of the player before the player goes.
  itemHome->itemPlay->AVView1->OnPaint = nullptr;
  itemHome->itemPlay->AVView1->SetPlayer(nullptr);
  FLive.reset();
  FRecorder.reset();
}

void TFormMain::CreateActions() {
  const auto make = [this](const QString& text, int image) {
    auto* action = new QAction(text, this);
    if (image >= 0) action->setIcon(ilMain[static_cast<size_t>(image)]);
    return action;
  };
  actBack = make(QStringLiteral("actBack"), 0);
  actBack->setToolTip(QStringLiteral("Back"));
  actPlay = make(QString(), 2);
  actPlay->setToolTip(QStringLiteral("Play"));
  actRecord = make(QString(), 3);
  actRecord->setToolTip(QStringLiteral("Record"));
  actRecord->setCheckable(true);  // the button stays pressed until clicked again
  actTranscribe = make(QString(), 1);
  actReset = make(QStringLiteral("Reset"), 5);
  actApply = make(QStringLiteral("Apply"), 6);
  actRefreshRecording = make(QStringLiteral("Refresh"), -1);
  actRefreshClip = make(QStringLiteral("Refresh"), -1);

  const auto bind = [this](QAction* action, void (TFormMain::*handler)()) {
    connect(action, &QAction::triggered, this,
            [this, handler] { RunGuarded([=, this] { (this->*handler)(); }); });
  };
  bind(actBack, &TFormMain::actBackExecute);
  bind(actPlay, &TFormMain::actPlayExecute);
  bind(actReset, &TFormMain::actResetExecute);
  bind(actApply, &TFormMain::actApplyExecute);
  bind(actRefreshRecording, &TFormMain::actRefreshRecordingExecute);
  bind(actRefreshClip, &TFormMain::actRefreshClipExecute);
  connect(actRecord, &QAction::triggered, this,
          [this](bool pressed) { RunGuarded([=, this] { actRecordExecute(pressed); }); });
}

void TFormMain::CreatePages() {
  tbcMain = new QTabWidget(this);
  tbcMain->setTabPosition(QTabWidget::South);
  tbcMain->setDocumentMode(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tbcMain);

  itemHome = new THomePage(radioList, actBack, actPlay, actRecord);
  itemRecordings = new TRecordingsPage(recordingList, actRefreshRecording);
  itemClips = new TClipsPage(clipList, actRefreshClip);
  itemSetting = new TSettingPage(actApply, actReset);
  tbcMain->addTab(itemHome, QStringLiteral("Home"));
  tbcMain->addTab(itemRecordings, QStringLiteral("Recordings"));
  tbcMain->addTab(itemClips, QStringLiteral("My Clips"));
  tbcMain->addTab(itemSetting, QStringLiteral("Setting"));
}

void TFormMain::BindPages() {
  // A station is picked by a click, and by Enter or a double-click (the view's activation). A
  // desktop that activates items on a single click reports that click both ways: it picks once.
  QListView* stations = itemHome->lvDir;
  const auto pick = [this](const QModelIndex& index) { RunGuarded([=, this] { lvDirItemClick(index); }); };
  connect(stations, &QListView::activated, this, pick);
  connect(stations, &QListView::clicked, this, [stations, pick](const QModelIndex& index) {
    if (!stations->style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, stations)) {
      pick(index);
    }
  });
  itemRecordings->OnButtonClick = [this](int row) {
    RunGuarded([=, this] { lvRecordingsButtonClick(row); });
  };
  itemClips->OnButtonClick = [this](int row) { RunGuarded([=, this] { lvClipsButtonClick(row); }); };
  // Pulling a list down to refresh it is a touch gesture; on the desktop a list is refreshed
  // when its page is shown, from its pop-up menu, and with F5.
  connect(tbcMain, &QTabWidget::currentChanged, this, [this] { RefreshShownList(); });
  auto* refreshKey = new QShortcut(QKeySequence(Qt::Key_F5), this);
  connect(refreshKey, &QShortcut::activated, this, [this] { RefreshShownList(); });
}

void TFormMain::LoadListsAtCreation() {
  itemHome->LoadStations(kStationFile);
  // A catalogue that cannot be read has been reported by the data module already: the lists
  // stay empty and the failure goes to the debug output only.
  for (auto load : {&TFormMain::LoadRecordings, &TFormMain::LoadClips}) {
    try {
      (this->*load)();
    } catch (const std::exception& error) {
      OutputDebugLine(std::string("catalogue: ") + error.what());
    }
  }
  // Recordings that an earlier run left unfinished (killed while recording) are completed and
  // listed.
  FRepair = std::make_unique<TRecordingRepair>();
  try {
    FRepair->Start(FRecorder->Folder(), [this](int finished) {
      if (finished > 0) LoadRecordings();
    });
  } catch (const std::exception& error) {
    OutputDebugLine(std::string("catalogue: ") + error.what());
  }
}

void TFormMain::RefreshShownList() {
  QAction* refresh = nullptr;
  if (tbcMain->currentWidget() == itemRecordings) refresh = actRefreshRecording;
  if (tbcMain->currentWidget() == itemClips) refresh = actRefreshClip;
  if (refresh != nullptr) refresh->trigger();
}

void TFormMain::BindComponents() {
  TAVView* view = itemHome->itemPlay->AVView1;
  view->SetPlayer(&FLive->plyRadio);
  view->OnPaint = [this](TAVView*, QPainter& Canvas, const QRectF& ARect) { AVView1Paint(Canvas, ARect); };
  FLive->plyRadio.SetCoverImage(BuiltInCoverPicture());
  FLive->plyRadio.OnStart = [this](TObject*) { plyRadioStart(); };
  FLive->OnLine = [this](TLiveSession*, const TLiveLine& line) { AddLine(line); };
  // The session gathers and translates only while Translate is on; both switches start on.
  TPlayerPage& page = *itemHome->itemPlay;
  connect(page.swtTranscribe, &QCheckBox::toggled, this, [this](bool on) {
    FLive->SetTranscribe(on);
    itemHome->itemPlay->AVView1->update();
  });
  connect(page.swtTranslate, &QCheckBox::toggled, this, [this](bool on) {
    FLive->SetTranslate(on);
    itemHome->itemPlay->AVView1->update();
  });
}

void TFormMain::FormCreate() {
  FLive->wisTran.SetModel(kWhisperModelFile);
  tmrClear->stop();
  tbcMain->setCurrentWidget(itemHome);
  itemHome->tbcRadio->setCurrentWidget(itemHome->itemRadio);
  itemSetting->tbcSetting->setCurrentWidget(itemSetting->itemTranscribe);
  FDanmakuView = std::make_unique<TDanmakuView>();
  try {
    FLive->ActivateRecogniser(kWhisperModelFile);  // loads the speech model
  } catch (const EWhisperError& error) {
    throw EWhisperError(error.what() + ModelFileHelp("The speech model", kWhisperModelFile,
                                                     !std::filesystem::is_regular_file(kWhisperModelFile)));
  }
  LoadTranslatorLibrary();
  if (!std::filesystem::is_directory(kTranslateModelDir))
    throw ETranslateModelMissing(ModelFileHelp("The translation model folder", kTranslateModelDir, true));
  if (!std::filesystem::exists(kTokenizerModelFile))
    throw ETranslateModelMissing(ModelFileHelp("The tokenizer model", kTokenizerModelFile, true));
  AppSetting().Load(kSettingFile);
  // The preferences never stop the start: a broken file leaves the defaults in force.
  if (!Preferences().Load(kPreferencesFile)) OutputDebugLine(Preferences().LoadError());
  itemSetting->grpPreferences->Refresh();
  FLive->ApplyPreferences(Preferences());
  itemSetting->grpPreferences->OnChanged = [this](const std::string&) { FLive->ApplyPreferences(Preferences()); };
  TFMXTranslator& translator = dmApp().transLang;
  translator.SetModel(kTranslateModelDir);
  translator.SetSpmModel(kTokenizerModelFile);
  try {
    FLive->ActivateTranslator();  // the settings' languages, then loads the translation model
  } catch (const ETranslateError& error) {
    throw ETranslateError(error.what() + ModelFileHelp("The translation model", kTranslateModelDir, false));
  }
  itemSetting->FillSettingPage(AppSetting());
}

void TFormMain::UpdateActions() {
  // Runs several times a second: a failure is logged rather than shown, so it cannot flood
  // the user with messages.
  try {
    FStatusLine.Tick();
    actPlayUpdate();
    actRecordUpdate();
    actResetUpdate();
  } catch (const std::exception& error) {
    OutputDebugLine(std::string("update: ") + error.what());
  }
}

void TFormMain::actResetExecute() { itemSetting->FillSettingPage(AppSetting()); }

void TFormMain::actApplyExecute() {
  itemSetting->actApplyExecute(AppSetting(), kSettingFile,
                               [this](const std::string& source, const std::string& target) {
                                 FLive->SetTranslatorLanguages(source, target);
                               });
}

void TFormMain::actResetUpdate() {
  const bool differs = itemSetting->Differs(AppSetting());
  actApply->setEnabled(differs);
  actReset->setEnabled(differs);
}

}  // namespace lumenote
