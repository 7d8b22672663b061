#pragma once
// TAVConverter: converts media by handing an ffmpeg-style argument vector to the transcoder
// library (fftools) on a worker thread. A job is described either by option objects with input
// and output lists (the argument text is built from them) or by complete argument texts, one
// per task.
//
// Threads:
// - The UI thread calls Convert, Stop, Pause, Resume, reads State, Progress, ConvertedDuration,
//   Duration, LastErrorMessage, and assigns the events.
// - One worker thread per run runs the library and answers its callbacks. OnLog, OnProgress,
//   OnVideoBuffer, OnAudioBuffer and OnError run on the UI thread while the worker waits;
//   OnComplete and OnTaskComplete run on the worker (assign those two only while no run goes on;
//   handlers that touch widgets post their work to the UI thread).
// - Since the worker waits for the UI thread, the UI thread never waits for a run with a plain
//   wait: Convert and the destructor wait for an earlier worker with ServeUiUntil.
//
// Shutdown order: the destructor requests a stop (also of a command list's later tasks, which
// Stop alone leaves running), serves the UI until the worker has left its last callback, then
// joins it; only then are the lists and options freed.
//
// An exception escaping an event handler never unwinds into the library: it is written to the
// debug output and the run goes on.

#include "media/avlib/AVBitmap.h"
#include "media/avlib/AVLog.h"
#include "media/avlib/AVTypes.h"
#include "media/avlib/StringList.h"
#include "media/converter/ConvertOptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct AVFrame;
struct TConvertCallbacks;

namespace lumenote {

// The run state as the library sees it (a 32-bit number).
enum TAVConvertState : int32_t { csNone = 0, csRunning = 1, csStopped = 2, csPaused = 3, csWaiting = 4 };

using TAVProgressEvent = std::function<void(TObject* Sender)>;
using TAVTaskCompleteEvent = std::function<void(TObject* Sender, int32_t TaskIndex)>;
// Bitmap wraps the frame's BGRA pixels, valid only during the call; set BufferModified to true
// after changing them so that the changed pixels are encoded.
using TAVOnVideoBufferEvent =
    std::function<void(TObject* Sender, TAVBitmap& Bitmap, double timeStamp, bool& BufferModified)>;

class TAVConverter : public TObject, public IAVLogger {
 public:
  // The converter's own error event (not the player's two-argument one): errorMsg is the
  // converter's last own failure, lastestErrorLog the library's last error line; Handled is
  // not acted on.
  using TAVErrorEvent = std::function<void(TObject* Sender, const std::string& errorMsg,
                                           const std::string& lastestErrorLog, bool& Handled)>;

  TAVConverter();
  ~TAVConverter() override;
  TAVConverter(const TAVConverter&) = delete;
  TAVConverter& operator=(const TAVConverter&) = delete;

  // Properties (UI thread).
  TAVConvertOptions& ConvertOptions() { return FConvertOptions; }
  void SetConvertOptions(const TAVConvertOptions& value) { FConvertOptions.Assign(value); }
  TStringList& InputFiles() { return FInputFiles; }
  void SetInputFiles(const TStringList& value) { FInputFiles.Assign(value); }
  TStringList& OutputFiles() { return FOutputFiles; }
  void SetOutputFiles(const TStringList& value) { FOutputFiles.Assign(value); }
  TAVLogLevel LogLevel() const { return FLogLevel.load(); }
  void SetLogLevel(TAVLogLevel value) { FLogLevel = value; }
  // OnVideoBuffer gets every VideoBufferInterval-th video frame of a task (counted from 1); the
  // frames in between are neither converted nor sent to the UI thread. 1 (the default): every
  // frame. Read when a run starts.
  int32_t VideoBufferInterval() const { return FVideoBufferInterval; }
  void SetVideoBufferInterval(int32_t value) { FVideoBufferInterval = value < 1 ? 1 : value; }
  TAVConvertState State() const { return static_cast<TAVConvertState>(FState.load()); }
  std::string LastErrorMessage() const;
  void SetLastErrorMessage(const std::string& value);
  // The message of the last failure the converter caught itself; never cleared.
  std::string ErrorMsg() const;
  // Percent of the current task, not clamped to 100.
  int32_t Progress() const;
  double ConvertedDuration() const { return FConvertedDuration.load(); }
  double Duration() const { return FDuration.load(); }

  // Runs one task: CommandLine, or the text built from the options when it is empty.
  void Convert(const std::string& CommandLine = std::string());
  // Runs one task per line (an empty line stands for the built text).
  void Convert(const TStringList& CommandList);
  // Stops the running task at the library's next check.
  void Stop();
  // Stops the running task and starts no later task of its command list, then waits for the
  // worker, serving the UI. Never from the converter's own UI-thread handlers: the worker waits
  // for them, so the wait would not end.
  void Abort();
  // True from Convert until the worker has left its last callback.
  bool Running() const { return FThreadActive.load(); }
  void Pause();
  void Resume();

  // IAVLogger: the worker's FFmpeg log lines.
  void DoLog(int32_t level, const std::string& Log) override;
  int32_t GetLogLevel() override;

  // Events.
  TAVLogEvent OnLog;
  TAVProgressEvent OnProgress;
  TNotifyEvent OnComplete;
  TAVTaskCompleteEvent OnTaskComplete;
  TAVOnVideoBufferEvent OnVideoBuffer;
  TAVOnAudioBufferEvent OnAudioBuffer;
  TAVErrorEvent OnError;

  // The library's callbacks (C entry points forward to these; public for them only).
  int32_t GetStateProc(int32_t* action);
  void ProgressProc(double converted, double total);

 protected:
  virtual void DoError();
  virtual void DoVideoBuffer(AVFrame* frame, double timeStamp, int32_t* modified);
  virtual void DoAudioBuffer(AVFrame* frame);
  virtual void DoComplete();
  virtual void DoTaskComplete(int32_t index);
  void DoProgress();

 private:
  friend struct TAVConverterCallbacks;

  void StartThread();
  void WaitForThread();
  void ThreadBody();
  void RunTasks();
  void RunTask(const std::string& text);
  void FailTask(const std::string& message);
  void FillCallbacks(TConvertCallbacks& callbacks);
  void ResetProgress();
  void SetState(TAVConvertState state) { FState.store(state); }
  // Runs fn on the UI thread and waits; an exception from a handler goes to the debug output.
  void RunHandlerOnUi(const char* event, const std::function<void()>& fn);
  static void ContainHandlerFailure(const char* event);

  // Owned by the UI thread; copied into the run snapshot by Convert.
  TStringList FInputFiles;
  TAVConvertOptions FConvertOptions;
  TStringList FOutputFiles;

  int32_t FVideoBufferInterval = 1;

  // Set by Convert before the worker starts, read by the worker only: the run's snapshot.
  std::string FCommandLine;
  int32_t FRunVideoBufferInterval = 1;
  TStringList FCommandList;
  TStringList FRunInputFiles;
  std::optional<TAVConvertOptions> FRunOptions;
  TStringList FRunOutputFiles;
  std::vector<std::string> argv;  // the task being run (worker only)
  // Whether OnLog was bound, read on the UI thread when the run and each task start: a log line
  // costs a UI round trip only when a handler waits for it.
  std::atomic<bool> FRunWantsLog{false};

  // Written by both threads, single atomic accesses, no lock.
  std::atomic<int32_t> FState{csNone};
  std::atomic<TAVLogLevel> FLogLevel{llInfo};
  // Written by the worker, read by the UI thread.
  std::atomic<double> FConvertedDuration{0};
  std::atomic<double> FDuration{0};
  bool FBufferModified = false;  // worker and the UI handler it waits for
  mutable std::mutex FTextLock;
  std::string FErrorMsg;          // guarded by FTextLock
  std::string FLastErrorMessage;  // guarded by FTextLock

  // The worker of the current run; joined before the next run starts and by the destructor.
  std::thread FThread;
  std::atomic<bool> FThreadActive{false};
  // Set by Abort and the destructor: the library is told to stop and no further task starts.
  // Cleared when the next run starts.
  std::atomic<bool> FAborting{false};
};

}  // namespace lumenote
