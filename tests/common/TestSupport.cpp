#include "tests/common/TestSupport.h"

#include "platform/UiThread.h"

#include <QCoreApplication>
#include <QImage>
#include <QWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumenote::test {

std::filesystem::path SourceDir() { return LUMENOTE_SOURCE_DIR; }
std::filesystem::path BinaryDir() { return LUMENOTE_BINARY_DIR; }

// create_directories returns false without error when the folder already exists, so every call can
// create it.
std::filesystem::path CacheDir() {
  std::filesystem::path dir = LUMENOTE_CACHE_DIR;
  dir /= "test-data";
  std::filesystem::create_directories(dir);
  return dir;
}

std::filesystem::path WhisperSourceDir() { return LUMENOTE_WHISPER_SOURCE; }
std::filesystem::path VoiceDetectorModel() { return LUMENOTE_VOICE_MODEL; }

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // Up to 100 random names are tried; create_directory returns false for a name that already
  // exists, so a clash with another run draws a new number instead of sharing that folder.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("lumenote-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload keeps remove_all from throwing out of the destructor; a folder that
  // cannot be removed is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string ReadFileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFileBytes(const std::filesystem::path& file, const std::string& bytes) {
  // trunc empties an existing file, so afterwards it holds exactly bytes.
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool RunEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  QTimer heartbeat;  // wakes the loop so that done() is checked often
  // Firing every 2 ms, the timer bounds how long WaitForMoreEvents can sleep, so done() and the
  // deadline are checked at least that often even when nothing else happens.
  heartbeat.start(2);
  for (;;) {
    // done() is checked before the deadline, so a condition that already holds returns true even
    // with a zero timeout.
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  size_t got;
  // The pipe is drained to end of file before pclose, which waits for the child; only stdout is
  // captured, so callers append 2>&1 for stderr.
  while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
    if (output != nullptr) output->append(buffer, got);
  }
  const int status = pclose(pipe);
  // A child ended by a signal gives -1, as does a failed popen.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void SaveScreenshot(QWidget& widget, const std::string& suite, const std::string& name) {
  const auto folder = BinaryDir() / "tests" / suite / "screenshots";
  std::filesystem::create_directories(folder);
  // A condition that never holds makes the wait last the full 50 ms, time for the widget to settle
  // before the grab.
  ServeUiUntil([] { return false; }, std::chrono::milliseconds(50));
  const QImage image = widget.grab().toImage();
  // Non-fatal expectations tagged with name, so one bad screenshot does not end the test.
  EXPECT_FALSE(image.isNull()) << name;
  EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG")) << name;
}

namespace {

// A socket of `type` bound to a free loopback port (the kernel picks it), or -1.
int BindLoopback(int& port, int type = SOCK_STREAM) {
  const int fd = socket(AF_INET, type, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // getsockname overwrites address with the port the kernel chose; length must start as the
  // structure's size.
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

std::string LoopbackStationUrl(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/live.mp3"; }

int CountEntries(const std::filesystem::path& folder) {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

// The port is bound and closed at once, so connecting to it is refused unless something takes the
// port in between.
std::string RefusingAddress() { return LoopbackStationUrl(FreeLoopbackPort(SOCK_STREAM)); }

int FreeLoopbackPort(int type) {
  int port = 0;
  const int fd = BindLoopback(port, type);
  if (fd < 0) throw std::runtime_error("cannot bind on loopback");
  close(fd);
  return port;
}

TSilentServer::TSilentServer() {
  FSocket = BindLoopback(FPort);
  if (FSocket < 0 || listen(FSocket, 8) != 0) {
    if (FSocket >= 0) close(FSocket);
    throw std::runtime_error("cannot listen on loopback");
  }
  FThread = std::thread([this] { Serve(); });
}

TSilentServer::~TSilentServer() {
  // Serve sees FStop within one 20 ms poll; the socket is closed only after join so Serve never
  // polls a closed descriptor.
  FStop = true;
  FThread.join();
  close(FSocket);
}

std::string TSilentServer::Url() const { return LoopbackStationUrl(FPort); }

void TSilentServer::Serve() {
  while (!FStop) {
    pollfd ready{FSocket, POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    const int client = accept(FSocket, nullptr, nullptr);
    if (client < 0) continue;
    // Accepted sockets are never read or written, so each client holds a connected stream that
    // delivers nothing.
    FClients.push_back(client);
    ++FAccepted;
  }
  // FClients is touched only on this thread, so the clients are closed here after the loop.
  for (int client : FClients) close(client);
}

// The directory iterator holds a descriptor of its own while it counts, and that entry is
// included.
int OpenFileCount() { return CountEntries("/proc/self/fd"); }

int ThreadCount() { return CountEntries("/proc/self/task"); }

}  // namespace lumenote::test
