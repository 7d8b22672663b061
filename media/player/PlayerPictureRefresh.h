#pragma once
// The picture refresh of one player: its thread decides when the next decoded picture is due
// against the master clock, sets the video clock, drops late pictures, blends or raises the
// subtitles, and hands each picture (or the cover image, for sound without pictures) to the UI
// thread, which delivers it to the views.
//
// Threads:
// - the refresh thread: ThreadExecute and all it calls, save the delivery.
// - the UI thread: the delivery (the refresh thread waits for it), the counters' reset.
// - any pausing thread: ResumeFrameTimer; the video decoder thread: SetFrameTimer (a flush).
// The open sets MaxFrameDuration and resets the end of play before the thread starts.

#include "media/player/Clock.h"
#include "media/player/FrameQueue.h"

#include <QImage>

#include <atomic>
#include <functional>

namespace lumenote {

struct TStreamSlot;

// What the picture refresh reaches of the player it belongs to: the picture and subtitle slots,
// the clocks, the pause and step state, the end of play, and the way to the UI thread.
class IPictureRefreshHost {
 public:
  virtual TStreamSlot& VideoSlot() = 0;
  virtual TStreamSlot& SubtitleSlot() = 0;
  // Whether sound plays (the cover image then stands for the picture), and the queue the
  // external clock's speed watches with the picture's.
  virtual TStreamSlot& AudioSlot() = 0;
  virtual TClock& VideoClock() = 0;
  virtual TClock& ExternalClock() = 0;
  virtual bool VideoIsMaster() const = 0;
  virtual bool ExternalIsMaster() const = 0;
  virtual double MasterClock() const = 0;
  virtual bool OutputPaused() const = 0;
  virtual bool Aborting() const = 0;
  // The input is a real-time source (its external clock follows the queues).
  virtual bool RealtimeInput() const = 0;
  // Late pictures may be dropped (the player's FrameDrop).
  virtual bool DropLatePictures() const = 0;
  // Frame steps: the picture's part is under way, done (it stands still until the sound's part
  // is), or delivered now.
  virtual bool VideoStepping() const = 0;
  virtual bool VideoStepDone() const = 0;
  virtual void VideoStepReached() = 0;
  // The frame at pts (seconds of the input) lies at or after the end of the play range.
  virtual bool PastPlayEnd(double pts) const = 0;
  // Runs fn on the UI thread and waits for it.
  virtual void RunOnUi(const std::function<void()>& fn) = 0;
  // UI thread: hands the picture to the views and to OnVideoDisplay.
  virtual void ShowPicture(AVFrame* frame) = 0;
  // A text subtitle due with the picture (the player's OnSubtitle).
  virtual void ShowSubtitle(const AVSubtitle& sub) = 0;
  // The decoded picture's size, which bounds a blended subtitle.
  virtual void PictureSize(int& width, int& height) const = 0;
  // Calls fn with the cover image under the lock that guards it.
  virtual void WithCover(const std::function<void(const QImage& cover)>& fn) = 0;

 protected:
  ~IPictureRefreshHost() = default;
};

class TPlayerPictureRefresh {
 public:
  explicit TPlayerPictureRefresh(IPictureRefreshHost& host) : FHost(host) {}
  TPlayerPictureRefresh(const TPlayerPictureRefresh&) = delete;
  TPlayerPictureRefresh& operator=(const TPlayerPictureRefresh&) = delete;

  // The refresh thread's body: runs until the player aborts.
  void ThreadExecute();

  // A pause ends (or a held step part goes on): the frame timer skips the time stood still since
  // the video clock was last updated.
  void ResumeFrameTimer(double lastUpdated);
  void SetFrameTimer(double seconds) { FFrameTimer.store(seconds); }
  void SetMaxFrameDuration(double seconds) { FMaxFrameDuration = seconds; }
  void ResetPlayEnd() { FAtPlayEnd.store(false); }
  void ResetCounters();  // UI thread, at the close

  // Pictures shown per second (any thread).
  double Fps() const { return FFps.load(); }
  // The next picture lies past the end of the play range (any thread).
  // A hold left by a seek (the serial moved on) is no end any more.
  bool AtPlayEnd() const;

 private:
  void RefreshVideo();
  void AdjustExternalClockSpeed();
  double FrameDuration(const TVideoFrame* a, const TVideoFrame* b) const;
  double TargetDelay(double delay) const;
  void UpdateVideoClock(double pts, int serial);
  void DropPicture();
  void DropExpiredSubtitles();
  void ShowVideoFrame();
  void ShowCoverImage();
  void DeliverFrame();
  void BlendSubtitleRect(TVideoFrame* vp, const AVSubtitleRect* r);

  IPictureRefreshHost& FHost;

  std::atomic<double> FFrameTimer{0};  // refresh thread (and ResumeFrameTimer on any pausing thread)
  std::atomic<bool> FAtPlayEnd{false};  // refresh thread; read by the state timer
  std::atomic<int> FHeldSerial{-1};     // the serial of the picture held back
  TVideoFrame* FCurrentVP = nullptr;    // refresh thread, handed to the UI thread while it waits
  double FMaxFrameDuration = 10;        // set by the open, read by the refresh thread
  std::atomic<double> FFps{0};          // counted on the UI thread, read by any
  double FFPSTime = 0;                  // UI thread
  int FFrameNumber = 0;                 // UI thread
};

}  // namespace lumenote
