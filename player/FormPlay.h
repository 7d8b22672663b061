#pragma once
// TFormPlay: plays one memento clip in a small modal window: the picture, a seek bar with the
// position label over its top edge, Play/Pause, a loop switch and Exit; and for practice an A-B
// loop, the speed with the pitch kept, and steps through the clip's lines (FormPlayPractice.cpp).
//
// UI thread only. The player's own threads reach the window only through the player's events,
// which it raises on the UI thread.
//
// Shutdown: however the window closes (Exit, the close box, Escape, the program closing it on a
// signal or a lost display), the player's stream is closed first, its threads joined. A program
// that ends inside exit() never destroys this window, so the destructor cannot be relied on.

#include "media/player/AVPlayer.h"
#include "media/player/AVView.h"
#include "player/PracticeLines.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QAction;
class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QTimer;
class QToolBar;
class QToolButton;

namespace lumenote {

class TTrackBar;

class TFormPlay : public QDialog {
 public:
  explicit TFormPlay(QWidget* parent = nullptr);
  ~TFormPlay() override;

  // The file to play, set before the window is shown.
  std::string VideoFile;
  // How errors reach the user; without one they go to the debug output only.
  std::function<void(const QString& message)> OnErrorReport;

  // The seek bar counts milliseconds. The arrow keys move it by a step, the Page keys by a page,
  // the wheel by the desktop's lines of steps.
  static constexpr int kBarUnitsPerSecond = 1000;
  static constexpr int kSeekStepSeconds = 5;
  static constexpr int kSeekPageSeconds = 30;
  // Practice speeds, with the pitch kept.
  static constexpr double kMinSpeed = 0.5;
  static constexpr double kMaxSpeed = 1.5;
  static constexpr double kSpeedStep = 0.1;

  // ---- controls and components ----
  TAVView* viewVideo = nullptr;
  QWidget* tlbTop = nullptr;
  TTrackBar* barVideo = nullptr;
  QLabel* lblCurrent = nullptr;
  QToolBar* tlbTool = nullptr;
  QToolButton* btnPlay = nullptr;
  QCheckBox* swtLoop = nullptr;
  QLabel* lblLoop = nullptr;
  QToolButton* btnExit = nullptr;
  QAction* actPlay = nullptr;
  QAction* actExit = nullptr;
  // Practice: an A-B loop, the speed, the clip's lines. The lines panel (the list of lines and the
  // practice tool bar) is hidden at first, so the picture fills the window as before.
  QLabel* lblLines = nullptr;  // previous, current and next line over the picture
  QLabel* lblHelp = nullptr;   // the practice keys, over the picture's bottom edge
  QListWidget* lstLines = nullptr;
  QToolBar* tlbPractice = nullptr;
  QDoubleSpinBox* spnSpeed = nullptr;
  QLabel* lblAB = nullptr;
  QAction* actLoopStart = nullptr;
  QAction* actLoopEnd = nullptr;
  QAction* actLoopClear = nullptr;
  QAction* actSlower = nullptr;
  QAction* actFaster = nullptr;
  QAction* actNormalSpeed = nullptr;
  QAction* actPreviousLine = nullptr;
  QAction* actRepeatLine = nullptr;
  QAction* actNextLine = nullptr;
  QAction* actLines = nullptr;
  TAVPlayer plyVideo;

  // ---- handlers ----
  void FormShow();
  void plyVideoStart(TObject* Sender);
  void actPlayExecute();
  void actPlayUpdate();
  void actExitExecute();
  void barVideoMouseDown(Qt::MouseButton Button);
  void barVideoMouseUp(Qt::MouseButton Button);
  void barVideoChange(int value);
  // A key or the wheel moved the bar (QAbstractSlider's action, before its value changes).
  void barVideoAction(int action);
  void swtLoopSwitch(bool on);
  void actLoopStartExecute();
  void actLoopEndExecute();
  void actLoopClearExecute();
  // A right click on the bar sets the loop's start, the next one its end, the next a new start.
  void barVideoRightClick(int value);
  void spnSpeedChange(double speed);
  void actPreviousLineExecute();
  void actRepeatLineExecute();
  void actNextLineExecute();
  void actLinesExecute(bool shown);
  void lstLinesItemActivated(QListWidgetItem* item);
  // One update cycle (a timer runs it several times a second).
  void actlst1Update();

  bool UserDrag() const { return FUserDrag; }
  // Seeks the window asked the player for, for tests and the log.
  int SeekCount() const { return FSeekCount; }
  const TLoopRange& LoopRange() const { return FLoopRange; }
  const std::vector<TClipLine>& Lines() const { return FLines; }
  // The help line's text: every practice key.
  static QString PracticeKeysHelp();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 public:
  // Escape, and every other way a dialog ends.
  void done(int result) override;

 private:
  // False while the player cannot close (it is opening): the window then stays open, and a
  // later close (the program's end retries) succeeds.
  bool StopPlayer();

  void CreateControls();
  void CreateActions();
  void Guarded(const std::function<void()>& handler);
  void ReportError(const QString& message);
  void SeekTo(int barValue);
  void RequestPendingSeek();
  void ShowPosition(const QString& text);
  void CreatePracticeActions();
  void CreatePracticeControls();
  void LoadLines();
  void ShowLines();
  void ShowLoopRange();
  // The player plays the A-B loop: its play range ends at B and its Loop goes back to A. Without
  // one it plays the whole clip, looping as the switch says.
  void ApplyLoopRange();
  void LoopRangeChanged();
  void SeekToLine(int index);
  // Where the player is, or where it goes once it takes the pending seek.
  double IntendedPosition();

  bool FUserDrag = false;
  bool FShown = false;
  bool FSeekedThisPress = false;
  int FLastSeekValue = -1;
  int FPendingSeek = -1;  // a bar value the player has not taken yet
  int FSeekCount = 0;
  QTimer* FUpdateTimer = nullptr;
  TLoopRange FLoopRange;
  bool FLoopSwitchOn = false;  // swtLoop's state, as its handler was told
  std::vector<TClipLine> FLines;
  int FShownLine = -2;  // the line the labels and the list show
};

}  // namespace lumenote
