/*
 * Builds the speech suite's media and random-weight whisper models on demand with external tools
 * (espeak-ng, sox, ffmpeg and a Python generator), caching each result under the test cache so
 * later calls and later runs reuse it. Generated and GeneratedWhisperModel each hold their own
 * process-wide mutex and write to a temporary name that includes the process id; that name is
 * renamed into place only after the command succeeds. Derived files first call the producers of
 * their inputs: the stereo file needs the mono file, which needs the raw espeak-ng output. The
 * little-endian helpers at the end assemble RIFF WAVE bytes for the crafted-file tests.
 */
#include "tests/speech/SpeechFixtures.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <unistd.h>
#include <stdexcept>

namespace lumenote::test {
namespace {

std::filesystem::path SpeechDir() {
  auto dir = CacheDir() / "speech";
  std::filesystem::create_directories(dir);
  return dir;
}

// Builds a file once: the command writes to a temporary name that is renamed into place, so an
// interrupted build never leaves a half file that later runs would take as whole.
std::filesystem::path Generated(const std::string& name, const std::string& commandWithOut) {
  // The lock is held while the command runs, so within one process only one fixture is built at a
  // time and none is built twice.
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const auto target = SpeechDir() / name;
  if (std::filesystem::exists(target)) return target;
  // The process id keeps two test processes that build the same file from writing to one temporary
  // name.
  const auto partial = SpeechDir() / (name + ".part" + std::to_string(::getpid()));
  std::string command = commandWithOut;
  // Every {out} becomes the temporary path; for example, "-w {out}" becomes "-w
  // <cache>/speech/espeak-raw.wav.part<pid>".
  for (size_t at; (at = command.find("{out}")) != std::string::npos;) command.replace(at, 5, partial.string());
  MustRun(command);
  // This is reached only after MustRun returns, so the target name appears only for a finished
  // build.
  std::filesystem::rename(partial, target);
  return target;
}

}  // namespace

void MustRun(const std::string& command) {
  std::string output;
  // "2>&1" folds stderr into the captured output, so the exception raised on a nonzero status
  // carries the tool's own diagnostics along with the status and the command.
  const int status = RunCommand(command + " 2>&1", &output);
  if (status != 0) throw std::runtime_error("command failed (" + std::to_string(status) + "): " + command + "\n" + output);
}

std::filesystem::path SpeechWav16kMono() {
  const auto raw = Generated("espeak-raw.wav",
                             "espeak-ng -v en -s 150 -w {out} "
                             "'The quick brown fox jumps over the lazy dog. Radio stations talk all day long.'");
  // The raw espeak-ng file is resampled to 16 kHz, one channel and signed 16-bit, and is cached
  // under its own name.
  return Generated("speech-16k-mono.wav",
                   "sox '" + raw.string() + "' -t wav -r 16000 -c 1 -b 16 -e signed-integer {out}");
}

std::filesystem::path MusicWav() {
  // Four strummed chords of 2 s each (six plucked strings, staggered), twice over.
  const char* const chords[] = {"pl G2 pl B2 pl D3 pl G3 pl D4 pl G4", "pl C3 pl E3 pl G3 pl C4 pl E4 pl G4",
                                "pl D3 pl A3 pl D4 pl F#4 pl A4 pl D5", "pl E2 pl B2 pl E3 pl G3 pl B3 pl E4"};
  std::string parts;
  // Each chord is cached as its own 2-second file, and its quoted path is appended to parts.
  for (int i = 0; i < 4; ++i) {
    const auto part = Generated("music-chord-" + std::to_string(i) + ".wav",
                                std::string("sox -n -r 44100 -c 2 -b 16 -t wav {out} synth 2 ") + chords[i] +
                                    " delay 0 .05 .1 .15 .2 .25 remix - fade 0 2 .1 norm -3 channels 2");
    parts += "'" + part.string() + "' ";
  }
  // sox concatenates its inputs in order, so parts given twice yields chords 0 to 3 and then 0 to
  // 3 again: 8 × 2 s = 16 s.
  return Generated("music-16s.wav", "sox " + parts + parts + "-t wav {out}");
}

std::vector<float> DecodedMono16k(const std::filesystem::path& file, const std::string& name) {
  // The name is the only cache key, so two different files decoded under one name share the first
  // result.
  const auto raw = Generated(name + ".f32",
                             "ffmpeg -nostdin -loglevel error -i '" + file.string() + "' -ac 1 -ar 16000 -f f32le {out}");
  const std::string bytes = ReadFileBytes(raw);
  // A trailing fragment shorter than one float is dropped by the integer division.
  std::vector<float> samples(bytes.size() / sizeof(float));
  // The f32le bytes are copied unchanged into the float buffer.
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
}

std::filesystem::path SpeechWav16kStereo() {
  const auto mono = SpeechWav16kMono();
  return Generated("speech-16k-stereo.wav",
                   "sox '" + mono.string() + "' -t wav -c 2 {out} remix 1 1v0.5");
}

std::filesystem::path SpeechWav16kLong() {
  const std::string mono = "'" + SpeechWav16kMono().string() + "' ";
  std::string inputs;
  for (int i = 0; i < 6; ++i) inputs += mono;
  return Generated("speech-16k-long.wav", "sox " + inputs + "-t wav {out}");
}

namespace {

// The generator's model of one size, named after the generator's text, so that a changed
// generator makes a new model.
std::filesystem::path GeneratedWhisperModel(const std::string& size, const std::string& variant = "") {
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  const auto generator = SourceDir() / "tools/whisper-model/make_whisper_model.py";
  // Only "tiny" uses the "random" stem; for example, ("tiny", "loop") gives
  // "ggml-test-random-loop" followed directly by the hash and ".bin".
  const std::string stem = (size == "tiny" ? "ggml-test-random-" : "ggml-test-" + size + "-") + variant;
  // The hash of the generator script's bytes is part of the name, so an edited script leads to a
  // new file instead of a stale cached model.
  const auto target = CacheDir() / "whisper" /
                      (stem + std::to_string(std::hash<std::string>{}(ReadFileBytes(generator))) + ".bin");
  if (!std::filesystem::exists(target)) {
    // Another test process may be generating it too: each writes its own file and renames it.
    const auto partial = target.string() + ".gen" + std::to_string(::getpid());
    // A non-empty variant becomes a flag of the same name, such as "--loop".
    MustRun("/usr/bin/python3 '" + generator.string() + "' --size " + size + (variant.empty() ? "" : " --" + variant) +
            " '" + partial + "'");
    std::filesystem::rename(partial, target);
  }
  return target;
}

}  // namespace

std::filesystem::path TestWhisperModel() { return GeneratedWhisperModel("tiny"); }

std::filesystem::path TestWhisperBaseModel() { return GeneratedWhisperModel("base"); }
std::filesystem::path TestWhisperLoopingModel() { return GeneratedWhisperModel("tiny", "loop"); }

std::string U16(uint16_t value) {
  // Low byte first: 0x1234 gives the bytes 0x34, 0x12.
  return {static_cast<char>(value & 0xff), static_cast<char>(value >> 8)};
}

// The low half is written first, so 0x11223344 gives 44 33 22 11.
std::string U32(uint32_t value) { return U16(static_cast<uint16_t>(value & 0xffff)) + U16(static_cast<uint16_t>(value >> 16)); }

// The size field is written as given, even when it disagrees with the payload; an odd payload gets
// one pad byte that the size field does not count.
std::string Chunk(const std::string& code, uint32_t sizeField, const std::string& payload) {
  std::string bytes = code + U32(sizeField) + payload;
  if (payload.size() % 2 == 1) bytes += '\0';
  return bytes;
}

std::string Chunk(const std::string& code, const std::string& payload) {
  return Chunk(code, static_cast<uint32_t>(payload.size()), payload);
}

std::string FmtPayload(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits) {
  // Block align is channels × bits / 8, and the byte rate is rate × align; for 2 channels of 16
  // bits at 16000 Hz that is 4 and 64000.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  return U16(format) + U16(channels) + U32(rate) + U32(rate * align) + U16(align) + U16(bits);
}

std::string Riff(const std::string& chunks) {
  // The RIFF size counts "WAVE" plus the chunks, but not the 8-byte "RIFF" header itself.
  return "RIFF" + U32(static_cast<uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

std::string Pcm16(const std::vector<int16_t>& samples) {
  std::string bytes;
  for (int16_t sample : samples) bytes += U16(static_cast<uint16_t>(sample));
  return bytes;
}

}  // namespace lumenote::test
