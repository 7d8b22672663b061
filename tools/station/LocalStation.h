#pragma once
// A local internet radio station for tests and benchmarks: Debian's icecast2 on a free loopback
// port with a generated configuration, fed by Debian's ffmpeg looping a speech file in real time
// as an MP3 mount ("/speech.mp3") and an AAC mount ("/speech.aac").
//
//   TLocalStation station;
//   station.Start();                    // returns once both mounts answer
//   Open(station.Mp3Url());             // "http://127.0.0.1:<port>/speech.mp3"
//   ...                                 // the destructor stops and reaps every process
//
// The speech file (whisper.cpp's samples/jfk.mp3 followed by an espeak-ng sentence, 44.1 kHz
// stereo WAV) is generated once into the cache folder and reused; SpeechFile() names it so that
// tests can decode the same source for comparison.
//
// Not thread safe: use one station from one thread, and keep that thread alive while the station
// runs (its processes die with the thread that started them).

#include "tools/station/ChildProcess.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace lumenote {

class EStationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TLocalStation {
 public:
  struct TOptions {
    // Where the generated speech file is kept; empty: the project's cache folder.
    std::filesystem::path CacheDir;
    // whisper.cpp's source folder (for samples/jfk.mp3); empty: the set-up's one.
    std::filesystem::path WhisperSourceDir;
    // What both mounts loop instead of the speech file (a station of music); empty: the speech.
    std::filesystem::path SourceFile;
    // How long Start waits for the mounts to answer.
    std::chrono::seconds StartTimeout{30};
    // Listeners each mount serves at once (icecast's max-listeners; 0: no limit of its own). A
    // listener beyond it is refused with HTTP 403.
    int Mp3MaxListeners = 0;
    int AacMaxListeners = 0;
  };

  TLocalStation();
  explicit TLocalStation(TOptions options);
  ~TLocalStation();
  TLocalStation(const TLocalStation&) = delete;
  TLocalStation& operator=(const TLocalStation&) = delete;

  // Starts icecast and both feeders and waits until both mounts answer. Throws EStationError.
  void Start();
  // Stops the feeders and icecast and removes the temporary folder. Repeated calls do nothing.
  void Stop();
  // Stops the feeder of one mount ("speech.mp3" or "speech.aac"): the mount goes away and its
  // listeners see the stream end, as when a station's source drops.
  void StopSource(const std::string& mount);
  // Starts that feeder again and waits until the mount answers. Throws EStationError.
  void StartSource(const std::string& mount);
  bool Running() const { return FServer != nullptr; }
  // Sets the title icecast sends the mount's listeners in the stream's ICY metadata (as a
  // source's "updinfo" does). Any bytes: tests send control characters and Latin-1 too. Throws
  // EStationError when icecast does not take it.
  void SetTitle(const std::string& mount, const std::string& title);

  int Port() const { return FPort; }
  std::string Mp3Url() const { return MountUrl("speech.mp3"); }
  std::string AacUrl() const { return MountUrl("speech.aac"); }
  std::string MountUrl(const std::string& mount) const;
  // The looping source file both mounts play.
  std::filesystem::path SpeechFile() const;

  // Creates the speech file in cacheDir if missing and returns its path.
  static std::filesystem::path EnsureSpeechFile(const std::filesystem::path& cacheDir,
                                                const std::filesystem::path& whisperSourceDir);

 private:
  void StartServer();
  // Whether the server on FPort is this station's icecast (it names the station's folder).
  bool ServerIsOurs() const;
  void StartFeeder(const std::string& mount);
  std::unique_ptr<TChildProcess>& Feeder(const std::string& mount);
  void WaitForMount(const std::string& mount, std::chrono::steady_clock::time_point deadline);
  std::string ServerLog() const;

  TOptions FOptions;
  std::filesystem::path FWorkDir;
  std::filesystem::path FSpeechFile;
  int FPort = 0;
  std::unique_ptr<TChildProcess> FServer;
  std::unique_ptr<TChildProcess> FMp3Feeder;
  std::unique_ptr<TChildProcess> FAacFeeder;
};

}  // namespace lumenote
