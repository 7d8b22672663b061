/*
 * Opens a media file to read its facts and draw thumbnails. SetActive opens the input, reads the
 * best video and audio streams' codec, size, rate, channels and bitrate with the start and
 * duration, and for a video prepares a decoder and scaler and decodes the first thumbnail.
 * SetTimeStamp seeks and decodes the picture there, and NextFrame decodes the next one; each is
 * scaled into FScaledFrame. Every blocking FFmpeg call is bounded by the interrupt callback, and a
 * stop always ends in EAVProbeError(kStopped) rather than a quiet failure.
 */
#include "media/probe/AVProbe.h"

#include "media/avlib/AVBitmap.h"
#include "media/avlib/AVHelpers.h"
#include "media/avlib/AVLibrary.h"
#include "media/fftools/fftools.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/time.h>
}

#include <algorithm>
#include <cmath>

namespace lumenote {
namespace {

// Counted from FReadStart, which is set only around each blocking call, so time between calls
// never adds up.
constexpr int64_t kReadTimeout = 30000000;  // microseconds without progress

std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The decoder of a stream, opened; throws the probe's messages.
AVCodecContextPtr OpenStreamDecoder(AVStream* stream, const AVCodec** codecOut) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr)
    throw EAVProbeError("Unsupported codec(id=" + std::to_string(stream->codecpar->codec_id) +
                        ") for input stream " + std::to_string(stream->index));
  AVCodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0 ||
      avcodec_open2(context.get(), codec, nullptr) < 0)
    throw EAVProbeError("Error while opening codec for input stream " +
                        std::to_string(stream->index));
  *codecOut = codec;
  return context;
}

}  // namespace

void TAVProbe::TOptionContextDeleter::operator()(void* context) const {
  free_ffmpeg_context(context);
}

// Yuv chooses the thumbnails' pixel format: planar YUV 4:2:0, or BGRA, the only one copied into
// FBitmap.
TAVProbe::TAVProbe(bool Yuv)
    : FPixelFormat(Yuv ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_BGRA), FPacket(av_packet_alloc()) {
  LoadAVLibraries();
  if (!FPacket) throw std::bad_alloc();
}

TAVProbe::~TAVProbe() { Close(); }

// Setting the current state again does nothing; an open that fails or throws leaves everything
// closed, and the exception still reaches the caller.
void TAVProbe::SetActive(bool value) {
  if (value == FActive) return;
  FEof = false;
  if (!value) {
    Close();
    FActive = false;
    return;
  }
  try {
    FActive = Open();
  } catch (...) {
    Close();
    throw;
  }
  if (!FActive) Close();
}

// Returning 1 makes FFmpeg abort the blocking call: on a stop, or once the current call has run
// longer than kReadTimeout; FReadStart of 0 means no call is being timed.
int TAVProbe::InterruptCallback(void* opaque) {
  const auto* probe = static_cast<const TAVProbe*>(opaque);
  if (probe->FStop.stop_requested()) return 1;
  return probe->FReadStart > 0 && av_gettime_relative() - probe->FReadStart > kReadTimeout ? 1 : 0;
}

// A read cut short by a stop says so, rather than passing for a file that cannot be read.
void TAVProbe::ThrowIfStopped() const {
  if (FStop.stop_requested()) throw EAVProbeError(kStopped);
}

bool TAVProbe::Open() {
  FOptionContext.reset(init_ffmpeg_context());
  AVFormatContext* context = avformat_alloc_context();
  if (context == nullptr) return false;
  // Installed before the open so that avformat_open_input itself can be interrupted.
  context->interrupt_callback = {&TAVProbe::InterruptCallback, this};
  const AVInputFormat* forced = nullptr;
  const std::string formatName = Trimmed(FInputFormat);
  if (!formatName.empty()) forced = av_find_input_format(formatName.c_str());
  FReadStart = av_gettime_relative();
  const int opened = avformat_open_input(&context, FFileName.c_str(), forced, nullptr);
  FReadStart = 0;
  if (opened < 0) {  // avformat_open_input freed the context
    ThrowIfStopped();
    return false;
  }
  FFormatContext.reset(context);
  FFormat = context->iformat->name;

  AVDictionary** streamOptions = nullptr;
  // Builds one option dictionary per stream for the stream search; they are freed right after it,
  // whatever it returned.
  if (setup_find_stream_info_opts(FOptionContext.get(), context, nullptr, &streamOptions) < 0)
    return false;
  FReadStart = av_gettime_relative();
  const int found = avformat_find_stream_info(context, streamOptions);
  FReadStart = 0;
  for (unsigned i = 0; streamOptions != nullptr && i < context->nb_streams; ++i)
    av_dict_free(&streamOptions[i]);
  av_freep(&streamOptions);
  // An interrupted search may still answer with what it had read: a stop is a stop.
  ThrowIfStopped();
  if (found < 0) return false;

  FHasVideo = false;
  FHasAudio = false;
  FVideoStreamIndex = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  FStreamCount = static_cast<int32_t>(context->nb_streams);
  if (FVideoStreamIndex >= 0) {
    FHasVideo = true;
    ReadVideoFacts(context->streams[FVideoStreamIndex]);
  }
  // The audio stream is looked for with the video as related stream, so one in the same program is
  // preferred.
  const int audioIndex =
      av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, FVideoStreamIndex, nullptr, 0);
  if (audioIndex >= 0) {
    FHasAudio = true;
    ReadAudioFacts(context->streams[audioIndex]);
  }
  // An unknown start keeps the earlier FStartTime. The duration is in microseconds: 90500000 gives
  // FDuration 90.5 and an FEndTime 90.5 s after the start.
  if (context->start_time != AV_NOPTS_VALUE) FStartTime = context->start_time;
  FDuration = static_cast<double>(context->duration) / 1000000.0;
  FEndTime = FStartTime + context->duration;
  if (FHasVideo) PrepareThumbnails(context->streams[FVideoStreamIndex]);
  return true;
}

void TAVProbe::ReadVideoFacts(AVStream* stream) {
  const AVCodec* codec = nullptr;
  // The decoder is opened only to prove the stream can be decoded and to name its codec; it is not
  // kept past this method.
  AVCodecContextPtr decoder = OpenStreamDecoder(stream, &codec);
  FVideoEncoderName = codec->name;
  FVideoWidth = stream->codecpar->width;
  FVideoHeight = stream->codecpar->height;
  FVideoBitrate = static_cast<int32_t>(stream->codecpar->bit_rate);
  FVideoFrameRate = av_q2d(stream->r_frame_rate);
}

void TAVProbe::ReadAudioFacts(AVStream* stream) {
  const AVCodec* codec = nullptr;
  AVCodecContextPtr decoder = OpenStreamDecoder(stream, &codec);
  const AVCodecParameters* parameters = stream->codecpar;
  FAudioEncoderName = codec->name;
  FSampleRate = parameters->sample_rate;
  FChannels = parameters->ch_layout.nb_channels;
  FBytePerSample = av_get_bytes_per_sample(static_cast<AVSampleFormat>(parameters->format));
  // Codecs with a fixed sample width, such as PCM, get their bitrate computed: 44100 Hz, 2
  // channels and 16 bits give 1411200; the others take the stream's own figure.
  const int bitsPerSample = av_get_bits_per_sample(parameters->codec_id);
  FAudioBitrate = bitsPerSample > 0 ? FSampleRate * FChannels * bitsPerSample
                                    : static_cast<int32_t>(parameters->bit_rate);
}

// A missing decoder or a failing decoder open leaves the probe open without thumbnails.
void TAVProbe::PrepareThumbnails(AVStream* stream) {
  FDecodedFrame.reset(av_frame_alloc());
  FRotation = StreamRotation(nullptr, stream);
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (codec == nullptr) return;
  AVCodecContextPtr decoder(avcodec_alloc_context3(codec));
  if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0 ||
      avcodec_open2(decoder.get(), codec, nullptr) < 0)
    return;
  FDecoder = std::move(decoder);
  FScaledFrame.reset(av_frame_alloc());
  FitThumbnailSize();
  // The buffer is sized after the fit, from the size the scaler and the bitmap copy will use.
  const int size = av_image_get_buffer_size(FPixelFormat, FFittedWidth, FFittedHeight, 1);
  if (size <= 0) return;
  FImageBuffer.reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(size))));
  if (!FImageBuffer) return;
  // With alignment 1 the planes lie back to back in FImageBuffer with no row padding.
  av_image_fill_arrays(FScaledFrame->data, FScaledFrame->linesize, FImageBuffer.get(),
                       FPixelFormat, FFittedWidth, FFittedHeight, 1);
  FScaledFrame->width = FFittedWidth;
  FScaledFrame->height = FFittedHeight;
  FScaledFrame->format = FPixelFormat;
  // Converts from the decoder's own size and format to the fitted size and FPixelFormat, so any
  // source ends in the same layout.
  FScaler.reset(sws_getContext(FDecoder->width, FDecoder->height, FDecoder->pix_fmt, FFittedWidth,
                               FFittedHeight, FPixelFormat, SWS_BILINEAR, nullptr, nullptr,
                               nullptr));
  if (!FScaler) return;
  SeekAndDecodeThumbnail();
}

// The requested box (a side of 0 takes the video's) is fitted to the video's aspect along its
// longer side; where that overshoots the box's other side (a box of another aspect), the fit
// is made along that side instead, so the picture always lies inside the box.
void TAVProbe::FitThumbnailSize() {
  // Example: a 1920x1080 video in a 320x320 box fits along the width to 320x180; in a 320x100 box
  // the height 180 overshoots, so it becomes 100 and the width 1920*100/1080 = 177.
  const int64_t boxWidth = FThumbnailWidth > 0 ? FThumbnailWidth : FDecoder->width;
  const int64_t boxHeight = FThumbnailHeight > 0 ? FThumbnailHeight : FDecoder->height;
  int64_t width = boxWidth;
  int64_t height = boxHeight;
  if (FVideoWidth > 0 && FVideoHeight > 0) {
    const bool alongWidth = FVideoHeight < FVideoWidth;
    if (alongWidth) height = FVideoHeight * boxWidth / FVideoWidth;
    else width = FVideoWidth * boxHeight / FVideoHeight;
    if (alongWidth && height > boxHeight) {
      height = boxHeight;
      width = FVideoWidth * boxHeight / FVideoHeight;
    } else if (!alongWidth && width > boxWidth) {
      width = boxWidth;
      height = FVideoHeight * boxWidth / FVideoWidth;
    }
  }
  FFittedWidth = static_cast<int32_t>(std::clamp<int64_t>(width, 1, std::max<int64_t>(boxWidth, 1)));
  FFittedHeight =
      static_cast<int32_t>(std::clamp<int64_t>(height, 1, std::max<int64_t>(boxHeight, 1)));
}

void TAVProbe::SeekAndDecodeThumbnail() {
  // FTimeStamp counts from the stream's start, so the start time is added; a target of 0 decodes
  // from where the input stands, with no seek.
  const int64_t target = FStartTime + FTimeStamp;
  AVFormatContext* context = FFormatContext.get();
  if (target != 0) {
    // The seek may land anywhere up to the target but not past it (or the duration, if smaller),
    // in microseconds as no stream is named; the flush drops frames from before it.
    const int64_t latest = std::min(target, context->duration);
    if (avformat_seek_file(context, -1, INT64_MIN, target, latest, 0) < 0) return;
    avcodec_flush_buffers(FDecoder.get());
  }
  NextFrame();
}

void TAVProbe::SetTimeStamp(int64_t value) {
  // Values outside 0..FEndTime are ignored; while inactive or without a scaler the value is only
  // stored.
  if (value < 0 || value > FEndTime) return;
  FTimeStamp = value;
  if (FActive && FScaler) SeekAndDecodeThumbnail();
}

void TAVProbe::NextFrame() {
  if (!FFormatContext || !FDecoder || !FScaler) return;
  AVFormatContext* context = FFormatContext.get();
  for (;;) {
    FReadStart = av_gettime_relative();
    const int read = av_read_frame(context, FPacket.get());
    FReadStart = 0;
    if (read == AVERROR(EAGAIN)) continue;
    if (read == AVERROR_EOF) {
      // At the end the position shows the full duration and FEof is set; no picture is delivered.
      FTimeStamp = context->duration;
      FEof = true;
      return;
    }
    if (read < 0) {
      // Any other read error ends quietly unless a stop caused it.
      ThrowIfStopped();
      return;
    }
    if (FPacket->stream_index != FVideoStreamIndex) {
      av_packet_unref(FPacket.get());
      continue;
    }
    // EAGAIN and EOF from the decoder are tolerated; only a real decode error throws.
    const int sent = avcodec_send_packet(FDecoder.get(), FPacket.get());
    if (sent < 0 && sent != AVERROR(EAGAIN) && sent != AVERROR_EOF) {
      av_packet_unref(FPacket.get());
      throw EAVProbeError("Error sending a packet for decoding");
    }
    // One received frame ends the call; a decoder that needs more packets first gets them from the
    // following reads.
    if (avcodec_receive_frame(FDecoder.get(), FDecodedFrame.get()) == 0) {
      DeliverFrame(*FPacket);
      av_frame_unref(FDecodedFrame.get());
      av_packet_unref(FPacket.get());
      return;
    }
    av_packet_unref(FPacket.get());
  }
}

void TAVProbe::DeliverFrame(const AVPacket& packet) {
  sws_scale(FScaler.get(), FDecodedFrame->data, FDecodedFrame->linesize, 0, FDecoder->height,
            FScaledFrame->data, FScaledFrame->linesize);
  if (FPixelFormat == AV_PIX_FMT_BGRA)
    TAVBitmap(FScaledFrame->data[0], FFittedWidth, FFittedHeight).CopyDataToBitmap(FBitmap);
  // The position becomes the pts of the packet that completed the frame, in microseconds: pts
  // 180000 in a 1/90000 time base gives 2000000.
  if (packet.pts != AV_NOPTS_VALUE) {
    const AVRational base = FFormatContext->streams[FVideoStreamIndex]->time_base;
    FTimeStamp = static_cast<int64_t>(static_cast<double>(packet.pts) * av_q2d(base) * 1000000.0);
  }
}

void TAVProbe::Close() {
  FScaler.reset();
  FDecodedFrame.reset();
  FScaledFrame.reset();
  FDecoder.reset();
  FImageBuffer.reset();
  FFormatContext.reset();
  FOptionContext.reset();
}

int32_t TAVProbe::ChapterCount() const {
  return FActive && FFormatContext ? static_cast<int32_t>(FFormatContext->nb_chapters) : 0;
}

// ChapterCount is 0 while the probe is inactive, so every index then throws.
void TAVProbe::CheckChapterIndex(int32_t Index) const {
  if (Index < 0 || Index >= ChapterCount()) throw EAVProbeError("Index out of range");
}

int64_t TAVProbe::GetChapterStart(int32_t Index) const {
  CheckChapterIndex(Index);
  const AVChapter* chapter = FFormatContext->chapters[Index];
  // Chapter bounds go from the chapter's time base to microseconds, rounded: start 5000 in 1/1000
  // gives 5000000.
  return std::llround(static_cast<double>(chapter->start) * av_q2d(chapter->time_base) * 1000000.0);
}

int64_t TAVProbe::GetChapterEnd(int32_t Index) const {
  CheckChapterIndex(Index);
  const AVChapter* chapter = FFormatContext->chapters[Index];
  return std::llround(static_cast<double>(chapter->end) * av_q2d(chapter->time_base) * 1000000.0);
}

std::string TAVProbe::GetChapterTitle(int32_t Index) const {
  CheckChapterIndex(Index);
  // Titles are numbered from 1 and ignore the file's metadata: index 0 gives "track 1".
  return "track " + std::to_string(Index + 1);
}

}  // namespace lumenote
