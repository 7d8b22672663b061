#include "app/FormMain.h"

#include "app/StartUp.h"
#include "platform/DebugOutput.h"
#include "store/DataModule.h"
#include "store/Setting.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace lumenote {
namespace {

constexpr int kClientWidth = 712;
constexpr int kClientHeight = 480;
constexpr int kUpdateIntervalMs = 100;

QIcon LoadImage(const char* name) {
  return QIcon(QStringLiteral(":/images/%1.png").arg(QLatin1String(name)));
}

}  // namespace

std::string FormatElapsed(TDateTime a, TDateTime b) {
  const double hoursTotal = std::fabs(b - a) * 24.0;
  const double hours = std::trunc(hoursTotal);
  const double minutesTotal = (hoursTotal - hours) * 60.0;
  const double minutes = std::trunc(minutesTotal);
  // Halves round to even, so a remainder from 59.5 seconds on shows as 60.
  const double seconds = std::nearbyint((minutesTotal - minutes) * 60.0);
  char text[64];
  std::snprintf(text, sizeof text, "%.2lld:%.2lld:%.2lld", static_cast<long long>(hours),
                static_cast<long long>(minutes), static_cast<long long>(seconds));
  return text;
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
  CreateActions();

  tbcMain = new QTabWidget(this);
  tbcMain->setTabPosition(QTabWidget::South);
  tbcMain->setDocumentMode(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tbcMain);

  CreateHomePage();
  CreateLibraryPages();
  CreateSettingPage();

  tmrClear = new QTimer(this);
  tmrClear->setInterval(1000);
  connect(tmrClear, &QTimer::timeout, this, [this] { Guarded([this] { tmrClearTimer(); }); });

  // The lists are filled while the window is built, as the station directory and the two
  // catalogue lists are bound to their views.
  // A catalogue that cannot be read has been reported by the data module already: the lists
  // stay empty and the failure goes to the debug output only.
  LoadStations();
  for (auto load : {&TFormMain::LoadRecordings, &TFormMain::LoadClips}) {
    try {
      (this->*load)();
    } catch (const std::exception& error) {
      OutputDebugLine(std::string("catalogue: ") + error.what());
    }
  }

  tmrUpdate = new QTimer(this);
  tmrUpdate->setInterval(kUpdateIntervalMs);
  connect(tmrUpdate, &QTimer::timeout, this, [this] { UpdateActions(); });
  tmrUpdate->start();
}

TFormMain::~TFormMain() {
  // FormDestroy: the player closes its stream, then the live and the recording converter are
  // stopped and released; they join the window with the player and the converter components.
  tmrUpdate->stop();
  tmrClear->stop();
}

void TFormMain::CreateActions() {
  const auto make = [this](const QString& text, int image) {
    auto* action = new QAction(text, this);
    if (image >= 0) action->setIcon(ilMain[static_cast<size_t>(image)]);
    return action;
  };
  actBack = make(QStringLiteral("actBack"), 0);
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
    connect(action, &QAction::triggered, this, [this, handler] { Guarded([=, this] { (this->*handler)(); }); });
  };
  bind(actBack, &TFormMain::actBackExecute);
  bind(actPlay, &TFormMain::actPlayExecute);
  bind(actReset, &TFormMain::FillSettingPage);
  bind(actApply, &TFormMain::actApplyExecute);
  bind(actRefreshRecording, &TFormMain::actRefreshRecordingExecute);
  bind(actRefreshClip, &TFormMain::actRefreshClipExecute);
  connect(actRecord, &QAction::triggered, this,
          [this](bool pressed) { Guarded([=, this] { actRecordExecute(pressed); }); });
}

void TFormMain::FormCreate() {
  // The live recogniser takes its model from kWhisperModelFile when it joins the window.
  tmrClear->stop();
  tbcMain->setCurrentWidget(itemHome);
  tbcRadio->setCurrentWidget(itemRadio);
  tbcSetting->setCurrentWidget(itemTranscribe);
  // Here the subtitle overlay is laid over the video view, the live recogniser is activated
  // (loading the speech model) and the translation library is loaded, as those components join.
  if (!std::filesystem::is_directory(kTranslateModelDir)) throw ETranslateModelMissing();
  if (!std::filesystem::exists(kTokenizerModelFile)) throw ETranslateModelMissing();
  AppSetting().Load(kSettingFile);
  // Here the translator receives the languages of AppSetting and is activated.
  FillSettingPage();
  recordingTime = Now();
}

void TFormMain::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ReportError(QString::fromStdString(error.what()));
  }
}

void TFormMain::UpdateActions() {
  // Runs several times a second: a failure is logged rather than shown, so it cannot flood
  // the user with messages.
  try {
    actPlayUpdate();
    actRecordUpdate();
    actResetUpdate();
  } catch (const std::exception& error) {
    OutputDebugLine(std::string("update: ") + error.what());
  }
}

void TFormMain::actBackExecute() { tbcRadio->setCurrentWidget(itemRadio); }

void TFormMain::actPlayExecute() {
  // Play or pause: the player joins the window with the media player component.
}

void TFormMain::actPlayUpdate() {
  const bool paused = PlayerPaused();
  actPlay->setIcon(ilMain[paused ? 2 : 4]);
  actPlay->setText(paused ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void TFormMain::actRecordExecute(bool pressed) {
  if (pressed) {
    StartRecording();
  } else {
    StopRecording();
  }
}

void TFormMain::actRecordUpdate() {
  actRecord->setEnabled(!aiLoading->Running());
  if (btnRecord->isChecked()) {
    actRecord->setText(QStringLiteral("Stop"));
    lblRecord->setVisible(true);
    lblRecord->setText(QStringLiteral("Recording:") +
                       QString::fromStdString(FormatElapsed(recordingTime, Now())));
  } else {
    actRecord->setText(QStringLiteral("Record"));
    lblRecord->setVisible(false);
  }
}

void TFormMain::tmrClearTimer() {
  // Starts the live converter and the player once both converters are idle; both join the
  // window with the converter and player components.
  tmrClear->stop();
}

}  // namespace lumenote
