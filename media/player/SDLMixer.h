#pragma once
// SDL2 and SDL2_mixer for the players of the process: set-up, the playback device list, and the
// one mixer device they share.
//
// The device is opened by the first player that opens an audio stream and closed when the last
// one closes its audio. The rate that first opened it is kept for the life of the process.
// Thread safety: the device bookkeeping is only touched by players opening and closing audio
// (under DeviceLock); the audio callbacks of all players take MixerMutex.

#include <mutex>
#include <string>
#include <vector>

namespace lumenote {

// Initialises SDL (timer and audio) once; when SDL cannot start its audio the "dummy" driver is
// chosen so that playback runs silently. Raises "Could not init SDL " + SDL's error when even
// that fails. Idempotent and thread safe.
void LoadSDL();

// Releases what LoadSDL set up: the FFmpeg set-up, the mixer device when a player still holds
// it open, the mixer and SDL itself. Runs by itself when the process ends; a later LoadSDL
// starts everything again. Call it only when no player plays.
void UnloadSDL();

// The process-wide "MixerMutex" held by every player's audio callback.
std::mutex& MixerMutex();

// Names of the playback devices SDL reports.
std::vector<std::string> AudioDeviceNames();

// Opens the shared device for one more player (the first one really opens it) at the rate of
// the table that worked first. deviceName null is the system default. Raises "SDL_OpenAudio:%s".
// Returns the device's sample rate.
int AcquireMixerDevice(const char* deviceName);
// One player less; the last one closes the device.
void ReleaseMixerDevice();
// Players holding the device open now.
int MixerDeviceUsers();
// The device rates tried in order, and the index of the one that opened (-1 before any did).
int MixerRateIndex();

// SDL's last error text.
std::string SDLError();

}  // namespace lumenote
