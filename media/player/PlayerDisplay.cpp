// TAVPlayer: the bound views, and what the picture refresh hands them (pictures, text subtitles,
// the cover image).
#include "media/player/AVPlayer.h"

#include "media/player/FrameCopy.h"
#include "platform/UiThread.h"

#include <algorithm>
#include <cctype>

namespace lumenote {
namespace {

// Null or only whitespace. The unsigned char cast keeps isspace defined for bytes above 127.
bool IsBlank(const char* text) {
  if (text == nullptr) return true;
  for (; *text != '\0'; ++text)
    if (!std::isspace(static_cast<unsigned char>(*text))) return false;
  return true;
}

}  // namespace

// Returns a copy taken under FMutex, so callers such as ShowPicture iterate without holding the
// lock.
std::vector<IAVView*> TAVPlayer::Views() {
  std::lock_guard lock(FMutex);
  return FViewList;
}

void TAVPlayer::RegisterView(IAVView* AView) {
  std::lock_guard lock(FMutex);
  FViewList.push_back(AView);
  const int w = FVideoWidth.load();
  const int h = FVideoHeight.load();
  // A view registered after the size is known gets it at once, with the same width rounding
  // NotifyVideoSize uses.
  if (w > 0 && h > 0) AView->SetVideoSize(RoundTo16(w), h);
}

void TAVPlayer::UnRegisterView(IAVView* AView) {
  std::lock_guard lock(FMutex);
  FViewList.erase(std::remove(FViewList.begin(), FViewList.end(), AView), FViewList.end());
}

// One OnSubtitle call per rectangle that has text or ASS. Rectangles with neither, such as bitmap
// ones, are skipped, and a null field is passed as "".
void TAVPlayer::RaiseSubtitle(const AVSubtitle& sub) {
  if (!OnSubtitle) return;
  for (unsigned i = 0; i < sub.num_rects; ++i) {
    const AVSubtitleRect* rect = sub.rects[i];
    if (IsBlank(rect->text) && IsBlank(rect->ass)) continue;
    OnSubtitle(this, rect->text != nullptr ? rect->text : "", rect->ass != nullptr ? rect->ass : "");
  }
}

void TAVPlayer::ShowPicture(AVFrame* frame) {
  for (IAVView* view : Views()) {
    // The abort is checked between views, so a close stops the handing out midway.
    if (FAbortRequest.load()) break;
    view->DisplayFrame(frame);
  }
  if (OnVideoDisplay) OnVideoDisplay(this, frame);
}

void TAVPlayer::PictureSize(int& width, int& height) const {
  width = FVideoWidth.load();
  height = FVideoHeight.load();
}

void TAVPlayer::WithCover(const std::function<void(const QImage& cover)>& fn) {
  std::lock_guard lock(FMutex);
  // fn runs with FMutex held.
  fn(FCoverImage);
}

void TAVPlayer::DrawVideo(QImage& Surface, const AVFrame* AFrame) {
  if (!FRGBMode) throw EAVPlayerError("TAVView only support RGB Mode");
  Surface = QImage(AFrame->width, AFrame->height, QImage::Format_ARGB32);
  // The last argument tells the copy whether the picture is BGRA.
  CopyFrameToImage(AFrame, Surface, FVideoPixFmt.load() == AV_PIX_FMT_BGRA);
}

}  // namespace lumenote
