/*
 * Builds the player tests' media once with the ffmpeg command line into a cache directory, and
 * gives the tests helpers that drive the Qt event loop and compare raw 16-bit captures. Generate
 * calls Make for each file, and Make reuses any file already cached under its final name.
 * PlayerMedia keeps the result in a function-local static, so only the first call pays for the
 * ffmpeg runs. FindOffset aligns a capture with a reference in two passes: Onset gives a coarse
 * guess, then Compare searches around it. Compare and Rms read interleaved stereo, where frame i
 * of channel c sits at index 2*i+c.
 */
#include "tests/media/player/PlayerFixtures.h"

#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace lumenote::test {
namespace {

// Stderr is merged into the captured output, so a failure's exception carries ffmpeg's own
// message. -y lets a leftover partial file be overwritten, and -nostdin keeps ffmpeg from reading
// the terminal.
void Ffmpeg(const std::string& arguments) {
  std::string output;
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " 2>&1";
  if (RunCommand(command, &output) != 0) throw std::runtime_error("ffmpeg failed: " + command + "\n" + output);
}

// ffmpeg writes to a side name that keeps the extension, for example sweep.mp3 becomes
// sweep.mp3.part.mp3. The rename happens only after Ffmpeg returns without throwing, so an
// interrupted or failed run never leaves a file under the final name for later runs to reuse.
std::filesystem::path Make(const std::filesystem::path& file, const std::string& arguments) {
  if (!std::filesystem::exists(file)) {
    const auto partial = file.string() + ".part" + file.extension().string();
    Ffmpeg(arguments + " \"" + partial + "\"");
    std::filesystem::rename(partial, file);
  }
  return file;
}

// The order of the Make calls matters where one output is another's input: halves.mp4 before
// Rotated, Video and hello.srt before Subtitled, and still.png before Memento.
TPlayerMedia Generate() {
  const auto dir = CacheDir() / "player";
  std::filesystem::create_directories(dir);
  TPlayerMedia m;
  m.Mp3 = Make(dir / "sweep.mp3",
               "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(300+200*t)*t)|0.3*sin(2*PI*(700-100*t)*t):s=44100:d=3\" "
               "-c:a libmp3lame -b:a 192k -metadata title=Sweep -f mp3");
  m.Aac = Make(dir / "sweep.aac",
               "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(300+200*t)*t):s=22050:d=3\" -c:a aac -b:a 96k -f adts");
  m.Video = Make(dir / "video.mp4",
                 "-f lavfi -i testsrc=size=320x240:rate=25:duration=4 "
                 "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=4\" -ac 2 "
                 "-c:v mpeg4 -q:v 5 -c:a aac -shortest -f mp4");
  const auto plain = Make(dir / "halves.mp4",
                          "-f lavfi -i color=c=red:size=160x240:rate=25:duration=2 "
                          "-f lavfi -i color=c=blue:size=160x240:rate=25:duration=2 "
                          "-filter_complex hstack -c:v mpeg4 -q:v 2 -f mp4");
  // Streams are copied unchanged; only the rotate tag on the first video stream is added.
  m.Rotated = Make(dir / "rotated.mp4",
                   "-i \"" + plain.string() + "\" -c copy -metadata:s:v:0 rotate=90 -f mp4");
  const auto srt = dir / "hello.srt";
  // The subtitle is written with CRLF line ends, and only when it is absent, like the ffmpeg
  // outputs.
  if (!std::filesystem::exists(srt))
    WriteFileBytes(srt, "1\r\n00:00:00,500 --> 00:00:03,500\r\nHello subtitle\r\n\r\n");
  m.Subtitled = Make(dir / "subtitled.mkv",
                     "-i \"" + m.Video.string() + "\" -i \"" + srt.string() +
                         "\" -map 0 -map 1 -c:v copy -c:a copy -c:s srt -f matroska");
  m.Wav = Make(dir / "speech16k.wav",
               "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*(200+100*t)*t):s=16000:d=2\" -c:a pcm_s16le -f wav");
  m.Blocks = Make(dir / "sweep-blocks.mka",
                  "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(300+200*t)*t):s=44100:d=2:n=4096\" "
                  "-c:a pcm_s16le -f matroska");
  m.LongBlocks = Make(dir / "sweep-blocks-6s.mka",
                      "-f lavfi -i \"aevalsrc=0.4*sin(2*PI*(300+100*t)*t):s=44100:d=6:n=4096\" "
                      "-c:a pcm_s16le -f matroska");
  m.TwoPrograms = Make(dir / "two-programs.ts",
                       "-f lavfi -i \"aevalsrc=0.1*sin(2*PI*440*t):s=44100:d=8\" "
                       "-f lavfi -i \"aevalsrc=0.5*sin(2*PI*660*t):s=44100:d=8\" "
                       "-map 0 -map 1 -c:a mp2 -b:a 128k "
                       "-program title=Quiet:st=0 -program title=Loud:st=1 -f mpegts");
  m.TwoTitledSounds = Make(dir / "two-titled-sounds.mka",
                           "-f lavfi -i \"sine=frequency=440:sample_rate=44100:duration=8\" "
                           "-f lavfi -i \"sine=frequency=660:sample_rate=44100:duration=8\" "
                           "-map 0 -map 1 -c:a libvorbis -metadata title=Two "
                           "-metadata:s:a:0 title=Quiet -metadata:s:a:1 title=Loud -f matroska");
  m.TwoPictures = Make(dir / "two-pictures.mkv",
                       "-f lavfi -i color=c=red:size=64x48:rate=25:duration=6 "
                       "-f lavfi -i color=c=blue:size=64x48:rate=25:duration=6 "
                       "-map 0 -map 1 -c:v mpeg4 -q:v 2 -f matroska");
  m.WideSar = Make(dir / "wide-sar.mp4",
                   "-f lavfi -i testsrc=size=160x120:rate=25:duration=2 -vf setsar=2/1 "
                   "-c:v mpeg4 -q:v 5 -f mp4");
  const auto picture = Make(dir / "still.png", "-f lavfi -i testsrc=size=320x240 -frames:v 1 -f image2");
  // At 25 fps, -g 250 with -keyint_min 250 gives a key frame every 10 s, and -sc_threshold 0 stops
  // scene-cut detection from adding more. -t 30 bounds the endlessly looped still picture.
  m.Memento = Make(dir / "memento.mp4",
                   "-loop 1 -framerate 25 -i \"" + picture.string() + "\" "
                   "-f lavfi -i \"aevalsrc=0.3*sin(2*PI*(200+30*t)*t)+0.2*sin(2*PI*(1234+17*t)*t):s=44100:d=30\" -ac 2 "
                   "-c:v libx264 -tune stillimage -g 250 -keyint_min 250 -sc_threshold 0 "
                   "-pix_fmt yuv420p -c:a aac -b:a 192k -t 30 -f mp4");
  return m;
}

// Where SDL's disk driver writes when a test does not capture on purpose.
const bool kDefaultDeviceFile = [] {
  // This runs during static initialisation, before any test. The last argument 0 keeps a
  // SDL_DISKAUDIOFILE already present in the environment.
  const auto file = std::filesystem::temp_directory_path() / "lumenote-player-device.raw";
  setenv("SDL_DISKAUDIOFILE", file.c_str(), 0);
  return true;
}();

}  // namespace

const TPlayerMedia& PlayerMedia() {
  static const TPlayerMedia media = Generate();
  return media;
}

std::vector<int16_t> ReadSamples(const std::filesystem::path& rawFile) {
  const std::string bytes = ReadFileBytes(rawFile);
  // An odd trailing byte is dropped by the division; the bytes are copied as native 16-bit values.
  std::vector<int16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

std::vector<int16_t> DecodeWithFfmpeg(const std::filesystem::path& file) {
  TempDir temp;
  const auto raw = temp / "decoded.raw";
  // The decode is forced to stereo at 44100 Hz so its frames line up index for index with the
  // player's capture.
  Ffmpeg("-i \"" + file.string() + "\" -f s16le -acodec pcm_s16le -ac 2 -ar 44100 \"" + raw.string() + "\"");
  return ReadSamples(raw);
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  // The player's own timers (the end of playback, the loop) run in the event loop: the tests
  // play the part of the application's loop, not of a wait inside the player.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // With WaitForMoreEvents, processEvents can block until some event arrives; this 2 ms timer
  // supplies one, so done() and the deadline are checked about every 2 ms.
  QTimer heartbeat;
  heartbeat.start(2);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

void ServeFor(std::chrono::milliseconds time) {
  WaitFor([] { return false; }, time);
}

int Onset(const std::vector<int16_t>& samples, int channel) {
  // The threshold of 200 out of 32767 skips near-silence. Example: on channel 1, if index 7 is the
  // first loud sample, the result is frame 3.
  for (size_t i = channel; i < samples.size(); i += 2)
    if (std::abs(samples[i]) > 200) return static_cast<int>(i / 2);
  return -1;
}

int FindOffset(const std::vector<int16_t>& capture, const std::vector<int16_t>& reference, int channel) {
  const int coarseCapture = Onset(capture, channel);
  const int coarseReference = Onset(reference, channel);
  if (coarseCapture < 0 || coarseReference < 0) return -1;
  // Example: onsets 5000 in capture and 3000 in reference give a guess of 2000. The loop then
  // scores offsets 1600 to 2400, each over 4410 frames (0.1 s) starting at Compare's default first
  // frame, 2000.
  const int guess = coarseCapture - coarseReference;
  int best = -1;
  // -2 lies below any correlation, which stays within -1 to 1, so the first offset scored always
  // becomes the best so far.
  double bestScore = -2;
  for (int offset = std::max(0, guess - 400); offset <= guess + 400; ++offset) {
    const double score = Compare(capture, offset, reference, channel, 4410).correlation;
    if (score > bestScore) {
      bestScore = score;
      best = offset;
    }
  }
  return best;
}

TMatch Compare(const std::vector<int16_t>& capture, int offset, const std::vector<int16_t>& reference,
               int channel, int frames, int first) {
  double cross = 0, energyCapture = 0, energyReference = 0;
  for (int i = 0; i < frames; ++i) {
    const size_t c = static_cast<size_t>(offset + first + i) * 2 + channel;
    const size_t r = static_cast<size_t>(first + i) * 2 + channel;
    // When either buffer runs out, the sums cover only the frames read so far.
    if (c >= capture.size() || r >= reference.size()) break;
    cross += static_cast<double>(capture[c]) * reference[r];
    energyCapture += static_cast<double>(capture[c]) * capture[c];
    energyReference += static_cast<double>(reference[r]) * reference[r];
  }
  TMatch match;
  // If either side has no energy, for example silence or a window past the end, correlation and
  // gain stay 0.
  if (energyCapture > 0 && energyReference > 0) {
    match.correlation = cross / std::sqrt(energyCapture * energyReference);
    // Example: a capture at half the reference's amplitude has a quarter of its energy, so the
    // gain is 0.5.
    match.gain = std::sqrt(energyCapture / energyReference);
  }
  return match;
}

double Rms(const std::vector<int16_t>& samples, int channel, int first, int count) {
  double sum = 0;
  int n = 0;
  for (int i = first; i < first + count; ++i) {
    const size_t index = static_cast<size_t>(i) * 2 + channel;
    if (index >= samples.size()) break;
    sum += static_cast<double>(samples[index]) * samples[index];
    ++n;
  }
  // A range starting past the end of the samples gives 0 rather than dividing by zero.
  return n > 0 ? std::sqrt(sum / n) : 0;
}

QImage TestCover() {
  // 64x48 filled with one opaque colour, so the tests can check the size of a view's bitmap.
  QImage cover(64, 48, QImage::Format_ARGB32);
  cover.fill(QColor(10, 200, 30));
  return cover;
}

}  // namespace lumenote::test
