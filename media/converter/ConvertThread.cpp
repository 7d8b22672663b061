// The conversion run: the worker thread, the calls into the transcoder library and the answers
// to its callbacks.
#include "media/converter/AVConverter.h"

#include "media/avlib/AVLibrary.h"
#include "media/converter/ConvertArguments.h"
#include "media/fftools/fftools.h"
#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/samplefmt.h>
}

#include <cmath>
#include <cstring>

namespace lumenote {
namespace {

// Calls of ProgressProc over every converter of the process; every fifth reaches OnProgress.
std::atomic<int64_t> ProgressCallCount{0};

// Log lines whose level is at or below this value count as errors in DoLog, and their text becomes
// the last error message.
constexpr int32_t kErrorLevel = 16;

}  // namespace

// The C entry points of the callback record. None lets an exception reach the library.
struct TAVConverterCallbacks {
  // The opaque pointer is the converter that FillCallbacks stores in callbacks.Converter.
  static TAVConverter* Of(void* opaque) { return static_cast<TAVConverter*>(opaque); }

  // Unlike the other entry points this runs no handler, so it has no try block.
  static int32_t GetState(void* opaque, int32_t* action) { return Of(opaque)->GetStateProc(action); }

  static void Progress(void* opaque, double converted, double total) {
    try {
      Of(opaque)->ProgressProc(converted, total);
    } catch (...) {
      TAVConverter::ContainHandlerFailure("OnProgress");
    }
  }

  static void VideoFrame(void* opaque, AVFrame* frame, double timeStamp, int32_t* modified) {
    try {
      Of(opaque)->DoVideoBuffer(frame, timeStamp, modified);
    } catch (...) {
      TAVConverter::ContainHandlerFailure("OnVideoBuffer");
    }
  }

  static void AudioFrame(void* opaque, AVFrame* frame) {
    try {
      Of(opaque)->DoAudioBuffer(frame);
    } catch (...) {
      TAVConverter::ContainHandlerFailure("OnAudioBuffer");
    }
  }

  static void Complete(void* opaque) {
    try {
      Of(opaque)->DoComplete();
    } catch (...) {
      // A throwing OnComplete skips the SetState(csNone) at the end of DoComplete, so the state is
      // reset here instead.
      TAVConverter::ContainHandlerFailure("OnComplete");
      Of(opaque)->SetState(csNone);
    }
  }

  static void Error(void* opaque) {
    try {
      Of(opaque)->DoError();
    } catch (...) {
      TAVConverter::ContainHandlerFailure("OnError");
    }
  }
};

// Must only be called from inside a catch block: the bare throw rethrows the exception being
// handled so its message can be read, and outside a handler it would call std::terminate.
void TAVConverter::ContainHandlerFailure(const char* event) {
  try {
    throw;
  } catch (const std::exception& e) {
    OutputDebugFormat("Unhandled exception in %s handler: %s", event, e.what());
  } catch (...) {
    OutputDebugFormat("Unhandled exception in %s handler", event);
  }
}

// Any exception that comes back out of RunOnUiThread is logged here rather than passed to the
// worker thread or the library.
void TAVConverter::RunHandlerOnUi(const char* event, const std::function<void()>& fn) {
  try {
    RunOnUiThread(fn);
  } catch (...) {
    ContainHandlerFailure(event);
  }
}

void TAVConverter::ThreadBody() {
  {
    // The registration lives in this inner block, so its teardown is finished before FThreadActive
    // is cleared.
    TAVThreadLogger registration(this);
    RunTasks();
  }
  // Last touch of the converter by this thread: after it the owner may join and free.
  FThreadActive = false;
}

// A library load failure is reported once through FailTask and ends the run. With an empty command
// list FCommandLine runs once and no OnTaskComplete fires. Otherwise the commands run in order,
// and FAborting is checked before each, so an abort takes effect after the current task.
// DoTaskComplete follows every task, failed ones included, because RunTask reports its own errors.
void TAVConverter::RunTasks() {
  try {
    LoadAVLibraries();
  } catch (const std::exception& e) {
    FailTask(e.what());
    return;
  }
  if (FCommandList.Empty()) {
    RunTask(FCommandLine);
    return;
  }
  for (int32_t i = 0; i < FCommandList.Count() && !FAborting; ++i) {
    RunTask(FCommandList[i]);
    try {
      DoTaskComplete(i);
    } catch (...) {
      ContainHandlerFailure("OnTaskComplete");
      SetState(csNone);
    }
  }
}

// Empty command text means the command is built from the run's options and file lists, and having
// no input files then fails the task. Every std::exception, including those from the library
// loads, ends in FailTask, so the caller never sees one.
void TAVConverter::RunTask(const std::string& text) {
  try {
    std::string arguments = TrimText(text);
    if (arguments.empty()) {
      if (FRunInputFiles.Empty()) throw EAVConvertError("At least one input file must be specified");
      arguments = BuildArguments(*FRunOptions, FRunInputFiles, FRunOutputFiles);
    }
    argv = SplitArguments(arguments);
    LoadFFToolsLibrary();
    TConvertCallbacks callbacks;
    FillCallbacks(callbacks);
    ResetProgress();
    std::vector<char*> pointers;
    // The pointers point into the strings of the member argv, so argv is cleared only after
    // ffmpeg_main_sampled returns. The trailing nullptr ends the list as in a C main argv.
    for (std::string& argument : argv) pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    ffmpeg_main_sampled(static_cast<int>(argv.size()), pointers.data(), &callbacks,
                        FRunVideoBufferInterval);
    argv.clear();
  } catch (const std::exception& e) {
    argv.clear();
    FailTask(e.what());
  }
}

// The message is stored under FTextLock before DoError reads it back through ErrorMsg().
void TAVConverter::FailTask(const std::string& message) {
  {
    std::lock_guard lock(FTextLock);
    FErrorMsg = message;
  }
  try {
    DoError();
  } catch (...) {
    ContainHandlerFailure("OnError");
  }
  SetState(csNone);
}

void TAVConverter::FillCallbacks(TConvertCallbacks& callbacks) {
  // Zeroing first leaves every callback field that is not assigned below null.
  std::memset(&callbacks, 0, sizeof callbacks);
  // Whether the frame events are bound is read where they are assigned: on the UI thread.
  bool wantsVideo = false;
  bool wantsAudio = false;
  // The lambda writes to the locals by reference. FRunWantsLog is taken here as a snapshot for the
  // whole run, so DoLog can skip the UI thread when no OnLog was bound.
  RunOnUiThread([&] {
    wantsVideo = static_cast<bool>(OnVideoBuffer);
    wantsAudio = static_cast<bool>(OnAudioBuffer);
    FRunWantsLog = static_cast<bool>(OnLog);
  });
  callbacks.Converter = this;
  callbacks.Param1 = 0;
  callbacks.Param2 = 1;
  callbacks.GetStateProc = &TAVConverterCallbacks::GetState;
  callbacks.ProgressProc = &TAVConverterCallbacks::Progress;
  // Without a bound handler the frame proc stays null, so the library is given no frame callback
  // for that media type.
  callbacks.VideoFrameProc = wantsVideo ? &TAVConverterCallbacks::VideoFrame : nullptr;
  callbacks.AudioFrameProc = wantsAudio ? &TAVConverterCallbacks::AudioFrame : nullptr;
  callbacks.CompleteProc = &TAVConverterCallbacks::Complete;
  callbacks.ErrorProc = &TAVConverterCallbacks::Error;
}

// Cleared for each task because ProgressProc only ever raises these values.
void TAVConverter::ResetProgress() {
  FConvertedDuration = 0;
  FDuration = 0;
}

// An abort wins over the state: while FAborting is set the action is always STOP. Otherwise
// csStopped asks for STOP and csPaused for PAUSE, and any other state leaves *action as the
// library set it. The state is returned in every case.
int32_t TAVConverter::GetStateProc(int32_t* action) {
  const int32_t state = FState.load();
  if (action != nullptr && FAborting) *action = FFTOOLS_ACTION_STOP;
  if (action != nullptr && !FAborting) {
    if (state == csStopped) *action = FFTOOLS_ACTION_STOP;
    if (state == csPaused) *action = FFTOOLS_ACTION_PAUSE;
  }
  return state;
}

// NaN counts as 0, and both values only grow: converted 12.5 followed by 12.0 keeps 12.5. The
// counter is shared by every converter of the process, so with two converters running, each fifth
// call can land on either of them.
void TAVConverter::ProgressProc(double converted, double total) {
  if (std::isnan(converted)) converted = 0;
  if (std::isnan(total)) total = 0;
  if (converted > FConvertedDuration.load()) FConvertedDuration = converted;
  if (total > FDuration.load()) FDuration = total;
  if (++ProgressCallCount % 5 == 0) RunHandlerOnUi("OnProgress", [this] { DoProgress(); });
}

// An exception of the handler is reported on the debug output and the run goes on.
void TAVConverter::DoProgress() {
  if (!OnProgress) return;
  try {
    OnProgress(this);
  } catch (...) {
    ContainHandlerFailure("OnProgress");
  }
}

// FBufferModified is cleared for each frame so an earlier frame's change does not carry over.
// *modified is only ever set to 1, never cleared. A width of 1920 gives rowBytes 7680: a linesize
// of 7680 hands the frame's memory straight to the handler, and a larger one takes the copy path.
void TAVConverter::DoVideoBuffer(AVFrame* frame, double timeStamp, int32_t* modified) {
  FBufferModified = false;
  RunHandlerOnUi("OnVideoBuffer", [&] {
    if (!OnVideoBuffer) return;
    const int rowBytes = frame->width * 4;
    if (frame->linesize[0] == rowBytes) {
      TAVBitmap bitmap(frame->data[0], frame->width, frame->height);
      OnVideoBuffer(this, bitmap, timeStamp, FBufferModified);
      return;
    }
    // Padded rows: the bitmap works on a packed copy, written back when the handler changed it.
    std::vector<uint8_t> packed(static_cast<size_t>(rowBytes) * frame->height);
    av_image_copy_plane(packed.data(), rowBytes, frame->data[0], frame->linesize[0], rowBytes,
                        frame->height);
    TAVBitmap bitmap(packed.data(), frame->width, frame->height);
    OnVideoBuffer(this, bitmap, timeStamp, FBufferModified);
    if (FBufferModified)
      av_image_copy_plane(frame->data[0], frame->linesize[0], packed.data(), rowBytes, rowBytes,
                          frame->height);
  });
  if (FBufferModified && modified != nullptr) *modified = 1;
}

void TAVConverter::DoAudioBuffer(AVFrame* frame) {
  RunHandlerOnUi("OnAudioBuffer", [&] {
    if (!OnAudioBuffer) return;
    // An alignment of 1 gives the exact size: 1024 stereo samples of 16-bit audio give 2 * 1024 *
    // 2 = 4096 bytes. Only data[0] is passed, which holds every channel only for interleaved
    // formats. A negative error result is passed on as 0 bytes.
    const int size = av_samples_get_buffer_size(nullptr, frame->ch_layout.nb_channels,
                                                frame->nb_samples,
                                                static_cast<AVSampleFormat>(frame->format), 1);
    OnAudioBuffer(this, frame->data[0], size < 0 ? 0 : size);
  });
}

// Runs OnComplete on the calling thread, not through RunHandlerOnUi, then returns the converter to
// csNone.
void TAVConverter::DoComplete() {
  if (OnComplete) OnComplete(this);
  SetState(csNone);
}

void TAVConverter::DoTaskComplete(int32_t index) {
  if (OnTaskComplete) OnTaskComplete(this, index);
  SetState(csNone);
}

void TAVConverter::DoError() {
  // Both texts are copied before the hand-off, so the handler gets stable values even if the
  // fields change meanwhile.
  const std::string errorMsg = ErrorMsg();
  const std::string lastErrorLog = LastErrorMessage();
  RunHandlerOnUi("OnError", [&] {
    bool handled = false;
    if (OnError) OnError(this, errorMsg, lastErrorLog, handled);
  });
}

void TAVConverter::DoLog(int32_t level, const std::string& Log) {
  // The error text is kept even when no OnLog handler is bound, so the last error can still be
  // read later.
  if (level <= kErrorLevel) SetLastErrorMessage(Log);
  if (!FRunWantsLog) return;
  RunHandlerOnUi("OnLog", [&] {
    if (OnLog) OnLog(this, level, Log);
  });
}

}  // namespace lumenote
