#include "player/FormPlay.h"

#include "media/avlib/AVHelpers.h"
#include "platform/DebugOutput.h"
#include "player/TrackBar.h"
#include "store/DataModule.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

namespace lumenote {
namespace {

constexpr int kUpdateIntervalMs = 100;

// Qt's overflow button of the tool bar carries an arrow only: it is named in words.
void NameOverflowButton(QToolBar& bar) {
  if (auto* more = bar.findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
    more->setAccessibleName(QStringLiteral("More"));
    more->setToolTip(QStringLiteral("More"));
  }
}

int BarValue(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return static_cast<int>(std::lround(seconds * TFormPlay::kBarUnitsPerSecond));
}

}  // namespace

TFormPlay::TFormPlay(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Play Video"));
  resize(640, 480);
  CreateActions();
  CreatePracticeActions();
  CreateControls();

  plyVideo.SetVolume(1);
  plyVideo.SetClockType(clAudio);
  plyVideo.SetDisableVideo(false);
  plyVideo.SetDisableAudio(false);
  plyVideo.SetDisableSubtitle(false);
  // A file without pictures shows the play image.
  plyVideo.SetCoverImage(dmApp().ilImages().at(TdmApp::iiPlay).pixmap(48, 48).toImage());
  plyVideo.OnStart = [this](TObject* sender) { plyVideoStart(sender); };
  viewVideo->SetPlayer(&plyVideo);

  FUpdateTimer = new QTimer(this);
  FUpdateTimer->setInterval(kUpdateIntervalMs);
  connect(FUpdateTimer, &QTimer::timeout, this, [this] { Guarded([this] { actlst1Update(); }); });
  FUpdateTimer->start();
}

TFormPlay::~TFormPlay() { FUpdateTimer->stop(); }

void TFormPlay::CreateActions() {
  const auto& images = dmApp().ilImages();
  actPlay = new QAction(images.at(TdmApp::iiPlay), QStringLiteral("Play"), this);
  actExit = new QAction(images.at(TdmApp::iiCancel), QStringLiteral("Exit"), this);
  connect(actPlay, &QAction::triggered, this, [this] { Guarded([this] { actPlayExecute(); }); });
  connect(actExit, &QAction::triggered, this, [this] { Guarded([this] { actExitExecute(); }); });
}

void TFormPlay::CreateControls() {
  viewVideo = new TAVView(this);
  viewVideo->SetBackgroundColor(0xFF000000);
  viewVideo->SetDisableInterpolation(true);

  // The seek bar and the position label lie over the top edge of the picture.
  tlbTop = new QWidget(viewVideo);
  barVideo = new TTrackBar(tlbTop);
  barVideo->setRange(0, 0);
  barVideo->setSingleStep(kSeekStepSeconds * kBarUnitsPerSecond);
  barVideo->setPageStep(kSeekPageSeconds * kBarUnitsPerSecond);
  barVideo->setAccessibleName(QStringLiteral("Seek"));
  barVideo->OnMouseDown = [this](Qt::MouseButton button) { barVideoMouseDown(button); };
  barVideo->OnMouseUp = [this](Qt::MouseButton button) { barVideoMouseUp(button); };
  connect(barVideo, &QSlider::valueChanged, this,
          [this](int value) { Guarded([=, this] { barVideoChange(value); }); });
  connect(barVideo, &QAbstractSlider::actionTriggered, this,
          [this](int action) { Guarded([=, this] { barVideoAction(action); }); });
  lblCurrent = new QLabel(tlbTop);
  lblCurrent->setFixedWidth(120);
  lblCurrent->setStyleSheet(QStringLiteral("color: white"));
  auto* top = new QHBoxLayout(tlbTop);
  top->setContentsMargins(4, 2, 4, 2);
  top->addWidget(barVideo, 1);
  top->addWidget(lblCurrent);
  auto* overView = new QVBoxLayout(viewVideo);
  overView->setContentsMargins(0, 0, 0, 0);
  overView->addWidget(tlbTop);
  CreatePracticeControls();
  overView->addWidget(lblLines);
  overView->addStretch();
  overView->addWidget(lblHelp);

  tlbTool = new QToolBar(this);
  NameOverflowButton(*tlbTool);
  NameOverflowButton(*tlbPractice);
  btnPlay = new QToolButton(tlbTool);
  btnPlay->setDefaultAction(actPlay);
  btnPlay->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  swtLoop = new QCheckBox(tlbTool);
  swtLoop->setChecked(false);
  connect(swtLoop, &QCheckBox::toggled, this, [this](bool on) { Guarded([=, this] { swtLoopSwitch(on); }); });
  lblLoop = new QLabel(QStringLiteral("Loop"), tlbTool);
  lblLoop->setBuddy(swtLoop);  // the switch has no text of its own: the label names it
  auto* spacer = new QWidget(tlbTool);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  btnExit = new QToolButton(tlbTool);
  btnExit->setDefaultAction(actExit);
  btnExit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tlbTool->addWidget(btnPlay);
  tlbTool->addWidget(swtLoop);
  tlbTool->addWidget(lblLoop);
  auto* btnLines = new QToolButton(tlbTool);
  btnLines->setDefaultAction(actLines);
  tlbTool->addWidget(btnLines);
  tlbTool->addWidget(spacer);
  tlbTool->addWidget(btnExit);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The lines panel: the list beside the picture and the practice tool bar above the bottom one.
  auto* body = new QHBoxLayout;
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(0);
  body->addWidget(viewVideo, 1);
  body->addWidget(lstLines);
  layout->addLayout(body, 1);
  layout->addWidget(tlbPractice);
  layout->addWidget(tlbTool);
}

void TFormPlay::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ReportError(QString::fromStdString(error.what()));
  }
}

void TFormPlay::ReportError(const QString& message) {
  if (OnErrorReport) {
    OnErrorReport(message);
  } else {
    OutputDebugLine("clip player: " + message.toStdString());
  }
}

void TFormPlay::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (FShown) return;
  FShown = true;
  Guarded([this] { FormShow(); });
}

void TFormPlay::FormShow() {
  std::error_code error;
  if (VideoFile.empty() || !std::filesystem::is_regular_file(VideoFile, error)) return;
  LoadLines();
  plyVideo.OpenMovie(VideoFile, false, true);
}

void TFormPlay::plyVideoStart(TObject* /*Sender*/) {
  barVideo->setMaximum(BarValue(plyVideo.Duration()));
}

void TFormPlay::actPlayExecute() {
  if (plyVideo.Paused()) {
    plyVideo.Play();
  } else {
    plyVideo.Pause();
  }
}

void TFormPlay::actPlayUpdate() {
  const bool paused = plyVideo.Paused();
  const auto& images = dmApp().ilImages();
  actPlay->setIcon(images.at(paused ? TdmApp::iiPlay : TdmApp::iiPause));
  actPlay->setText(paused ? QStringLiteral("Play") : QStringLiteral("Pause"));
}

void TFormPlay::actExitExecute() { close(); }

bool TFormPlay::StopPlayer() {
  try {
    plyVideo.CloseMovie();
    return true;
  } catch (const EAVPlayerError& error) {
    OutputDebugLine(std::string("clip player: not closed yet: ") + error.what());
    return false;
  }
}

void TFormPlay::closeEvent(QCloseEvent* event) {
  if (!StopPlayer()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TFormPlay::done(int result) {
  if (!StopPlayer()) return;
  QDialog::done(result);
}

void TFormPlay::barVideoMouseDown(Qt::MouseButton Button) {
  if (Button != Qt::LeftButton) return;
  FUserDrag = true;
  FSeekedThisPress = false;
}

// A press that changed nothing leaves nothing pending; a drag that went on after its first seek
// ends where the user let go.
void TFormPlay::barVideoMouseUp(Qt::MouseButton Button) {
  if (Button != Qt::LeftButton) return;
  FUserDrag = false;
  if (FSeekedThisPress && barVideo->value() != FLastSeekValue) SeekTo(barVideo->value());
  FSeekedThisPress = false;
}

void TFormPlay::barVideoChange(int value) {
  if (!FUserDrag) return;  // the window's own changes, and a drag after its first seek
  FUserDrag = false;
  FSeekedThisPress = true;
  SeekTo(value);
}

// Keys and the wheel step the bar without a press; the drag of the handle and the mouse's press
// are the mouse handlers' to seek.
void TFormPlay::barVideoAction(int action) {
  if (action == QAbstractSlider::SliderNoAction || FUserDrag || barVideo->isSliderDown()) return;
  const int target = barVideo->sliderPosition();
  if (target == barVideo->value()) return;  // a step past an end moves nothing
  SeekTo(target);
}

void TFormPlay::SeekTo(int barValue) {
  FLastSeekValue = barValue;
  ++FSeekCount;
  FPendingSeek = barValue;
  RequestPendingSeek();
}

// The player takes one seek at a time and ignores a request while the one before is pending
// (keys held down come faster than that): the update pass asks again until the player shows the
// last value the user chose.
void TFormPlay::RequestPendingSeek() {
  if (FPendingSeek < 0) return;
  const double seconds = static_cast<double>(FPendingSeek) / kBarUnitsPerSecond;
  plyVideo.SetPosition(seconds);
  if (std::abs(plyVideo.Position() - seconds) < 1.0 / kBarUnitsPerSecond) FPendingSeek = -1;
}

void TFormPlay::swtLoopSwitch(bool on) {
  FLoopSwitchOn = on;
  ApplyLoopRange();
}

void TFormPlay::actlst1Update() {
  actPlayUpdate();
  if (!plyVideo.Playing()) return;
  RequestPendingSeek();
  const bool paused = plyVideo.Paused();
  // While the user holds the bar (a press, or the handle being dragged) it stays under the mouse,
  // and until the player has taken the user's seek it stays where the user put it.
  if (!FUserDrag && !paused && !barVideo->isSliderDown() && FPendingSeek < 0) {
    barVideo->setValue(BarValue(plyVideo.Position()));
  }
  if (paused) viewVideo->repaint();
  ShowLines();
  ShowPosition(QString::fromStdString("Position:" + FormatMediaTime(plyVideo.Position(), false) +
                                      "/Duration:" + FormatMediaTime(plyVideo.Duration(), false)));
}

// The label is 120 pixels wide, room for about half of its text: the whole of it is in the
// tooltip and in the name that assistive technology reads.
void TFormPlay::ShowPosition(const QString& text) {
  if (text == lblCurrent->text()) return;
  lblCurrent->setText(text);
  lblCurrent->setToolTip(text);
  lblCurrent->setAccessibleName(text);
}

}  // namespace lumenote
