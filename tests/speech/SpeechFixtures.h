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
// About 16 s of music without words (plucked chords, sox), 44.1 kHz stereo WAV.
std::filesystem::path MusicWav();
// A sound file decoded (Debian's ffmpeg) to 16 kHz mono floats, cached under name.
std::vector<float> DecodedMono16k(const std::filesystem::path& file, const std::string& name);
// Runs a shell command that must succeed; fails the calling test with its output otherwise.
void MustRun(const std::string& command);
// The small random-weight ggml whisper model (tools/whisper-model), generated once.
std::filesystem::path TestWhisperModel();
// The same kind of model with the dimensions of whisper's base model (about 150 MB).
std::filesystem::path TestWhisperBaseModel();
// The small model whose decoding loops on one word (make_whisper_model.py --loop).
std::filesystem::path TestWhisperLoopingModel();

// Little-endian byte strings for crafted RIFF files.
std::string U16(uint16_t value);
std::string U32(uint32_t value);
std::string Chunk(const std::string& code, const std::string& payload);
std::string Chunk(const std::string& code, uint32_t sizeField, const std::string& payload);
std::string FmtPayload(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits);
std::string Riff(const std::string& chunks);
std::string Pcm16(const std::vector<int16_t>& samples);

}  // namespace lumenote::test
