#pragma once
// TFormPlay: plays one memento clip in a small modal window: the picture, a seek bar with the
// position label over its top edge, Play/Pause, a loop switch and Exit.
//
// UI thread only. The player's own threads reach the window only through the player's events,
// which it raises on the UI thread.
//
// Shutdown: however the window closes (Exit, the close box, Escape, the program closing it on a
// signal or a lost display), the player's stream is closed first, its threads joined. A program
// that ends inside exit() never destroys this window, so the destructor cannot be relied on.

#include "media/player/AVPlayer.h"
#include "media/player/AVView.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <string>

class QAction;
class QCheckBox;
class QLabel;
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
  // One update cycle (a timer runs it several times a second).
  void actlst1Update();

  bool UserDrag() const { return FUserDrag; }
  // Seeks the window asked the player for, for tests and the log.
  int SeekCount() const { return FSeekCount; }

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

  bool FUserDrag = false;
  bool FShown = false;
  bool FSeekedThisPress = false;
  int FLastSeekValue = -1;
  int FPendingSeek = -1;  // a bar value the player has not taken yet
  int FSeekCount = 0;
  QTimer* FUpdateTimer = nullptr;
};

}  // namespace lumenote
