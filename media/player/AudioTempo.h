#pragma once
// TAudioTempo: changes the speed of the player's sound without changing its pitch, by FFmpeg's
// "atempo" filter over the device's interleaved 16-bit samples. At tempo 1 it is not used.
//
// Owned by the audio output: only the mixer callback (under the mixer lock) calls it.

#include <cstdint>
#include <memory>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

namespace lumenote {

class TAudioTempo {
 public:
  static constexpr double kMinTempo = 0.5;
  static constexpr double kMaxTempo = 2.0;

  TAudioTempo();
  ~TAudioTempo();
  TAudioTempo(const TAudioTempo&) = delete;
  TAudioTempo& operator=(const TAudioTempo&) = delete;

  // Appends the sound of `samples` interleaved 16-bit frames of `channels` at `rate`, played at
  // `tempo`, to `out`. A new tempo, format or serial (a seek) starts the filter afresh, so no
  // sound from before it comes out after it. False when the filter cannot run.
  bool Process(double tempo, int rate, int channels, int serial, const uint8_t* data, int samples,
               std::vector<uint8_t>& out);
  // Input seconds the filter holds that have not come out yet (as media time).
  double HeldSeconds() const;
  void Reset();

 private:
  bool Build(double tempo, int rate, int channels);
  bool Drain(std::vector<uint8_t>& out);

  struct TGraphDeleter {
    void operator()(AVFilterGraph* graph) const;
  };
  struct TFrameDeleter {
    void operator()(AVFrame* frame) const;
  };
  std::unique_ptr<AVFilterGraph, TGraphDeleter> FGraph;
  std::unique_ptr<AVFrame, TFrameDeleter> FFrame;
  AVFilterContext* FSource = nullptr;  // owned by the graph
  AVFilterContext* FSink = nullptr;    // owned by the graph
  double FTempo = 1;
  int FRate = 0;
  int FChannels = 0;
  int FSerial = -1;
  int64_t FFedSamples = 0;
  int64_t FOutSamples = 0;
};

}  // namespace lumenote
