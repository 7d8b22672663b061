#pragma once
// Test media made once by Debian's ffmpeg into the cache, helpers to wait on the UI thread, and
// the disk audio capture that SDL's "disk" driver writes.

#include <QImage>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace lumenote::test {

struct TPlayerMedia {
  std::filesystem::path Mp3;       // 3 s, 44100 Hz stereo, distinct sweeps left and right
  std::filesystem::path Aac;       // 3 s, 22050 Hz mono ADTS
  std::filesystem::path Video;     // 4 s, 320x240 mpeg4 at 25 fps with 44100 Hz stereo AAC
  std::filesystem::path Rotated;   // 2 s, 320x240 left half red, right half blue, rotated 90
  std::filesystem::path Subtitled; // the video with an SRT track "Hello subtitle" 0.5-3.5 s
  std::filesystem::path Wav;       // 2 s, 16000 Hz mono 16-bit
  std::filesystem::path Blocks;    // 2 s, 44100 Hz mono 16-bit PCM in Matroska, a sweep clear
                                   // from its second sample on, in timed blocks of 4096 samples
                                   // (so the open reads just the first)
  std::filesystem::path LongBlocks; // the same over 6 s (64 blocks)
  std::filesystem::path TwoPrograms; // 8 s MPEG-TS: program 0 a quiet 440 Hz tone (stream 0),
                                     // program 1 a loud 660 Hz tone (stream 1)
  std::filesystem::path TwoTitledSounds; // 8 s Matroska titled "Two": two audio streams, titled
                                         // "Quiet" (440 Hz) and "Loud" (660 Hz)
  std::filesystem::path TwoPictures; // 6 s, two 64x48 video streams: red (0) and blue (1)
  std::filesystem::path WideSar;   // 2 s, 160x120 pixels of sample aspect ratio 2:1
  std::filesystem::path Memento;   // 30 s like a memento clip: one still picture as H.264 at
                                   // 25 fps with key frames at 0, 10 and 20 s, two rising
                                   // tones (never the same twice) as 44100 Hz stereo AAC
};

// Generates the files on first use.
const TPlayerMedia& PlayerMedia();

// Interleaved signed 16-bit stereo samples at 44100 Hz, ffmpeg's decode of file (resampled).
std::vector<int16_t> DecodeWithFfmpeg(const std::filesystem::path& file);
std::vector<int16_t> ReadSamples(const std::filesystem::path& rawFile);

// Runs the UI thread's event loop (timers, queued calls, the workers' calls) until done() or
// the timeout; returns done()'s last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the event loop for a while.
void ServeFor(std::chrono::milliseconds time);

// The first frame where one channel is clearly off zero, or -1.
int Onset(const std::vector<int16_t>& samples, int channel);
// Where in capture one channel of reference starts (in frames), or -1: coarse onset, then the
// best correlation nearby.
int FindOffset(const std::vector<int16_t>& capture, const std::vector<int16_t>& reference, int channel);
// Normalised correlation and gain (capture / reference) of one channel over frames frames, from
// frame first of reference (by default past the onset, where the signal is well under way) and
// offset frames later in capture.
struct TMatch {
  double correlation = 0;
  double gain = 0;
};
TMatch Compare(const std::vector<int16_t>& capture, int offset, const std::vector<int16_t>& reference,
               int channel, int frames, int first = 2000);
// Root mean square of one channel over a range of frames.
double Rms(const std::vector<int16_t>& samples, int channel, int first, int count);

// The cover image the tests use: 64x48 with a known colour.
QImage TestCover();

}  // namespace lumenote::test
