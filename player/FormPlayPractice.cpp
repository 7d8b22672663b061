// The clip player's practice controls: the A-B loop, the speed, and the clip's lines with their
// steps and their panel. Every one has a key; the help line over the picture lists them.
#include "player/FormPlay.h"

#include "media/avlib/AVHelpers.h"
#include "player/TrackBar.h"

#include <QAction>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QListWidget>
#include <QToolBar>
#include <QToolButton>

#include <cmath>

namespace lumenote {
namespace {

// Turns a time in seconds into a seek-bar value in milliseconds, rounded to the nearest; NaN,
// infinity and negative times give 0, so a bad cue time lands at the clip's start. Example:
// 12.3456 s gives lround(12345.6) = 12346.
int BarValueOf(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) return 0;
  return static_cast<int>(std::lround(seconds * TFormPlay::kBarUnitsPerSecond));
}

// The short time form (FormatMediaTime with false), used by the list rows, the A-B label and the
// bar's tooltip.
QString ShortTime(double seconds) { return QString::fromStdString(FormatMediaTime(seconds, false)); }

// Puts a cue of several lines on one row: "Hello\nthere" becomes "Hello / there".
QString OneLine(const std::string& text) {
  return QString::fromStdString(text).replace(QLatin1Char('\n'), QStringLiteral(" / "));
}

}  // namespace

QString TFormPlay::PracticeKeysHelp() {
  return QString::fromUtf8(
      "A/B loop start/end · C clear loop · -/+ speed · 0 normal speed · P/N previous/next line · "
      "R repeat line · L lines");
}

// Builds the practice actions from one table, so each gets its text, keys, a tooltip with its
// first key and a Guarded handler in the same way. It must run before CreatePracticeControls,
// which puts these actions on the practice tool bar.
void TFormPlay::CreatePracticeActions() {
  struct TActionSpec {
    QAction** action;
    const char* text;
    QList<QKeySequence> keys;
    std::function<void()> run;
  };
  const TActionSpec specs[] = {
      {&actLoopStart, "Loop start", {QKeySequence(Qt::Key_A)}, [this] { actLoopStartExecute(); }},
      {&actLoopEnd, "Loop end", {QKeySequence(Qt::Key_B)}, [this] { actLoopEndExecute(); }},
      {&actLoopClear, "Clear loop", {QKeySequence(Qt::Key_C)}, [this] { actLoopClearExecute(); }},
      {&actSlower, "Slower", {QKeySequence(Qt::Key_Minus)}, [this] { spnSpeed->stepDown(); }},
      {&actFaster, "Faster", {QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)},
       [this] { spnSpeed->stepUp(); }},
      {&actNormalSpeed, "Normal speed", {QKeySequence(Qt::Key_0)}, [this] { spnSpeed->setValue(1.0); }},
      {&actPreviousLine, "Previous line", {QKeySequence(Qt::Key_P)}, [this] { actPreviousLineExecute(); }},
      {&actRepeatLine, "Repeat line", {QKeySequence(Qt::Key_R)}, [this] { actRepeatLineExecute(); }},
      {&actNextLine, "Next line", {QKeySequence(Qt::Key_N)}, [this] { actNextLineExecute(); }},
  };
  for (const TActionSpec& spec : specs) {
    auto* action = new QAction(QString::fromUtf8(spec.text), this);
    action->setShortcuts(spec.keys);
    // Each spec has at least one key, so first() is valid.
    action->setToolTip(QStringLiteral("%1 (%2)").arg(action->text(), spec.keys.first().toString()));
    // The window's own shortcuts: they work with the lines panel hidden too.
    addAction(action);
    // specs lives only for this call while the connection lasts as long as the action, so the
    // handler is copied into the lambda.
    const auto run = spec.run;
    connect(action, &QAction::triggered, this, [this, run] { Guarded(run); });
    *spec.action = action;
  }
  // Lines is checkable and connected through toggled, so its handler gets the new shown state;
  // that is why it sits outside the table.
  actLines = new QAction(QStringLiteral("Lines"), this);
  actLines->setCheckable(true);
  actLines->setShortcut(QKeySequence(Qt::Key_L));
  actLines->setToolTip(QStringLiteral("Show or hide the lines panel (L)"));
  addAction(actLines);
  connect(actLines, &QAction::toggled, this, [this](bool shown) { Guarded([=, this] { actLinesExecute(shown); }); });
}

void TFormPlay::CreatePracticeControls() {
  // lblLines and lblHelp are children of viewVideo, so they lie over the picture. lblLines stays
  // hidden until ShowLines has a line to show.
  lblLines = new QLabel(viewVideo);
  lblLines->setTextFormat(Qt::RichText);
  lblLines->setAlignment(Qt::AlignHCenter);
  lblLines->setWordWrap(true);
  lblLines->setStyleSheet(QStringLiteral("color: white; background: rgba(0, 0, 0, 140); padding: 2px"));
  lblLines->setAccessibleName(QStringLiteral("Lines"));
  lblLines->hide();
  lblHelp = new QLabel(PracticeKeysHelp(), viewVideo);
  lblHelp->setStyleSheet(QStringLiteral("color: #c0c0c0; background: rgba(0, 0, 0, 120); font-size: 10px"));
  lblHelp->setAlignment(Qt::AlignHCenter);
  lblHelp->setWordWrap(true);  // a narrower picture (the lines panel shown) wraps it, never widens the window
  lblHelp->setAccessibleName(lblHelp->text());

  // A fixed-width list beside the picture; hidden until the Lines action shows it.
  lstLines = new QListWidget(this);
  lstLines->setFixedWidth(220);
  lstLines->setWordWrap(true);
  lstLines->setAccessibleName(QStringLiteral("Clip lines"));
  lstLines->hide();
  // A click and an activation (Enter or double click) both jump to the line.
  connect(lstLines, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { Guarded([=, this] { lstLinesItemActivated(item); }); });
  connect(lstLines, &QListWidget::itemActivated, this,
          [this](QListWidgetItem* item) { Guarded([=, this] { lstLinesItemActivated(item); }); });

  tlbPractice = new QToolBar(this);
  tlbPractice->hide();
  for (QAction* action : {actLoopStart, actLoopEnd, actLoopClear}) tlbPractice->addAction(action);
  lblAB = new QLabel(tlbPractice);
  lblAB->setContentsMargins(4, 0, 8, 0);
  tlbPractice->addWidget(lblAB);
  auto* lblSpeed = new QLabel(QStringLiteral("Speed"), tlbPractice);
  spnSpeed = new QDoubleSpinBox(tlbPractice);
  // The range and one decimal match kSpeedStep, so the steps give 0.5, 0.6 … 1.5.
  spnSpeed->setRange(kMinSpeed, kMaxSpeed);
  spnSpeed->setSingleStep(kSpeedStep);
  spnSpeed->setDecimals(1);
  spnSpeed->setSuffix(QStringLiteral("x"));
  // Set before valueChanged is connected, so the starting value does not call spnSpeedChange.
  spnSpeed->setValue(1.0);
  spnSpeed->setAccessibleName(QStringLiteral("Speed"));
  lblSpeed->setBuddy(spnSpeed);
  connect(spnSpeed, &QDoubleSpinBox::valueChanged, this,
          [this](double speed) { Guarded([=, this] { spnSpeedChange(speed); }); });
  tlbPractice->addWidget(lblSpeed);
  tlbPractice->addWidget(spnSpeed);
  for (QAction* action : {actPreviousLine, actRepeatLine, actNextLine}) tlbPractice->addAction(action);
  // Right clicks on the bar go to the A-B loop through Guarded, like every other practice handler.
  barVideo->OnRightClick = [this](int value) { Guarded([=, this] { barVideoRightClick(value); }); };
  // Fills lblAB and the bar's tooltip with "Loop A-B: off"; lblAB and barVideo must already exist.
  ShowLoopRange();
}

// Each list row is added in FLines' order, so a row number is an index into FLines;
// lstLinesItemActivated and ShowLines rely on that.
void TFormPlay::LoadLines() {
  FLines = ReadClipLines(VideoFile);
  lstLines->clear();
  for (const TClipLine& line : FLines) {
    auto* item = new QListWidgetItem(ShortTime(line.Start) + QStringLiteral("  ") + OneLine(line.Text), lstLines);
    item->setToolTip(QString::fromStdString(line.Text));
  }
  // The placeholder row has no flags, so it cannot be selected or activated; lstLinesItemActivated
  // also returns on an empty FLines.
  if (FLines.empty()) {
    auto* item = new QListWidgetItem(QStringLiteral("This clip has no lines"), lstLines);
    item->setFlags(Qt::NoItemFlags);
  }
  for (QAction* action : {actPreviousLine, actRepeatLine, actNextLine}) action->setEnabled(!FLines.empty());
  // -2 is never returned by CurrentLineIndex (which gives -1 before the first line), so the next
  // ShowLines always redraws.
  FShownLine = -2;
}

// The current line and its neighbours over the picture, and the current line marked in the list.
void TFormPlay::ShowLines() {
  // Without lines lblLines is never shown.
  if (FLines.empty()) return;
  const int current = CurrentLineIndex(FLines, plyVideo.Position());
  // Runs on every update cycle, so it redraws only when the line changes.
  if (current == FShownLine) return;
  FShownLine = current;
  const auto text = [this](int index) {
    return index >= 0 && index < static_cast<int>(FLines.size()) ? OneLine(FLines[index].Text).toHtmlEscaped()
                                                                 : QString();
  };
  // Before the first line (current -1) the label shows only the first line, in the next line's
  // place.
  const QString previous = current > 0 ? text(current - 1) : QString();
  // The label is rich text; each part is HTML-escaped first, so a '<' in a cue shows as itself.
  lblLines->setText(QStringLiteral("<span style='color:#a0a0a0'>%1</span><br><b>%2</b><br>"
                                   "<span style='color:#a0a0a0'>%3</span>")
                        .arg(previous, text(current), text(current + 1)));
  lblLines->setAccessibleName(current >= 0 ? text(current) : QStringLiteral("Lines"));
  lblLines->show();
  if (current >= 0) {
    lstLines->setCurrentRow(current);
  } else {
    lstLines->clearSelection();
  }
}

// Three states: a real range, only A set, or off. Two ends closer than kMinLoopSeconds are not
// Active and show as "from A".
void TFormPlay::ShowLoopRange() {
  QString text = QStringLiteral("Loop A-B: off");
  if (FLoopRange.Active()) {
    text = QStringLiteral("Loop A-B: %1 to %2").arg(ShortTime(*FLoopRange.Start()), ShortTime(*FLoopRange.End()));
  } else if (FLoopRange.Start()) {
    text = QStringLiteral("Loop A-B: from %1").arg(ShortTime(*FLoopRange.Start()));
  }
  lblAB->setText(text);
  lblAB->setAccessibleName(text);
  barVideo->setToolTip(text + QStringLiteral(" (right click: loop start, then end)"));
}

// A seek the player has not taken yet counts, so A pressed just after a seek marks where the bar
// points. Example: FPendingSeek 65000 gives 65.0 s.
double TFormPlay::IntendedPosition() {
  if (FPendingSeek >= 0) return static_cast<double>(FPendingSeek) / kBarUnitsPerSecond;
  return plyVideo.Position();
}

void TFormPlay::actLoopStartExecute() {
  FLoopRange.SetStart(IntendedPosition());
  LoopRangeChanged();
}

void TFormPlay::actLoopEndExecute() {
  FLoopRange.SetEnd(IntendedPosition());
  LoopRangeChanged();
}

void TFormPlay::actLoopClearExecute() {
  FLoopRange.Clear();
  LoopRangeChanged();
}

// With no start, or with both ends set, it starts over at the click; with only a start, it sets
// the end. Example: clicks at 40 s then 10 s give 10 s to 40 s; a third at 50 s starts again from
// 50 s.
void TFormPlay::barVideoRightClick(int value) {
  const double seconds = static_cast<double>(value) / kBarUnitsPerSecond;
  if (!FLoopRange.Start() || FLoopRange.End()) {
    FLoopRange.Clear();
    FLoopRange.SetStart(seconds);
  } else {
    FLoopRange.SetEnd(seconds);
  }
  LoopRangeChanged();
}

void TFormPlay::ApplyLoopRange() {
  if (FLoopRange.Active()) {
    plyVideo.SetPlayRange(*FLoopRange.Start(), *FLoopRange.End());
  } else {
    plyVideo.SetPlayRange(0, NAN);
  }
  // Loop is on while the A-B loop is active even with the switch off, so play goes back to A at B;
  // clearing returns to the switch's state.
  plyVideo.SetLoop(FLoopSwitchOn || FLoopRange.Active());
}

// Every loop change goes through here, so the player and the label stay in step.
void TFormPlay::LoopRangeChanged() {
  ApplyLoopRange();
  ShowLoopRange();
}

// Loop ends and line starts are on the media's timeline, so nothing else changes with the speed.
void TFormPlay::spnSpeedChange(double speed) { plyVideo.SetTempo(speed); }

// An index of -1 (no such line) or past the end does nothing. The bar moves first, so it shows the
// target at once.
void TFormPlay::SeekToLine(int index) {
  if (index < 0 || index >= static_cast<int>(FLines.size())) return;
  const int value = BarValueOf(FLines[index].Start);
  barVideo->setValue(value);
  SeekTo(value);
}

void TFormPlay::actPreviousLineExecute() { SeekToLine(PreviousLineIndex(FLines, IntendedPosition())); }

// Seeks back to the start of the line being played; up to kLineTolerance (0.25 s) before a line's
// start counts as that line.
void TFormPlay::actRepeatLineExecute() { SeekToLine(CurrentLineIndex(FLines, IntendedPosition())); }

void TFormPlay::actNextLineExecute() { SeekToLine(NextLineIndex(FLines, IntendedPosition())); }

// The shortcuts belong to the window, so the keys work with the panel hidden too.
void TFormPlay::actLinesExecute(bool shown) {
  lstLines->setVisible(shown);
  tlbPractice->setVisible(shown);
}

void TFormPlay::lstLinesItemActivated(QListWidgetItem* item) {
  if (item == nullptr || FLines.empty()) return;
  SeekToLine(lstLines->row(item));
}

}  // namespace lumenote
