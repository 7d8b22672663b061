#pragma once
// TDanmakuView: the live transcript and translation lines drawn over a video view. It is not a
// widget: it keeps the lines and paints them with the QPainter that the view's paint event hands
// it, into the rectangle of that view. Lines stack from the top edge down, oldest first; a paint
// drops the oldest lines once the stack is taller than the rectangle.
//
// Each line carries its colour, its font size (in pixels of the painter's device) and whether it
// is a transcript or a translation line, so that either kind can be hidden without being lost.
// Hidden lines still count towards the height that decides which lines are dropped.
//
// Thread safety: AddSubtitle, Clear, Paint, Count and Lines hold one mutex for their whole
// duration, so lines may be added from any thread while the UI thread paints. None of them calls
// another while holding it. The show flags are atomic.

#include <QRectF>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class QPainter;

namespace lumenote {

// One line of the overlay.
struct TSubtitle {
  std::string Text;       // UTF-8, drawn on one line
  uint32_t Color = 0;     // ARGB, alpha in the top byte (a TAlphaColor)
  int32_t FontSize = 0;   // pixels
  bool Transcribe = true; // true: transcript line; false: translation line
};

class TDanmakuView {
 public:
  TDanmakuView() = default;
  virtual ~TDanmakuView() = default;
  TDanmakuView(const TDanmakuView&) = delete;
  TDanmakuView& operator=(const TDanmakuView&) = delete;

  // Appends a line at the end (newest). Does not repaint: the owner asks its view to update.
  void AddSubtitle(const std::string& AText, uint32_t AColor, int32_t FontSize, bool IsTranscribe);
  // Removes every line. Does not repaint.
  void Clear();

  // From the view's paint event: drops the lines that no longer fit in ARect (hidden lines
  // measured like shown ones), then draws the shown ones in bands of ARect's full width, from
  // ARect's top down, each centred both ways and never wrapped (a line wider than ARect runs
  // past both edges). Lines that are not drawn take no room. The painter's state is restored.
  virtual void Paint(QPainter& Canvas, const QRectF& ARect);

  bool ShowTranscribe() const { return FShowTranscribe.load(); }
  void SetShowTranscribe(bool value) { FShowTranscribe = value; }
  bool ShowTranslate() const { return FShowTranslate.load(); }
  void SetShowTranslate(bool value) { FShowTranslate = value; }

  // The number of lines held (shown or hidden).
  std::size_t Count() const;
  // A copy of the lines held, oldest first.
  std::vector<TSubtitle> Lines() const;

 private:
  void DropOverflow(QPainter& Canvas, const QRectF& ARect);  // FMutex held

  mutable std::mutex FMutex;
  std::vector<TSubtitle> FSubtitles;  // guarded by FMutex; oldest first
  std::atomic<bool> FShowTranscribe{true};
  std::atomic<bool> FShowTranslate{true};
};

}  // namespace lumenote
