#pragma once
// Test media and the test model for the speech suite, generated once into the cache and reused.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumenote::test {

// A few seconds of synthetic English speech, 16 kHz mono signed 16-bit (espeak-ng, then sox).
std::filesystem::path SpeechWav16kMono();
// The same speech as 16 kHz stereo: left the speech, right the speech at half volume.
std::filesystem::path SpeechWav16kStereo();
// About 36 seconds of the same speech, mono.
std::filesystem::path SpeechWav16kLong();
// Runs a shell command that must succeed; fails the calling test with its output otherwise.
void MustRun(const std::string& command);
// The small random-weight ggml whisper model (tools/whisper-model), generated once.
std::filesystem::path TestWhisperModel();
// The same kind of model with the dimensions of whisper's base model (about 150 MB), whose
// encoder pass takes seconds on one compute thread: for tests that stop a pass under way.
std::filesystem::path BaseSizeWhisperModel();

// Little-endian byte strings for crafted RIFF files.
std::string U16(uint16_t value);
std::string U32(uint32_t value);
std::string Chunk(const std::string& code, const std::string& payload);
std::string Chunk(const std::string& code, uint32_t sizeField, const std::string& payload);
std::string FmtPayload(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits);
std::string Riff(const std::string& chunks);
std::string Pcm16(const std::vector<int16_t>& samples);

}  // namespace lumenote::test
