// TAVPlayer: the open and close sequences.
#include "media/player/AVPlayer.h"

#include "media/fftools/fftools.h"
#include "media/player/ScreenSaver.h"
#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <QTimer>

#include <algorithm>
#include <cctype>

extern "C" {
#include <libavutil/time.h>
}

namespace lumenote {
namespace {

// Frame-queue sizes handed to CreateQueues in OpenStreams; pictures and samples keep their last
// frame, subtitles do not.
constexpr int kPictureSlots = 4;
constexpr int kSubtitleSlots = 16;
// As many decoded frames as a queue holds (about 0.4 s of MP3 or AAC): the audio decoder
// thread may be held up that long by a busy machine before the sound breaks.
constexpr int kSampleSlots = TFrameQueue::kMaxSlots;

// Both ends stop at the first non-space character; for "  ab " the copy is "ab", while an empty or
// all-space text leaves first at the end and last at the start, so first < last fails and an empty
// string comes back.
std::string Trim(const std::string& text) {
  const auto first = std::find_if_not(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
  const auto last = std::find_if_not(text.rbegin(), text.rend(), [](unsigned char c) { return std::isspace(c); }).base();
  return first < last ? std::string(first, last) : std::string();
}

// An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so passing the last entry back
// walks the whole dictionary in order, one "key=value" line each.
void AppendMetadata(TStringList& list, const AVDictionary* metadata) {
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    list.Add(std::string(entry->key) + "=" + entry->value);
}

}  // namespace

namespace {

// Counts a running operation on the UI thread for as long as it is in scope.
class TCounted {
 public:
  // The destructor also runs when an exception unwinds, so the counter is balanced on every exit;
  // copying is deleted so it is never decremented twice.
  explicit TCounted(int& count) : FCount(count) { ++FCount; }
  ~TCounted() { --FCount; }
  TCounted(const TCounted&) = delete;
  TCounted& operator=(const TCounted&) = delete;

 private:
  int& FCount;
};

}  // namespace

// Both counters are raised only on the UI thread, so a handler called during an open or close, or
// from RunForWorker, is refused here instead of starting a close that would join a thread waiting
// on that same handler.
void TAVPlayer::RefuseReentry(const char* operation) const {
  if (FOpeningOrClosing > 0)
    throw EAVPlayerError(std::string(operation) +
                         " cannot be called while the player opens or closes a movie");
  if (FServingWorker > 0)
    throw EAVPlayerError(std::string(operation) +
                         " cannot be called from an event the player's own threads wait for");
}

// FServingWorker stays raised for exactly as long as fn runs on the UI thread.
void TAVPlayer::RunForWorker(const std::function<void()>& fn) {
  RunOnUiThread([this, &fn] {
    TCounted serving(FServingWorker);
    fn();
  });
}

void TAVPlayer::OpenMovie(const std::string& AMovie, bool Paused, bool Block) {
  RefuseReentry("OpenMovie");
  TCounted opening(FOpeningOrClosing);
  // This close must come before FClosed is cleared: CloseMedia returns at once while FClosed is
  // true.
  if (Playing() || FOpenThread) CloseMedia();
  FClosed.store(false);
  // The last close left the abort flag set; clearing it before any worker starts keeps the new
  // workers from ending at once.
  FAbortRequest.store(false);
  // A seek asked for just before the last close was never taken: it belongs to that movie.
  FReader.ForgetSeek();
  // No worker runs: the last movie's stop at the end of the play range is forgotten.
  FAudioOut.ResetPlayEnd();
  FPicture.ResetPlayEnd();
  FPlayEndRaised = false;
  FMovie = AMovie;
  FInitPaused = Paused;
  FBlockOpen = Block;
  FPaused.store(Paused);
  FStateTimer->start();
  if (Block) {
    OpenMedia();
  } else {
    // Set before the thread starts, so no reader sees the open as finished before it began.
    FOpenRunning.store(true);
    // OpenMedia routes the library's log lines itself, for blocking opens too.
    FOpenThread = std::make_unique<TWorkerThread>(
        "open",
        [this] {
          // For a non-blocking open OpenMedia reports std::exception failures instead of throwing
          // them, so the flag is cleared afterwards.
          OpenMedia();
          FOpenRunning.store(false);
        },
        [this](const std::string& message) { DoLog(AV_LOG_ERROR, message); });
    FOpenThread->Start();
  }
}

// started divides failures: before the streams are running, ReleaseMedia undoes the partial setup;
// after it (OnStart or the step throwing), the workers keep running and only the error is passed
// on.
void TAVPlayer::OpenMedia() {
  bool started = false;
  try {
    {
      TAVThreadLogger logger(this);
      FFormat = nullptr;
      // An empty name leaves FFormat null, which lets avformat_open_input probe the input itself.
      const std::string format = Trim(FInputFormat);
      if (!format.empty()) FFormat = av_find_input_format(format.c_str());
      if (!OpenStreams()) throw EAVPlayerError("Failed to initialize Video!");
      started = true;
      RunForWorker([this] {
        if (OnStart) OnStart(this);
      });
    }
    if (FInitPaused) StepForward();
  } catch (const std::exception& e) {
    if (!started) ReleaseMedia();
    if (FBlockOpen)
      throw EAVPlayerError(std::string("Failed to open the file:") + e.what() + " " +
                           LastErrorMessage());
    ReportOpenFailure(e.what());
  }
}

// A blank message gets a default text. The message is stored under its lock before the handler
// runs, and a handler's exception is logged here rather than escaping the open thread.
void TAVPlayer::ReportOpenFailure(const std::string& text) {
  std::string message = text;
  if (Trim(message).empty()) message = "Failed to open the video";
  {
    std::lock_guard lock(FLastErrorLock);
    FLastErrorMessage = message;
  }
  try {
    RunForWorker([this, &message] {
      if (OnConnectionError) OnConnectionError(this, message);
    });
  } catch (const std::exception& e) {
    OutputDebugLine(std::string("OnConnectionError failed: ") + e.what());
  }
}

// Queues come first: InitClocks and the components read them. format_opts is emptied so
// ApplyOptions starts from nothing. Only a failed stream-info probe returns false; every other
// failure throws.
bool TAVPlayer::OpenStreams() {
  FVideo.CreateQueues(&FEofPkt, kPictureSlots, true);
  FAudio.CreateQueues(&FEofPkt, kSampleSlots, true);
  FSubtitle.CreateQueues(&FEofPkt, kSubtitleSlots, false);
  av_dict_free(&format_opts);
  ApplyOptions();
  OpenInput();
  if (!FindStreamInfo()) return false;
  // Clears an end-of-file flag the probing may have set while reading ahead.
  if (FIc->pb != nullptr) FIc->pb->eof_reached = 0;
  // In FrameDuration a pts gap above 10 s is replaced by the frame's own duration, and in
  // TargetDelay a clock difference that large skips syncing.
  FPicture.SetMaxFrameDuration(10);
  // FStartTime counts from the container's own start: 5,000,000 µs with a start_time of 1,400,000
  // seeks to 6,400,000. The result is ignored, so a failed seek plays from the beginning.
  if (FStartTime != AV_NOPTS_VALUE) {
    int64_t ts = FStartTime;
    if (FIc->start_time != AV_NOPTS_VALUE) ts += FIc->start_time;
    avformat_seek_file(FIc.get(), -1, INT64_MIN, ts, INT64_MAX, 0);
  }
  FReader.InputOpened(FIc.get());
  FVideoDecoder = nullptr;
  SelectStreams();
  FillMetadata();
  RunForWorker([this] { NotifyCoverSize(); });
  // The read thread checks every packet against the play range: it must be known first.
  StorePlayRange();
  InitClocks();
  StartWorkers();
  return true;
}

// Seconds of the play range: no end time, a duration of 180,000,000 and a start of 30,000,000 give
// 150 s. FInfinite marks a container that reports no duration.
void TAVPlayer::StorePlayRange() {
  const int64_t start = FStartTime != AV_NOPTS_VALUE ? FStartTime : 0;
  const int64_t end = FEndTime != AV_NOPTS_VALUE ? FEndTime : FIc->duration;
  FInfinite.store(FIc->duration == AV_NOPTS_VALUE);
  FDuration.store(static_cast<double>(end - start) / 1000000.0);
  FPositionBase.store(PositionBase() / 1000000.0);
}

// Any name opt_default does not know fails the whole open. codec_opts is freed before the copy
// because av_dict_copy merges into what is already there.
void TAVPlayer::ApplyOptions() {
  FContext = init_ffmpeg_context();
  if (FContext == nullptr) throw std::bad_alloc();
  for (int i = 0; i < FOptions.Count(); ++i) {
    if (opt_default(FContext, nullptr, FOptions.Names(i).c_str(),
                    FOptions.ValueFromIndex(i).c_str()) != 0)
      throw EAVPlayerError("Option not found");
  }
  // The options reach the input and the decoders through the player's own dictionaries.
  av_dict_copy(&format_opts, ffmpeg_context_format_opts(FContext), 0);
  av_dict_free(&codec_opts);
  av_dict_copy(&codec_opts, ffmpeg_context_codec_opts(FContext), 0);
}

// The interrupt is installed before the blocking open so that an abort can cut it short;
// BlockingCallStarted and BlockingCallEnded bracket that call.
void TAVPlayer::OpenInput() {
  AVFormatContext* ic = avformat_alloc_context();
  if (ic == nullptr) throw std::bad_alloc();
  FReader.InstallInterrupt(ic);
  bool scanAllPmtsAdded = false;
  // scan_all_pmts is added only when the caller did not set it. It is taken out again after the
  // open so the leftover check below does not report it.
  if (av_dict_get(format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE) == nullptr) {
    av_dict_set(&format_opts, "scan_all_pmts", "1", AV_DICT_DONT_OVERWRITE);
    scanAllPmtsAdded = true;
  }
  FReader.BlockingCallStarted();
  const std::string decoderName = Trim(FVideoDecoderName);
  if (!decoderName.empty()) {
    const AVCodec* codec = avcodec_find_decoder_by_name(decoderName.c_str());
    if (codec == nullptr) {
      // FIc does not own the context yet, so it is freed here.
      avformat_free_context(ic);
      throw EAVPlayerError("Unknown video decoder " + decoderName);
    }
    ic->video_codec_id = codec->id;
    ic->video_codec = codec;
  }
  // avformat_open_input frees the context itself when it fails.
  const int err = avformat_open_input(&ic, FMovie.c_str(), FFormat, &format_opts);
  FReader.BlockingCallEnded();
  if (err < 0) throw EAVPlayerError("Can not open file " + FMovie + " with error!");
  // FIc takes ownership only after a successful open; the throw below leaves the context for
  // ReleaseMedia to free.
  FIc.reset(ic);
  if (scanAllPmtsAdded) av_dict_set(&format_opts, "scan_all_pmts", nullptr, AV_DICT_MATCH_CASE);
  // Entries avformat_open_input did not consume remain in format_opts; the first one is reported
  // as unknown.
  const AVDictionaryEntry* left = av_dict_get(format_opts, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  if (left != nullptr) throw EAVPlayerError(std::string("Option ") + left->key + " not found!");
}

bool TAVPlayer::FindStreamInfo() {
  av_format_inject_global_side_data(FIc.get());
  AVDictionary** opts = nullptr;
  if (setup_find_stream_info_opts(FContext, FIc.get(), codec_opts, &opts) < 0)
    throw EAVPlayerError("Failed to prepare the stream options");
  // The count is read before probing because avformat_find_stream_info may add streams, while the
  // options array was built for the streams present now.
  const unsigned count = FIc->nb_streams;
  FReader.BlockingCallStarted();
  const int err = avformat_find_stream_info(FIc.get(), opts);
  FReader.BlockingCallEnded();
  for (unsigned i = 0; i < count && opts != nullptr; ++i) av_dict_free(&opts[i]);
  av_freep(&opts);
  return err >= 0;
}

// Audio is chosen relative to the video stream, and subtitles relative to audio or else video.
// Subtitles are chosen only with video, and having neither video nor audio fails the open.
void TAVPlayer::SelectStreams() {
  int chosen[3] = {-1, -1, -1};  // video, audio, subtitle (container numbers)
  if (!FDisableVideo)
    chosen[0] = av_find_best_stream(FIc.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &FVideoDecoder, 0);
  if (!FDisableAudio)
    chosen[1] = av_find_best_stream(FIc.get(), AVMEDIA_TYPE_AUDIO, -1, chosen[0], nullptr, 0);
  if (!FDisableSubtitle && !FDisableVideo)
    chosen[2] = av_find_best_stream(FIc.get(), AVMEDIA_TYPE_SUBTITLE, -1,
                                    chosen[1] >= 0 ? chosen[1] : chosen[0], nullptr, 0);
  ListStreams(chosen);
  if (chosen[0] < 0 && chosen[1] < 0) throw EAVPlayerError("Could not open codecs");
  OpenComponents(chosen[0]);
}

// Converts container numbers to positions: with streams video 0, audio 1, audio 2 and subtitle 3,
// choosing 2 gives FAudio.IdxList {1, 2} and Index 1. Disabled kinds are not listed; subtitles are
// listed always, but with video disabled their Index stays -1.
void TAVPlayer::ListStreams(const int chosen[3]) {
  FVideo.Index.store(-1);
  FAudio.Index.store(-1);
  FSubtitle.Index.store(-1);
  std::lock_guard lock(FStreamListsLock);
  for (unsigned i = 0; i < FIc->nb_streams; ++i) {
    AVStream* st = FIc->streams[i];
    const int number = static_cast<int>(i);
    switch (st->codecpar->codec_type) {
      case AVMEDIA_TYPE_VIDEO:
        if (FDisableVideo) break;
        FVideo.PropList.push_back(std::make_unique<TAVStreamProperties>(st));
        FVideo.IdxList.push_back(number);
        if (number == chosen[0]) FVideo.Index.store(static_cast<int>(FVideo.IdxList.size()) - 1);
        break;
      case AVMEDIA_TYPE_AUDIO:
        if (FDisableAudio) break;
        FAudio.PropList.push_back(std::make_unique<TAVStreamProperties>(st));
        FAudio.IdxList.push_back(number);
        if (number == chosen[1]) FAudio.Index.store(static_cast<int>(FAudio.IdxList.size()) - 1);
        break;
      case AVMEDIA_TYPE_SUBTITLE:
        FSubtitle.PropList.push_back(std::make_unique<TAVStreamProperties>(st));
        FSubtitle.IdxList.push_back(number);
        if (number == chosen[2])
          FSubtitle.Index.store(static_cast<int>(FSubtitle.IdxList.size()) - 1);
        break;
      default:
        break;
    }
  }
}

void TAVPlayer::OpenComponents(int chosenVideo) {
  // A component that cannot be opened drops the chosen entry from its index list.
  auto dropChosen = [this](TStreamSlot& slot, int chosen) {
    Unlist(slot, chosen);
    slot.Index.store(-1);
  };
  // Without video the subtitle choice is dropped as well.
  if (chosenVideo < 0) {
    FVideo.Index.store(-1);
    FSubtitle.Index.store(-1);
  } else if (const int chosen = FVideo.Index.load(); chosen >= 0 && !OpenVideoComponent()) {
    dropChosen(FVideo, chosen);
  }
  if (const int chosen = FAudio.Index.load(); chosen < 0) {
    FAudio.Index.store(-1);
  } else if (!OpenAudioComponent()) {
    dropChosen(FAudio, chosen);
  }
  if (const int chosen = FSubtitle.Index.load(); chosen >= 0 && !OpenSubtitleComponent())
    dropChosen(FSubtitle, chosen);
}

// Container metadata comes first, then that of each playing stream. The list is built outside the
// lock and swapped in whole, so a reader never sees it half filled.
void TAVPlayer::FillMetadata() {
  TStringList lines;
  if (FIc) AppendMetadata(lines, FIc->metadata);
  for (AVStream* st : {FVideo.Stream.load(), FAudio.Stream.load(), FSubtitle.Stream.load()})
    if (st != nullptr) AppendMetadata(lines, st->metadata);
  std::lock_guard lock(FStreamListsLock);
  FMetadatas.Assign(lines);
}

// A position outside the list is ignored.
void TAVPlayer::Unlist(TStreamSlot& slot, int position) {
  std::lock_guard lock(FStreamListsLock);
  if (position >= 0 && position < static_cast<int>(slot.IdxList.size()))
    slot.IdxList.erase(slot.IdxList.begin() + position);
}

int TAVPlayer::ListedCount(const TStreamSlot& slot) const {
  std::lock_guard lock(FStreamListsLock);
  return static_cast<int>(slot.IdxList.size());
}

// A copy taken under the lock, so the caller may use it while the read thread edits the list.
std::vector<int> TAVPlayer::ListedStreams(const TStreamSlot& slot) const {
  std::lock_guard lock(FStreamListsLock);
  return slot.IdxList;
}

TStringList TAVPlayer::Metadatas() const {
  std::lock_guard lock(FStreamListsLock);
  return FMetadatas;
}

void TAVPlayer::NotifyCoverSize() {
  std::lock_guard lock(FMutex);
  for (IAVView* view : FViewList) view->SetVideoSize(FCoverImage.width(), FCoverImage.height());
}

// Each stream clock is tied to its packet queue's serial, so this must follow CreateQueues.
void TAVPlayer::InitClocks() {
  ClockInit(vidclk, FVideo.PacketQ->SerialPtr());
  ClockInit(audclk, FAudio.PacketQ->SerialPtr());
  ClockInit(extclk, nullptr);  // the external clock watches its own serial
  FAudioOut.ResetClock();
}

// Every worker holds a TAVThreadLogger for its whole run; failures that escape body go to DoLog as
// errors.
std::unique_ptr<TWorkerThread> TAVPlayer::NewWorker(const char* name, std::function<void()> body) {
  return std::make_unique<TWorkerThread>(
      name,
      [this, body = std::move(body)] {
        TAVThreadLogger logger(this);
        body();
      },
      [this](const std::string& message) { DoLog(AV_LOG_ERROR, message); });
}

void TAVPlayer::StartWorkers() {
  FRefreshThread = NewWorker("refresh", [this] { FPicture.ThreadExecute(); });
  FReadThread = NewWorker("read", [this] { FReader.ThreadExecute(); });
  FHasReadThread.store(true);
  FRefreshThread->Start();
  FReadThread->Start();
}

void TAVPlayer::CloseMovie() {
  RefuseReentry("CloseMovie");
  TCounted closing(FOpeningOrClosing);
  CloseMedia();
}

void TAVPlayer::CloseMedia() {
  // A second close, or one with nothing open, does nothing.
  if (FClosed.load() || (!Playing() && !FOpenThread)) return;
  FClosed.store(true);
  TAVThreadLogger logger(this);
  // Raising abort and waking the reader first lets blocked calls, including those of a running
  // open thread, return before that thread is joined; the open thread then ends before
  // ReleaseMedia tears down what it builds.
  FAbortRequest.store(true);
  FReader.Wake();
  if (FOpenThread) {
    FOpenThread->WaitFor();
    FOpenThread.reset();
  }
  ReleaseMedia();
  FStep.store(0);
  FPaused.store(false);
  FStateTimer->stop();
  FPicture.ResetCounters();
  FScreenSaver->UnInhibit();
}

void TAVPlayer::StopWorkers() {
  FAbortRequest.store(true);
  FReader.Wake();
  if (FReadThread) {
    FReadThread->WaitFor();
    FReadThread.reset();
  }
  FHasReadThread.store(false);
  if (FRefreshThread) {
    FRefreshThread->WaitFor();
    FRefreshThread.reset();
  }
}

// Also runs after a failed open, before any worker started. Workers stop first; aborting the
// packet queues then releases decoder threads waiting on them before their components are closed
// and joined.
void TAVPlayer::ReleaseMedia() {
  StopWorkers();
  for (TAVPacketQueue* q : {FVideo.PacketQ.get(), FAudio.PacketQ.get(), FSubtitle.PacketQ.get()})
    if (q != nullptr) q->Abort();
  CloseVideoComponent();
  CloseAudioComponent();
  CloseSubtitleComponent();
  // Each picture slot's frame is freed and its size zeroed, so nothing from the last movie is
  // shown or measured.
  if (FVideo.FrameQ) {
    for (int i = 0; i < FVideo.FrameQ->max_size(); ++i) {
      TVideoFrame& slot = FVideo.FrameQ->Slot(i);
      av_frame_free(&slot.bmp);
      slot.width = 0;
      slot.height = 0;
    }
  }
  RunForWorker([this] {
    std::lock_guard lock(FMutex);
    for (IAVView* view : FViewList) view->SetVideoSize(0, 0);
  });
  // The clocks watch the queues' serials: let go of them before the queues go.
  ClockInit(vidclk, nullptr);
  ClockInit(audclk, nullptr);
  ClockInit(extclk, nullptr);
  {
    std::lock_guard lock(FStreamListsLock);
    for (TStreamSlot* slot : {&FVideo, &FAudio, &FSubtitle}) slot->Release();
  }
  video_graph.reset();
  filt_src = nullptr;
  filt_out = nullptr;
  av_dict_free(&format_opts);
  av_dict_free(&codec_opts);
  FReader.ClearPrograms();
  // The input is freed only after the slots released their stream lists, which point at its
  // streams.
  FIc.reset();
  free_ffmpeg_context(FContext);
  FContext = nullptr;
  FVideoWidth.store(0);
  FVideoHeight.store(0);
  FAudioOut.ReleaseBuffer();
}

}  // namespace lumenote
