#pragma once
// TAVProbe: opens a media file or URL and reads its container and stream facts (format,
// duration, best video and audio stream, rotation, chapters); with video it decodes a frame at
// a chosen time into a thumbnail.
//
// Thread safety: one probe is used on one thread at a time. It registers no logger, so FFmpeg's
// lines during its calls are dropped. A blocking read gives up after 30 s without progress, or
// at once when another thread asks its stop token (SetStopToken) to stop.

#include "media/avlib/AVPtr.h"
#include "media/avlib/AVTypes.h"

#include <QImage>

#include <cstdint>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace lumenote {

class EAVProbeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TAVProbe : public TObject {
 public:
  // Yuv false: thumbnails as BGRA pixels in Bitmap(); true: the scaled frame in planar YUV 4:2:0
  // in Frame() and Bitmap() untouched.
  explicit TAVProbe(bool Yuv = false);
  ~TAVProbe() override;
  TAVProbe(const TAVProbe&) = delete;
  TAVProbe& operator=(const TAVProbe&) = delete;

  const std::string& FileName() const { return FFileName; }
  void SetFileName(const std::string& value) { FFileName = value; }
  // Forced input format short name; empty lets FFmpeg detect.
  const std::string& InputFormat() const { return FInputFormat; }
  void SetInputFormat(const std::string& value) { FInputFormat = value; }
  bool Active() const { return FActive; }
  // Opens (true) or closes (false). A failed open leaves Active false and is no exception; the
  // stream facts may throw EAVProbeError ("Unsupported codec(id=%d) for input stream %d",
  // "Error while opening codec for input stream %d").
  void SetActive(bool value);
  // Once a stop is requested, every read ends and the call reading throws
  // EAVProbeError(kStopped): SetActive(true) leaves the probe inactive, NextFrame and SetTimeStamp
  // keep what they had. The token is read by the reads' interrupt check on the probe's thread.
  static constexpr const char* kStopped = "The probe was stopped";
  void SetStopToken(std::stop_token token) { FStop = std::move(token); }

  // Requested thumbnail size; 0 takes the video's.
  int32_t ThumbnailWidth() const { return FThumbnailWidth; }
  void SetThumbnailWidth(int32_t value) { FThumbnailWidth = value; }
  int32_t ThumbnailHeight() const { return FThumbnailHeight; }
  void SetThumbnailHeight(int32_t value) { FThumbnailHeight = value; }
  // Microseconds after StartTime of the thumbnail frame. Setting a value from 0 to EndTime seeks
  // there and decodes a thumbnail; other values are ignored.
  int64_t TimeStamp() const { return FTimeStamp; }
  void SetTimeStamp(int64_t value);
  // Decodes the next video frame into Frame() (and Bitmap()). Throws "Error sending a packet for
  // decoding".
  void NextFrame();

  const std::string& Format() const { return FFormat; }
  double Duration() const { return FDuration; }
  int64_t StartTime() const { return FStartTime; }
  int64_t EndTime() const { return FEndTime; }
  bool HasVideo() const { return FHasVideo; }
  bool HasAudio() const { return FHasAudio; }
  int32_t VideoStreamIndex() const { return FVideoStreamIndex; }
  int32_t StreamCount() const { return FStreamCount; }
  const std::string& VideoEncoderName() const { return FVideoEncoderName; }
  const std::string& AudioEncoderName() const { return FAudioEncoderName; }
  int32_t VideoWidth() const { return FVideoWidth; }
  int32_t VideoHeight() const { return FVideoHeight; }
  double VideoFrameRate() const { return FVideoFrameRate; }
  int32_t VideoBitrate() const { return FVideoBitrate; }
  int32_t AudioBitrate() const { return FAudioBitrate; }
  int32_t SampleRate() const { return FSampleRate; }
  int32_t Channels() const { return FChannels; }
  int32_t BytePerSample() const { return FBytePerSample; }
  double Rotation() const { return FRotation; }
  const QImage& Bitmap() const { return FBitmap; }
  AVFrame* Frame() const { return FScaledFrame.get(); }
  AVFormatContext* Handle() const { return FFormatContext.get(); }
  bool Eof() const { return FEof; }

  int32_t ChapterCount() const;
  // Microseconds; "Index out of range" unless 0 <= Index < ChapterCount.
  int64_t GetChapterStart(int32_t Index) const;
  int64_t GetChapterEnd(int32_t Index) const;
  // "track <Index + 1>" while active, "" while not.
  std::string GetChapterTitle(int32_t Index) const;

 private:
  struct TOptionContextDeleter {
    void operator()(void* context) const;
  };

  bool Open();
  void Close();
  void ReadVideoFacts(AVStream* stream);
  void ReadAudioFacts(AVStream* stream);
  void PrepareThumbnails(AVStream* stream);
  void SeekAndDecodeThumbnail();
  void FitThumbnailSize();
  void DeliverFrame(const AVPacket& packet);
  void CheckChapterIndex(int32_t Index) const;
  void ThrowIfStopped() const;
  static int InterruptCallback(void* opaque);

  std::string FFileName;
  std::string FInputFormat;
  bool FActive = false;
  int32_t FThumbnailWidth = 0;
  int32_t FThumbnailHeight = 0;
  int64_t FTimeStamp = 0;
  std::string FFormat;
  double FDuration = 0;
  int64_t FStartTime = 0;
  int64_t FEndTime = 0;
  bool FHasVideo = false;
  bool FHasAudio = false;
  int32_t FVideoStreamIndex = -1;
  int32_t FStreamCount = 0;
  std::string FVideoEncoderName;
  std::string FAudioEncoderName;
  int32_t FVideoWidth = 0;
  int32_t FVideoHeight = 0;
  double FVideoFrameRate = 0;
  int32_t FVideoBitrate = 0;
  int32_t FAudioBitrate = 0;
  int32_t FSampleRate = 0;
  int32_t FChannels = 0;
  int32_t FBytePerSample = 0;
  double FRotation = 0;
  QImage FBitmap;
  bool FEof = false;

  AVPixelFormat FPixelFormat;
  int32_t FFittedWidth = 0;
  int32_t FFittedHeight = 0;
  int64_t FReadStart = 0;  // av_gettime_relative at the start of a blocking read, 0 when none
  std::stop_token FStop;
  AVPacketPtr FPacket;
  std::unique_ptr<void, TOptionContextDeleter> FOptionContext;
  AVInputContextPtr FFormatContext;
  AVCodecContextPtr FDecoder;
  AVFramePtr FDecodedFrame;
  AVFramePtr FScaledFrame;
  AVBufferMemoryPtr FImageBuffer;
  SwsContextPtr FScaler;
};

}  // namespace lumenote
