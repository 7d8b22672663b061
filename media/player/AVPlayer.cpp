// TAVPlayer: construction, destruction, properties and the logger.
#include "media/player/AVPlayer.h"

#include "media/avlib/AVLibrary.h"
#include "media/player/SDLMixer.h"
#include "media/player/ScreenSaver.h"

#include <QTimer>


#include <algorithm>
#include <cmath>

extern "C" {
#include <libavutil/opt.h>
}

namespace lumenote {
namespace {

// The end marker's data: only its address matters.
const char kEofText[] = "EOF";

// The screen-saver state is refreshed every 30 seconds, and playback state is polled every 50
// milliseconds.
constexpr int kKeepAwakeIntervalMs = 30000;
constexpr int kStateIntervalMs = 50;

// The option is searched on the I/O context and its children. No context, no I/O context, an
// unknown option or a null value all give an empty string; the copy from av_opt_get is freed after
// being turned into a std::string.
std::string ReadProtocolOption(AVFormatContext* ic, const char* name) {
  if (ic == nullptr || ic->pb == nullptr) return {};
  uint8_t* value = nullptr;
  if (av_opt_get(ic->pb, name, AV_OPT_SEARCH_CHILDREN, &value) < 0 || value == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(value));
  av_free(value);
  return text;
}

}  // namespace

// Adding 8 and clearing the low four bits rounds to the nearest multiple of 16, halves upward,
// with 16 as the floor: 100 gives 96, 104 gives 112, and 5 gives 0 and then 16.
int RoundTo16(int w) {
  const int r = (w + 8) & ~15;
  return r <= 16 ? 16 : r;
}

// Without a decoder for the codec, the name and the metadata list stay empty; an empty key with
// AV_DICT_IGNORE_SUFFIX walks every entry, each listed as "key=value".
TAVStreamProperties::TAVStreamProperties(AVStream* stream) : FStream(stream) {
  const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
  if (decoder == nullptr) return;
  FCodecName = decoder->name;
  const AVDictionaryEntry* entry = nullptr;
  while ((entry = av_dict_get(stream->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr)
    FMetas.Add(std::string(entry->key) + "=" + entry->value);
}

// The frame queue holds a raw pointer to the packet queue, so the packet queue must outlive it.
void TStreamSlot::CreateQueues(const AVPacket* eofPacket, int frameSlots, bool keepLast) {
  PacketQ = std::make_unique<TAVPacketQueue>(eofPacket);
  FrameQ = std::make_unique<TFrameQueue>(PacketQ.get(), frameSlots, keepLast);
}

// The frame queue goes first because it points at the packet queue.
void TStreamSlot::Release() {
  FrameQ.reset();
  PacketQ.reset();
  IdxList.clear();
  PropList.clear();
  Index.store(-1);
}

// The end marker packet is told apart by its data address; size stays 0. The keep-awake timer
// starts at once, while the state timer is only created and set up here.
TAVPlayer::TAVPlayer() {
  LoadSDL();
  FFrameRGB.reset(av_frame_alloc());
  sw_frame.reset(av_frame_alloc());
  if (!FFrameRGB || !sw_frame) throw std::bad_alloc();
  FEofPkt.data = reinterpret_cast<uint8_t*>(const_cast<char*>(kEofText));
  FEofPkt.size = 0;

  FScreenSaver = std::make_unique<TScreenSaverInhibitor>();
  FTimer = std::make_unique<QTimer>();
  FTimer->setInterval(kKeepAwakeIntervalMs);
  FTimer->callOnTimeout([this] { KeepAwakeTick(); });
  FTimer->start();
  FStateTimer = std::make_unique<QTimer>();
  FStateTimer->setInterval(kStateIntervalMs);
  FStateTimer->callOnTimeout([this] { StateTimerTick(); });

  // The device count is a snapshot taken at construction.
  for (const std::string& name : AudioDeviceNames()) FAudioDevices.Add(name);
  FAudioDeviceCount = FAudioDevices.Count();
}

// The keep-awake timer goes first so it cannot tick during the close; the close runs while the
// state timer and inhibitor still exist.
TAVPlayer::~TAVPlayer() {
  FTimer.reset();
  if (Playing() || FOpenThread) CloseMedia();
  FStateTimer.reset();
  FScreenSaver.reset();
  av_dict_free(&format_opts);
  av_dict_free(&codec_opts);
  // Views bound to this player unbind themselves (last first).
  while (!FDestroyListeners.empty()) {
    // Each listener is moved out and erased before it runs, so it may call RemoveDestroyListener
    // or change the container without destroying the function being run.
    auto last = std::prev(FDestroyListeners.end());
    auto listener = std::move(last->second);
    FDestroyListeners.erase(last);
    listener();
  }
  std::lock_guard lock(FMutex);
  FViewList.clear();
}

void TAVPlayer::KeepAwakeTick() {
  if (Playing())
    FScreenSaver->Inhibit();
  else
    FScreenSaver->UnInhibit();
}

// Reaching the play end is handled first. Otherwise the end-marker flag is acted on only while
// playing, with no seek pending and once the queued output has been played.
void TAVPlayer::StateTimerTick() {
  // A close in progress serves UI events while it waits for the workers: stay out of its way.
  if (FClosed.load()) return;
  DeliverIcyMetadata();
  if (PlayEndReached()) {
    FinishPlayback();
    return;
  }
  if (!FPlaybackFinished.load()) return;
  if (!Playing()) {
    FPlaybackFinished.store(false);
    return;
  }
  // A seek not yet taken by the read thread will flush what the end marker ended.
  if (FReader.SeekPending()) return;
  // The decoders meet the end marker while their frame queues still hold up to a second of
  // output: finish (and loop) once that has been played, or the end would never be heard.
  if (!OutputDrained()) return;
  // The flag is cleared before FinishPlayback so a loop's seek starts with it unset.
  FPlaybackFinished.store(false);
  FinishPlayback();
}

// With looping on, playback seeks back to the range start; SetPosition ignores this while a seek
// is pending or the player is closing.
void TAVPlayer::FinishPlayback() {
  if (OnPlaybackFinished) OnPlaybackFinished(this);
  if (FLoop.load()) SetPosition(FPlayFrom.load());
}

// A NaN, infinite or negative start becomes 0; an end that is NaN or not after the start becomes
// infinite. So (10, 5) gives 10 to infinity, and (NaN, 30) gives 0 to 30.
void TAVPlayer::SetPlayRange(double from, double to) {
  from = std::isfinite(from) && from > 0 ? from : 0;
  FPlayFrom.store(from);
  FPlayTo.store(std::isnan(to) || to <= from ? INFINITY : to);
}

// A NaN time is never past the end.
bool TAVPlayer::PastPlayEnd(double pts) const {
  return !std::isnan(pts) && pts - FPositionBase.load() >= FPlayTo.load();
}

void TAVPlayer::AudioStepReached() {
  if (FStep.load() != 0 && !FPaused.load()) FinishStepPart(1);
}

void TAVPlayer::SoundPlayed(const uint8_t* data, int length) {
  if (OnAudioBuffer) OnAudioBuffer(this, data, length);
}

// An audio stream decides alone when there is one; otherwise the video picture decides, and with
// neither stream the result is false.
bool TAVPlayer::HeldAtPlayEnd() const {
  if (FAudio.Stream.load() != nullptr) return FAudioOut.AtPlayEnd();
  return FVideo.Stream.load() != nullptr && FPicture.AtPlayEnd();
}

// Reported once per stop: the output stands at the end until a seek or a later end lets it play
// a frame again. A seek not yet taken may already have left the end.
bool TAVPlayer::PlayEndReached() {
  // The result is edge-triggered: FPlayEndRaised is reset only once the output leaves the end, so
  // one stop raises one event.
  if (FPaused.load() || FReader.SeekPending()) return false;
  if (!HeldAtPlayEnd()) {
    FPlayEndRaised = false;
    return false;
  }
  if (FPlayEndRaised) return false;
  FPlayEndRaised = true;
  return true;
}

// Paused output never counts as drained; a stream without a frame queue does not hold it back.
bool TAVPlayer::OutputDrained() const {
  if (FPaused.load()) return false;
  if (FAudio.Stream.load() != nullptr && FAudio.FrameQ && FAudio.FrameQ->nb_remaining() > 0) return false;
  if (FVideo.Stream.load() != nullptr && FVideo.FrameQ && FVideo.FrameQ->nb_remaining() > 0) return false;
  return true;
}

void TAVPlayer::SetPlaybackFinished() { FPlaybackFinished.store(true); }

// A marker whose serial no longer matches the queue's serial comes from before a seek and is
// ignored. The lock keeps this from interleaving with ClearPlaybackFinished.
void TAVPlayer::EndMarkerReached(const TAVPacketQueue& queue, int serial) {
  std::lock_guard lock(FFinishLock);
  if (queue.Serial() == serial) SetPlaybackFinished();
}

// A listener added with an existing key replaces the earlier one.
void TAVPlayer::AddDestroyListener(const void* key, std::function<void()> listener) {
  FDestroyListeners[key] = std::move(listener);
}

void TAVPlayer::RemoveDestroyListener(const void* key) { FDestroyListeners.erase(key); }

// Levels at AV_LOG_ERROR or below, that is the more severe ones, are also kept as the last error
// message; every level goes to OnLog.
void TAVPlayer::DoLog(int32_t level, const std::string& Log) {
  if (level <= AV_LOG_ERROR) {
    std::lock_guard lock(FLastErrorLock);
    FLastErrorMessage = Log;
  }
  if (OnLog) OnLog(this, level, Log);
}

int32_t TAVPlayer::GetLogLevel() { return AVLogLevelToFFmpeg(FLogLevel.load()); }

std::string TAVPlayer::LastErrorMessage() const {
  std::lock_guard lock(FLastErrorLock);
  return FLastErrorMessage;
}

std::string TAVPlayer::VideoFilters() const {
  std::lock_guard lock(FFilterTextLock);
  return FVideoFilters;
}

// Setting the same text again leaves the changed flag alone.
void TAVPlayer::SetVideoFilters(const std::string& v) {
  std::lock_guard lock(FFilterTextLock);
  if (v == FVideoFilters) return;
  FVideoFilters = v;
  FVideoFiltersChanged.store(true);
}

std::string TAVPlayer::AudioFilters() const {
  std::lock_guard lock(FFilterTextLock);
  return FAudioFilters;
}

void TAVPlayer::SetAudioFilters(const std::string& v) {
  std::lock_guard lock(FFilterTextLock);
  if (v == FAudioFilters) return;
  FAudioFilters = v;
  FAudioFiltersChanged.store(true);
}


// A null image clears the cover, and the views then get a size of 0 by 0; otherwise it is stored
// as ARGB32. The image and the view list share FMutex.
void TAVPlayer::SetCoverImage(const QImage& v) {
  std::lock_guard lock(FMutex);
  FCoverImage = v.isNull() ? QImage() : v.convertToFormat(QImage::Format_ARGB32);
  for (IAVView* view : FViewList) view->SetVideoSize(FCoverImage.width(), FCoverImage.height());
}

AVCodecContext* TAVPlayer::VideoCodecCtx() const { return FVideo.Decoder ? FVideo.Decoder->avctx() : nullptr; }
AVCodecContext* TAVPlayer::AudioCodecCtx() const { return FAudio.Decoder ? FAudio.Decoder->avctx() : nullptr; }

// Playing stays true while the read thread or either decoder still exists, paused or not.
bool TAVPlayer::Playing() const {
  return FHasReadThread.load() || FVideo.HasDecoder.load() || FAudio.HasDecoder.load();
}

double TAVPlayer::VideoFrameRate() const {
  AVStream* st = FVideo.Stream.load();
  return st != nullptr ? av_q2d(st->r_frame_rate) : 0;
}

// Both no context and no I/O context count as not streamed.
bool TAVPlayer::IsStreamed() const {
  return FIc && FIc->pb != nullptr && (FIc->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0;
}

int TAVPlayer::ProgramCount() const {
  return FReader.ProgramCount();
}

// The numerator sits in the high 32 bits and the denominator in the low 32, so 0x0000000400000003
// is 4/3.
AVRational TAVPlayer::SAR() const {
  const int64_t packed = FSarPacked.load();
  return AVRational{static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffff)};
}

void* TAVPlayer::GetProtocol() {
  if (!FIc || FIc->pb == nullptr) return nullptr;
  return FIc->pb->opaque;
}

std::string TAVPlayer::GetShoutcastMeta() {
  return ReadProtocolOption(FIc.get(), "icy_metadata_packet");
}

std::string TAVPlayer::GetShoutcastMetaHeader() {
  return ReadProtocolOption(FIc.get(), "icy_metadata_headers");
}

// Setting the current index is a no-op even when it is out of range. The switch itself is left to
// the woken read thread, through the Changed flag.
void TAVPlayer::SetAudioStreamIndex(int v) {
  if (v == FAudio.Index.load()) return;
  if (v < 0 || v >= AudioStreamCount()) throw EAVPlayerError("Invalid Audio Stream Index");
  FAudio.Index.store(v);
  FAudio.Changed.store(true);
  FReader.Wake();
}

void TAVPlayer::SetVideoStreamIndex(int v) {
  if (v == FVideo.Index.load()) return;
  if (v < 0 || v >= VideoStreamCount()) throw EAVPlayerError("Invalid Video Stream Index");
  // The position is saved before a video switch.
  FSavedPosition.store(Position());
  FVideo.Index.store(v);
  FVideo.Changed.store(true);
  FReader.Wake();
}

// Subtitles take any index unchecked, so -1 turns them off.
void TAVPlayer::SetSubtitleStreamIndex(int v) {
  if (v == FSubtitle.Index.load()) return;
  FSubtitle.Index.store(v);
  FSubtitle.Changed.store(true);
  FReader.Wake();
}

// Each stream of the program is turned into its position in that kind's index list; with two audio
// streams in the program, the later one wins. An unknown program changes nothing.
void TAVPlayer::SetProgramIndex(int Value) {
  int candidate[3] = {-1, -1, -1};  // audio, video, subtitle
  const std::vector<int> listed[3] = {AudioIdxList(), VideoIdxList(), SubtitleIdxList()};
  const AVMediaType kinds[3] = {AVMEDIA_TYPE_AUDIO, AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_SUBTITLE};
  std::vector<TProgramStream> program;
  if (!FReader.Program(Value, program)) return;
  for (const TProgramStream& stream : program) {
    for (int k = 0; k < 3; ++k) {
      if (stream.Kind != kinds[k]) continue;
      const auto& list = listed[k];
      const auto found = std::find(list.begin(), list.end(), stream.Number);
      candidate[k] = found == list.end() ? -1 : static_cast<int>(found - list.begin());
    }
  }
  // A kind the program lacks gets -1: that means "no switch" for audio and video, whose
  // setters only accept a stream of the list.
  if (candidate[0] >= 0) SetAudioStreamIndex(candidate[0]);
  if (candidate[1] >= 0) SetVideoStreamIndex(candidate[1]);
  // The subtitle is always set, so a program without subtitles turns them off.
  SetSubtitleStreamIndex(candidate[2]);
}

double TAVPlayer::RangeStart() const {
  return (FStartTime != AV_NOPTS_VALUE ? FStartTime : 0) / 1000000.0;
}

double TAVPlayer::RangeLength() const { return FEndTime == AV_NOPTS_VALUE ? INFINITY : FDuration.load(); }

void TAVPlayer::ClearPlaybackFinished() {
  std::lock_guard lock(FFinishLock);
  FPlaybackFinished.store(false);
}

// The base is in microseconds: the player's start time, else the container's start time, else 0.
int64_t TAVPlayer::PositionBase() const {
  if (FStartTime != AV_NOPTS_VALUE) return FStartTime;
  if (FIc && FIc->start_time != AV_NOPTS_VALUE) return FIc->start_time;
  return 0;
}

// With a master clock of 12.5 s and a base of 2,000,000 µs, the position is 10.5 s, then clamped
// to the duration when one is known and to at least 0; a NaN clock counts as 0.
double TAVPlayer::ClockPosition() const {
  double pos = MasterClock();
  if (std::isnan(pos)) pos = 0;
  pos -= PositionBase() / 1000000.0;
  const double duration = FDuration.load();
  if (duration >= 0) pos = std::min(pos, duration);
  return std::max(pos, 0.0);
}

// The target is shown until the seek is taken and the clock is current, and afterwards while the
// clock sits within 0.5 s below it. With a target of 60, a clock of 59.7 still shows 60, while 58
// or 60.2 forgets the target and gives NaN, so Position falls back to the clock.
double TAVPlayer::SeekingPosition() {
  // The audio device still holds this much sound of before the seek when the first new sound
  // goes to it; a clock further behind the target has landed elsewhere.
  constexpr double kLandingWindow = 0.5;
  const double target = FReader.ShownSeekTarget();
  if (std::isnan(target)) return NAN;
  if (!FReader.SeekTaken() || !MasterClockCurrent()) return target;
  const double pos = ClockPosition();
  if (pos < target && pos > target - kLandingWindow) return target;
  FReader.ForgetShownSeekTarget();
  return NAN;
}

double TAVPlayer::Position() {
  const double seeking = SeekingPosition();
  return std::isnan(seeking) ? ClockPosition() : seeking;
}

// The request is ignored with no file, while closing, or while a seek is pending. The position is
// clamped to [0, duration] unless the media is infinite or has no duration; the shown target stays
// relative, while the request is absolute, so 30 s with a 1.5 s base asks for 31,500,000 µs.
void TAVPlayer::SetPosition(double x) {
  if (!FIc || FClosed.load() || FReader.SeekPending()) return;
  const double duration = FDuration.load();
  if (!FInfinite.load() && duration > 0) x = std::min(x, duration);
  x = std::max(x, 0.0);
  const double base = PositionBase() / 1000000.0;
  FReader.ShowSeekTarget(x);
  FReader.RequestSeek(static_cast<int64_t>((x + base) * 1000000));
}

}  // namespace lumenote
