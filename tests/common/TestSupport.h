#pragma once
// Paths and small fixtures shared by the test suites.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace lumenote::test {

// The source tree, the build tree, and the cache outside the tree that holds generated models
// and media (created on first use).
std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
std::filesystem::path CacheDir();
// whisper.cpp's source folder from the set-up's cache (samples/jfk.mp3 lives there).
std::filesystem::path WhisperSourceDir();
// The trained voice detector in tests/models, empty when there is none.
std::filesystem::path VoiceDetectorModel();

// A fresh empty folder for one test, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string ReadFileBytes(const std::filesystem::path& file);
void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes);

// Runs the whole event loop, as the application's own loop does, until done() holds or the time
// is up; returns whether done() held. Waits inside the program (ServeUiUntil) serve only workers'
// calls; a test that plays the part of the application's loop (D-Bus, timers) uses this.
bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Lets layouts settle, then saves a grab of the widget as
// <build>/tests/<suite>/screenshots/<name>.png for a person to look at.
void SaveScreenshot(QWidget& widget, const std::string& suite, const std::string& name);

// A loopback port of the socket type (SOCK_STREAM, SOCK_DGRAM) free at the time of asking: taken
// from the kernel and closed again.
int FreeLoopbackPort(int type);
// "http://127.0.0.1:<port>/live.mp3" on a loopback port that refuses connections: a free port
// taken from the kernel and closed again.
std::string RefusingAddress();

// A loopback port that accepts connections and never sends a byte: a station that stalls. The
// connections stay open until the server goes.
class TSilentServer {
 public:
  TSilentServer();
  ~TSilentServer();
  TSilentServer(const TSilentServer&) = delete;
  TSilentServer& operator=(const TSilentServer&) = delete;
  int Port() const { return FPort; }
  // "http://127.0.0.1:<port>/live.mp3"
  std::string Url() const;
  // Connections accepted so far.
  int Accepted() const { return FAccepted.load(); }

 private:
  void Serve();

  int FSocket = -1;
  int FPort = 0;
  std::atomic<int> FAccepted{0};
  std::atomic<bool> FStop{false};
  std::vector<int> FClients;  // the accepting thread's own
  std::thread FThread;
};

// Entries of /proc/self/fd and /proc/self/task.
int OpenFileCount();
int ThreadCount();

// Runs a shell command; returns its exit status and, when wanted, what it printed on stdout.
int RunCommand(const std::string& command, std::string* output = nullptr);

}  // namespace lumenote::test
