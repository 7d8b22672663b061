#pragma once
// The player's public enumerations, event types and the view interface it delivers pictures to.

#include "media/avlib/AVTypes.h"
#include "platform/AlphaColor.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

namespace lumenote {

// A failure of the player; what() is the message the user sees.
class EAVPlayerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Which clock the other streams follow.
enum TAVClock : int32_t { clAudio, clVideo, clExternal };
enum TAVSeekMode : int32_t { smKeyFrame, smAnyFrame };
// spForwardRequest: the seek may not land before the target; spBackwardRequest: not after it.
enum TAVSeekPositionMode : int32_t { spDefault, spForwardRequest, spBackwardRequest };
// Where the sound is panned ("Stero" is the established name).
enum TAVAudioChannel : int32_t { Stero, Left, Right };

// AFrame is valid only during the call.
using TVideoDisplayEvent = std::function<void(TObject* Sender, AVFrame* AFrame)>;
using TOnSubtitleEvent =
    std::function<void(TObject* Sender, const std::string& text, const std::string& ass)>;

// A view the player hands its pictures to; every call comes on the UI thread.
class IAVView {
 public:
  virtual ~IAVView() = default;
  // Copies a 32-bit BGRA picture into the view's bitmap. A picture whose opaque field is not
  // null carries a key: a picture with the key of the one the bitmap holds is the same picture
  // again (the cover image, delivered over and over), and a view need not copy or repaint it.
  virtual void DisplayFrame(const AVFrame* AFrame) = 0;
  // Resizes the view's bitmap; 0 x 0 empties it.
  virtual void SetVideoSize(int Width, int Height) = 0;
  virtual void ClearBitmap(TAlphaColor Color) = 0;
};

// One audio format: the device's, or the one the resampler currently expects.
struct TAudioParams {
  int freq = 0;
  AVChannelLayout ch_layout{};
  AVSampleFormat fmt = AV_SAMPLE_FMT_NONE;
  int frame_size = 0;     // bytes of one sample over all channels
  int bytes_per_sec = 0;
};

// The width the views use for a picture: rounded to the nearest multiple of 16, at least 16.
int RoundTo16(int w);

}  // namespace lumenote
