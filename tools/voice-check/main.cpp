// Exit status 0 when FILE loads as the voice detector (TVoiceGate) and judges a second of
// silence; 1 with the reason on standard error otherwise.
#include "speech/FMXWhisper.h"
#include "speech/VoiceGate.h"

#include <cstdio>
#include <exception>
#include <vector>

namespace {
void Quiet(ggml_log_level, const char*, void*) {}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: lumenote-voice-check FILE\n");
    return 2;
  }
  whisper_log_set(&Quiet, nullptr);
  try {
    lumenote::TVoiceGate gate(argv[1]);
    const std::vector<float> silence(16000, 0.0f);
    if (!gate.SpeechIn(silence, {}).empty()) {
      std::fprintf(stderr, "%s: the detector hears speech in silence\n", argv[1]);
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
