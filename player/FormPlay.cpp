#include "player/FormPlay.h"

#include "media/avlib/AVHelpers.h"
#include "platform/DebugOutput.h"
#include "player/TrackBar.h"
#include "store/DataModule.h"

#include <QAction>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

namespace lumenote {
namespace {

constexpr int kUpdateIntervalMs = 100;

int BarValue(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return static_cast<int>(std::lround(seconds * TFormPlay::kBarUnitsPerSecond));
}

}  // namespace

TFormPlay::TFormPlay(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Play Video"));
  resize(640, 480);
  CreateActions();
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
  barVideo->OnMouseDown = [this](Qt::MouseButton button) { barVideoMouseDown(button); };
  barVideo->OnMouseUp = [this](Qt::MouseButton button) { barVideoMouseUp(button); };
  connect(barVideo, &QSlider::valueChanged, this,
          [this](int value) { Guarded([=, this] { barVideoChange(value); }); });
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
  overView->addStretch();

  tlbTool = new QToolBar(this);
  btnPlay = new QToolButton(tlbTool);
  btnPlay->setDefaultAction(actPlay);
  btnPlay->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  swtLoop = new QCheckBox(tlbTool);
  swtLoop->setChecked(false);
  connect(swtLoop, &QCheckBox::toggled, this, [this](bool on) { Guarded([=, this] { swtLoopSwitch(on); }); });
  lblLoop = new QLabel(QStringLiteral("Loop"), tlbTool);
  auto* spacer = new QWidget(tlbTool);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  btnExit = new QToolButton(tlbTool);
  btnExit->setDefaultAction(actExit);
  btnExit->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  tlbTool->addWidget(btnPlay);
  tlbTool->addWidget(swtLoop);
  tlbTool->addWidget(lblLoop);
  tlbTool->addWidget(spacer);
  tlbTool->addWidget(btnExit);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(viewVideo, 1);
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

void TFormPlay::actExitExecute() {
  plyVideo.CloseMovie();
  close();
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

void TFormPlay::SeekTo(int barValue) {
  FLastSeekValue = barValue;
  ++FSeekCount;
  plyVideo.SetPosition(static_cast<double>(barValue) / kBarUnitsPerSecond);
}

void TFormPlay::swtLoopSwitch(bool on) { plyVideo.SetLoop(on); }

void TFormPlay::actlst1Update() {
  actPlayUpdate();
  if (!plyVideo.Playing()) return;
  const bool paused = plyVideo.Paused();
  // While the user holds the bar (a press, or the handle being dragged) it stays under the mouse.
  if (!FUserDrag && !paused && !barVideo->isSliderDown()) {
    barVideo->setValue(BarValue(plyVideo.Position()));
  }
  if (paused) viewVideo->repaint();
  lblCurrent->setText(QString::fromStdString("Position:" + FormatMediaTime(plyVideo.Position(), false) +
                                             "/Duration:" + FormatMediaTime(plyVideo.Duration(), false)));
}

}  // namespace lumenote
