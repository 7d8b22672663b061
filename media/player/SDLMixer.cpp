#include "media/player/SDLMixer.h"

#include "media/avlib/AVLibrary.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_mixer.h>

#include <array>
#include <stdexcept>

namespace lumenote {
namespace {

constexpr std::array<int, 4> kDeviceRates{44100, 48000, 96000, 192000};
constexpr int kDeviceChannels = 2;
constexpr int kMixerChunkSize = 1024;

std::mutex gSetupLock;
bool gSDLReady = false;  // guarded by gSetupLock

std::mutex gDeviceLock;
int gDeviceUsers = 0;     // guarded by gDeviceLock
int gRateIndex = -1;      // guarded by gDeviceLock
int gDeviceRate = 0;      // guarded by gDeviceLock

bool OpenAt(int rate, const char* deviceName) {
  return Mix_OpenAudioDevice(rate, AUDIO_S16LSB, kDeviceChannels, kMixerChunkSize, deviceName,
                             SDL_AUDIO_ALLOW_FREQUENCY_CHANGE) == 0;
}

}  // namespace

std::string SDLError() {
  const char* text = SDL_GetError();
  return text != nullptr ? text : "";
}

namespace {

// Shuts SDL down at process end.
struct TSDLFinaliser {
  ~TSDLFinaliser() { UnloadSDL(); }
};

}  // namespace

void LoadSDL() {
  LoadAVLibraries();
  // Made after the FFmpeg set-up's own statics, so it is destroyed before them: UnloadSDL still
  // finds them alive at process end.
  static TSDLFinaliser finaliser;
  std::lock_guard lock(gSetupLock);
  if (gSDLReady) return;
  // SIGINT and SIGTERM belong to the program, which ends cleanly on them: SDL would otherwise
  // take both for its own quit event, which nobody here reads.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO) != 0) {
    // No sound device: play silently through the dummy driver. The mixer starts SDL's audio
    // again with it when it opens the device.
    if (SDL_setenv("SDL_AUDIODRIVER", "dummy", 1) != 0)
      throw std::runtime_error("Could not init SDL " + SDLError());
    if (SDL_Init(SDL_INIT_TIMER) != 0) throw std::runtime_error("Could not init SDL " + SDLError());
  }
  gSDLReady = true;
}

void UnloadSDL() {
  UnloadAVLibraries();
  {
    std::lock_guard lock(gDeviceLock);
    if (gDeviceUsers > 0) Mix_CloseAudio();
    gDeviceUsers = 0;
  }
  std::lock_guard lock(gSetupLock);
  if (!gSDLReady) return;
  Mix_Quit();
  SDL_Quit();
  gSDLReady = false;
}

std::mutex& MixerMutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<std::string> AudioDeviceNames() {
  std::vector<std::string> names;
  const int count = SDL_GetNumAudioDevices(0);
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    names.emplace_back(name != nullptr ? name : "");
  }
  return names;
}

int AcquireMixerDevice(const char* deviceName) {
  std::lock_guard lock(gDeviceLock);
  if (gDeviceUsers == 0) {
    if (gRateIndex < 0) {
      for (size_t i = 0; i < kDeviceRates.size(); ++i) {
        if (OpenAt(kDeviceRates[i], deviceName)) {
          gRateIndex = static_cast<int>(i);
          break;
        }
      }
      if (gRateIndex < 0) throw std::runtime_error("SDL_OpenAudio:" + SDLError());
    } else if (!OpenAt(kDeviceRates[gRateIndex], deviceName)) {
      throw std::runtime_error("SDL_OpenAudio:" + SDLError());
    }
    // The device may have chosen another rate (frequency changes are allowed): play at the rate
    // it really runs at, or the sound would be too fast or too slow.
    int frequency = 0;
    Uint16 format = 0;
    int channels = 0;
    gDeviceRate = Mix_QuerySpec(&frequency, &format, &channels) != 0 && frequency > 0
                      ? frequency
                      : kDeviceRates[gRateIndex];
  }
  ++gDeviceUsers;
  return gDeviceRate;
}

void ReleaseMixerDevice() {
  std::lock_guard lock(gDeviceLock);
  if (gDeviceUsers == 0) return;
  if (gDeviceUsers == 1) Mix_CloseAudio();
  --gDeviceUsers;
}

int MixerDeviceUsers() {
  std::lock_guard lock(gDeviceLock);
  return gDeviceUsers;
}

int MixerRateIndex() {
  std::lock_guard lock(gDeviceLock);
  return gRateIndex;
}

}  // namespace lumenote
