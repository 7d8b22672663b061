/*
 * Runs a throwaway icecast2 radio server on a loopback port, with two ffmpeg feeders looping one
 * WAV file into an MP3 mount and an AAC mount. Start first gets the speech file, building it once
 * with espeak-ng and ffmpeg in the cache folder, then makes a temporary folder. StartServer then
 * writes the configuration there and polls until the icecast it launched answers, StartFeeder
 * launches each feeder, and WaitForMount polls each mount over raw HTTP until audio flows. The
 * folder, the port and the three child processes are shared state; Stop tears them down, feeders
 * first, and deletes the folder.
 */
#include "tools/station/LocalStation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <random>
#include <thread>

namespace lumenote {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kIcecast = "/usr/bin/icecast2";
const char* const kFfmpeg = "/usr/bin/ffmpeg";
const char* const kEspeak = "/usr/bin/espeak-ng";
const char* const kSourcePassword = "lumenote-source";
const char* const kSpeechText =
    "This is the Lumenote test station. The quick brown fox jumps over the lazy dog. "
    "Every morning the radio tells us the weather, the news and a little music.";

// A file descriptor closed when it goes.
class TSocket {
 public:
  // Opens an IPv4 TCP socket; a failed socket() leaves FFd at -1, which Fd() exposes and every
  // caller checks before use.
  TSocket() : FFd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {}
  ~TSocket() {
    if (FFd >= 0) close(FFd);
  }
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;
  int Fd() const { return FFd; }

 private:
  int FFd;
};

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Binds port 0 so the kernel picks an unused port, reads it back with getsockname, and closes the
// socket on return: the port is free at that moment but held by nobody afterwards, which is why
// StartServer and Start retry.
int FreeLoopbackPort() {
  TSocket probe;
  sockaddr_in address = Loopback(0);
  socklen_t size = sizeof address;
  if (probe.Fd() < 0 || bind(probe.Fd(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(probe.Fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw EStationError("no free loopback port");
  return ntohs(address.sin_port);
}

// Sends a GET for the path and returns what the server replied, up to its header and `bodyBytes`
// of the body (a stream never ends) or 8 KiB. Empty when nothing answers.
std::string HttpGet(int port, const std::string& path, size_t bodyBytes) {
  TSocket client;
  if (client.Fd() < 0) return {};
  timeval timeout{2, 0};
  setsockopt(client.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address = Loopback(port);
  if (connect(client.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (send(client.Fd(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
  std::string reply;
  char buffer[4096];
  // Reads in 4 KiB pieces until one of these happens: 8 KiB have arrived, the peer closes, the 2 s
  // receive timeout passes, or the header plus bodyBytes are in. The last piece may push the reply
  // past 8 KiB.
  while (reply.size() < 8192) {
    const ssize_t got = recv(client.Fd(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
    const size_t headerEnd = reply.find("\r\n\r\n");
    // With bodyBytes 1 and the blank line starting at offset 100, the loop stops once the reply
    // holds 105 bytes: 100, plus the 4 bytes of the blank line, plus one body byte.
    if (headerEnd != std::string::npos && reply.size() >= headerEnd + 4 + bodyBytes) break;
  }
  return reply;
}

std::string UrlEncoded(const std::string& text) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string out;
  // Keeps letters, digits and - _ . ~ and writes every other byte as %XX in upper-case hex, so a
  // space becomes "%20" and a Latin-1 byte 0xE9 becomes "%E9". Taking bytes as unsigned keeps
  // those above 127 from indexing kHex with a negative value.
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// A GET with the admin's credentials; the reply's status line.
std::string AdminGet(int port, const std::string& target, const std::string& credentials) {
  TSocket client;
  if (client.Fd() < 0) return {};
  timeval timeout{5, 0};
  setsockopt(client.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in address = Loopback(port);
  if (connect(client.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  const std::string request = "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\nAuthorization: Basic " +
                              credentials + "\r\n\r\n";
  if (send(client.Fd(), request.data(), request.size(), MSG_NOSIGNAL) < 0) return {};
  std::string reply;
  char buffer[1024];
  // Reads only until the first line ending, since SetTitle needs just the status line. With no
  // reply the result is empty; a reply without a line ending comes back whole, because substr up
  // to npos takes everything.
  while (reply.find("\r\n") == std::string::npos) {
    const ssize_t got = recv(client.Fd(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    reply.append(buffer, static_cast<size_t>(got));
  }
  return reply.substr(0, reply.find("\r\n"));
}

std::string Base64(const std::string& text) {
  static const char* const kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Each full group of three bytes becomes four digits, six bits at a time from the top.
  for (; i + 2 < text.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(text[i]) << 16) | (static_cast<unsigned char>(text[i + 1]) << 8) |
                       static_cast<unsigned char>(text[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += kDigits[(v >> shift) & 63];
  }
  // One or two leftover bytes are padded with '=': "a" encodes to "YQ==" and "ab" to "YWI=".
  if (i < text.size()) {
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < text.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}
// A reply counts as OK only when it starts with HTTP/1.0 200 or HTTP/1.1 200 and at least one byte
// follows the header, so a 200 with an empty body fails.
bool IsOk(const std::string& reply) {
  const size_t headerEnd = reply.find("\r\n\r\n");
  return headerEnd != std::string::npos && reply.size() > headerEnd + 4 &&
         (reply.compare(0, 12, "HTTP/1.0 200") == 0 || reply.compare(0, 12, "HTTP/1.1 200") == 0);
}

// Whether the server replied 200 for the mount and began sending audio.
bool MountAnswers(int port, const std::string& mount) { return IsOk(HttpGet(port, "/" + mount, 1)); }

// True only when something accepts a connection on the port and that connection is not the socket
// talking to itself.
bool CanConnect(int port) {
  TSocket client;
  sockaddr_in address = Loopback(port);
  if (client.Fd() < 0 || connect(client.Fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return false;
  // The port was picked from the ephemeral range, so with nothing listening yet the client may
  // be given that very port as its own and connect to itself: that is not the server.
  sockaddr_in local{};
  socklen_t size = sizeof local;
  return getsockname(client.Fd(), reinterpret_cast<sockaddr*>(&local), &size) == 0 &&
         ntohs(local.sin_port) != port;
}

// mkdtemp replaces the XXXXXX in place with a unique suffix, and Location later puts that suffix
// in the configuration.
fs::path MakeWorkDir() {
  char pattern[] = "/tmp/lumenote-station-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw EStationError("cannot create the station's folder");
  // icecast may run as nobody (see NobodyIds) and writes its logs here.
  fs::permissions(pattern, fs::perms::all);
  return pattern;
}

// icecast refuses to run as root; a root parent starts it as nobody.
std::pair<int, int> NobodyIds() {
  // A non-root process gets (-1, -1); a root one gets nobody's ids, or 65534 for both when the
  // password database has no such user.
  if (getuid() != 0) return {-1, -1};
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) return {65534, 65534};
  return {static_cast<int>(nobody->pw_uid), static_cast<int>(nobody->pw_gid)};
}

// Each mount's encoding, as its feeder writes it.
std::vector<std::string> CodecArguments(const std::string& mount) {
  // Only the station's two mounts are known; any other name throws, which also stops StartFeeder
  // for an unknown mount.
  if (mount == "speech.mp3")
    return {"-c:a", "libmp3lame", "-b:a", "128k", "-content_type", "audio/mpeg", "-f", "mp3"};
  if (mount == "speech.aac") return {"-c:a", "aac", "-b:a", "96k", "-content_type", "audio/aac", "-f", "adts"};
  throw EStationError("no mount " + mount);
}

std::string MountLimit(const std::string& mount, int maxListeners) {
  // Zero or a negative count adds no mount element, leaving icecast's own limit; 2 for speech.mp3
  // yields one mount element whose max-listeners is 2.
  if (maxListeners <= 0) return {};
  return "  <mount><mount-name>/" + mount + "</mount-name><max-listeners>" + std::to_string(maxListeners) +
         "</max-listeners></mount>\n";
}

// The location names the station's own folder, so the station can tell its server from another
// one that holds the port it picked.
std::string Location(const fs::path& workDir) { return "loopback " + workDir.filename().string(); }

void WriteConfig(const fs::path& file, const fs::path& workDir, int port, const std::string& mounts) {
  std::ofstream out(file);
  out << "<icecast>\n"
      << "  <location>" << Location(workDir) << "</location>\n"
         "  <admin>test@localhost</admin>\n"
         "  <limits>\n"
         "    <clients>100</clients><sources>4</sources>\n"
         "    <queue-size>1048576</queue-size><client-timeout>30</client-timeout>\n"
         "    <header-timeout>15</header-timeout><source-timeout>10</source-timeout>\n"
         "    <burst-on-connect>1</burst-on-connect><burst-size>65536</burst-size>\n"
         "  </limits>\n"
         "  <authentication>\n"
      << "    <source-password>" << kSourcePassword << "</source-password>\n"
      << "    <relay-password>" << kSourcePassword << "</relay-password>\n"
      << "    <admin-user>admin</admin-user><admin-password>" << kSourcePassword
      << "</admin-password>\n"
         "  </authentication>\n"
         "  <hostname>127.0.0.1</hostname>\n"
         "  <listen-socket><port>"
      << port
      << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
         "  <fileserve>1</fileserve>\n"
         "  <paths>\n"
         "    <basedir>/usr/share/icecast2</basedir>\n"
      << "    <logdir>" << workDir.string() << "</logdir>\n"
      << "    <webroot>/usr/share/icecast2/web</webroot>\n"
         "    <adminroot>/usr/share/icecast2/admin</adminroot>\n"
         "  </paths>\n"
         "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog>"
         "<loglevel>2</loglevel></logging>\n"
         "  <security><chroot>0</chroot></security>\n"
      << mounts << "</icecast>\n";
  // The stream state is checked once after all writes, so a failed open and a failed write both
  // end here.
  if (!out) throw EStationError("cannot write the icecast configuration");
}

// Runs a helper to completion with its output in the log, and throws on any nonzero exit status,
// naming the program and the log.
void RunToEnd(const std::vector<std::string>& arguments, const fs::path& log) {
  TChildProcess child({arguments, log});
  if (child.Wait() != 0)
    throw EStationError("\"" + arguments[0] + "\" failed while making the speech file (see " +
                        log.string() + ")");
}

std::string ReadText(const fs::path& file) {
  // A file that cannot be opened reads as the empty string, so ServerLog works even before icecast
  // has written anything.
  std::ifstream in(file);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TLocalStation::TLocalStation() : TLocalStation(TOptions{}) {}

TLocalStation::TLocalStation(TOptions options) : FOptions(std::move(options)) {
  // Empty paths fall back to the build's cache folder and whisper.cpp folder.
  if (FOptions.CacheDir.empty()) FOptions.CacheDir = fs::path(LUMENOTE_CACHE_DIR) / "test-data";
  if (FOptions.WhisperSourceDir.empty()) FOptions.WhisperSourceDir = LUMENOTE_WHISPER_SOURCE;
}

TLocalStation::~TLocalStation() { Stop(); }

std::string TLocalStation::MountUrl(const std::string& mount) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + "/" + mount;
}

fs::path TLocalStation::SpeechFile() const {
  // After Start the chosen file is kept in FSpeechFile. Before Start, SourceFile wins; otherwise
  // this call may build the speech file on the spot.
  if (!FSpeechFile.empty()) return FSpeechFile;
  return !FOptions.SourceFile.empty() ? FOptions.SourceFile
                                      : EnsureSpeechFile(FOptions.CacheDir, FOptions.WhisperSourceDir);
}

fs::path TLocalStation::EnsureSpeechFile(const fs::path& cacheDir, const fs::path& whisperSourceDir) {
  const fs::path folder = cacheDir / "station";
  const fs::path speech = folder / "speech.wav";
  // An existing speech.wav is reused as is, so a change to the text or filters below takes effect
  // only once the cached file is deleted.
  if (fs::exists(speech)) return speech;
  fs::create_directories(folder);
  // Built under unique names and renamed into place, so parallel test processes never see half
  // a file.
  const std::string unique = std::to_string(getpid()) + "-" + std::to_string(std::random_device{}());
  const fs::path sentence = folder / ("espeak-" + unique + ".wav");
  const fs::path building = folder / ("speech-" + unique + ".wav");
  const fs::path log = folder / ("build-" + unique + ".log");
  RunToEnd({kEspeak, "-v", "en-us", "-s", "150", "-w", sentence.string(), kSpeechText}, log);
  const fs::path jfk = whisperSourceDir / "samples" / "jfk.mp3";
  std::vector<std::string> arguments = {kFfmpeg, "-nostdin", "-hide_banner", "-y"};
  // With jfk.mp3 present, both inputs are brought to 44.1 kHz stereo, each gets half a second of
  // silence appended, and they are joined with the sample first. Without it, the sentence alone is
  // padded.
  if (fs::exists(jfk)) {
    arguments.insert(arguments.end(),
                     {"-i", jfk.string(), "-i", sentence.string(), "-filter_complex",
                      "[0:a]aresample=44100,aformat=channel_layouts=stereo,apad=pad_dur=0.5[a];"
                      "[1:a]aresample=44100,aformat=channel_layouts=stereo,apad=pad_dur=0.5[b];"
                      "[a][b]concat=n=2:v=0:a=1[out]",
                      "-map", "[out]"});
  } else {
    arguments.insert(arguments.end(), {"-i", sentence.string(), "-af", "apad=pad_dur=0.5"});
  }
  arguments.insert(arguments.end(),
                   {"-ar", "44100", "-ac", "2", "-c:a", "pcm_s16le", building.string()});
  RunToEnd(arguments, log);
  // The rename replaces a speech.wav that a parallel process placed first; both files come from
  // the same commands.
  fs::rename(building, speech);
  std::error_code ignored;
  fs::remove(sentence, ignored);
  fs::remove(log, ignored);
  return speech;
}

void TLocalStation::Start() {
  // A second Start while running does nothing.
  if (Running()) return;
  try {
    FSpeechFile = SpeechFile();
    FWorkDir = MakeWorkDir();
    // One deadline covers both mounts and every attempt, so StartTimeout bounds the whole wait,
    // not each mount.
    const auto deadline = std::chrono::steady_clock::now() + FOptions.StartTimeout;
    // A port picked free can be taken by another process before icecast binds it; icecast then
    // ends, and the station starts again on another port.
    for (int attempt = 1;; ++attempt) {
      StartServer();
      StartFeeder("speech.mp3");
      StartFeeder("speech.aac");
      try {
        WaitForMount("speech.mp3", deadline);
        WaitForMount("speech.aac", deadline);
        return;
      } catch (const EStationError&) {
        // A failure while icecast still runs is rethrown, and so is the third failure. Only a
        // server that has ended leads to another attempt, with the feeders reset before the
        // server.
        if (FServer->Running() || attempt == 3) throw;
        FMp3Feeder.reset();
        FAacFeeder.reset();
        FServer.reset();
      }
    }
  } catch (...) {
    // Any failure, including one from SpeechFile or MakeWorkDir, stops whatever had started and
    // removes the folder before the exception goes on.
    Stop();
    throw;
  }
}

void TLocalStation::StartServer() {
  const auto [user, group] = NobodyIds();
  // The port is free when picked but another process may take it first: try a few.
  for (int attempt = 0; attempt < 5; ++attempt) {
    FPort = FreeLoopbackPort();
    const fs::path config = FWorkDir / "icecast.xml";
    WriteConfig(config, FWorkDir, FPort,
                MountLimit("speech.mp3", FOptions.Mp3MaxListeners) +
                    MountLimit("speech.aac", FOptions.AacMaxListeners));
    FServer = std::make_unique<TChildProcess>(TChildProcess::TOptions{
        {kIcecast, "-c", config.string()}, FWorkDir / "icecast.out", user, group});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls every 20 ms for up to 10 s and gives up early when icecast exits. The location check
    // rules out another server that took the port first.
    while (std::chrono::steady_clock::now() < deadline && FServer->Running()) {
      if (CanConnect(FPort) && ServerIsOurs()) return;
      std::this_thread::sleep_for(20ms);
    }
    FServer.reset();
  }
  throw EStationError("icecast2 did not start: " + ServerLog());
}

bool TLocalStation::ServerIsOurs() const {
  // Reads up to 8 KiB of the status page and looks for this station's location text, which holds
  // the unique folder name.
  return HttpGet(FPort, "/status-json.xsl", 8192).find(Location(FWorkDir)) != std::string::npos;
}

std::unique_ptr<TChildProcess>& TLocalStation::Feeder(const std::string& mount) {
  // Returns a reference to the owning slot so callers can assign or reset it.
  if (mount != "speech.mp3" && mount != "speech.aac") throw EStationError("no mount " + mount);
  return mount == "speech.mp3" ? FMp3Feeder : FAacFeeder;
}

void TLocalStation::StopSource(const std::string& mount) { Feeder(mount).reset(); }

void TLocalStation::StartSource(const std::string& mount) {
  if (!Running()) throw EStationError("the station is not running");
  // A feeder that is still running is left alone, so StartSource does nothing for a live mount.
  if (Feeder(mount) && Feeder(mount)->Running()) return;
  StartFeeder(mount);
  WaitForMount(mount, std::chrono::steady_clock::now() + FOptions.StartTimeout);
}

void TLocalStation::StartFeeder(const std::string& mount) {
  // -re feeds the file at playback speed and -stream_loop -1 repeats it without end, so the mount
  // behaves like a live broadcast.
  std::vector<std::string> arguments = {kFfmpeg, "-nostdin", "-hide_banner", "-loglevel",
                                        "error",  "-re",       "-stream_loop", "-1",
                                        "-i",     FSpeechFile.string()};
  const std::vector<std::string> codecArguments = CodecArguments(mount);
  arguments.insert(arguments.end(), codecArguments.begin(), codecArguments.end());
  arguments.push_back("icecast://source:" + std::string(kSourcePassword) + "@127.0.0.1:" +
                      std::to_string(FPort) + "/" + mount);
  auto feeder = std::make_unique<TChildProcess>(
      TChildProcess::TOptions{arguments, FWorkDir / ("feeder-" + mount + ".log")});
  // Assigning to the slot destroys any previous feeder of the mount.
  Feeder(mount) = std::move(feeder);
}

void TLocalStation::WaitForMount(const std::string& mount,
                                 std::chrono::steady_clock::time_point deadline) {
  // Needs a feeder already started for the mount, and a server present, since both are
  // dereferenced.
  TChildProcess& feeder = *Feeder(mount);
  while (std::chrono::steady_clock::now() < deadline) {
    // A feeder that exits fails the wait at once, with its log and icecast's, noting whether
    // icecast had ended too.
    if (!feeder.Running())
      throw EStationError("the feeder of " + mount + " ended" +
                          (FServer->Running() ? "" : " after icecast ended") + ": " +
                          ReadText(FWorkDir / ("feeder-" + mount + ".log")) + ServerLog());
    // Polls every 100 ms until the mount answers 200 with audio.
    if (MountAnswers(FPort, mount)) return;
    std::this_thread::sleep_for(100ms);
  }
  throw EStationError("the mount " + mount + " did not answer in time: " + ServerLog());
}

void TLocalStation::SetTitle(const std::string& mount, const std::string& title) {
  // The mount goes in with its leading slash and the title URL-encoded. The credentials are admin
  // plus the shared password, Base64-encoded for Basic authentication.
  const std::string status = AdminGet(FPort, "/admin/metadata?mount=/" + mount + "&mode=updinfo&song=" + UrlEncoded(title),
                                      Base64(std::string("admin:") + kSourcePassword));
  // Any status line lacking " 200" counts as a refusal, including the empty one a failed
  // connection gives.
  if (status.find(" 200") == std::string::npos) {
    throw EStationError("icecast refused the title of " + mount + ": " + status);
  }
}

std::string TLocalStation::ServerLog() const {
  // icecast's captured output followed by its error log from the work folder.
  return ReadText(FWorkDir / "icecast.out") + ReadText(FWorkDir / "error.log");
}

void TLocalStation::Stop() {
  // Feeders first, so icecast does not log their connections dropping as errors.
  FMp3Feeder.reset();
  FAacFeeder.reset();
  FServer.reset();
  // The folder is removed quietly and the path cleared, so a later Stop or the destructor finds
  // nothing to do; FPort and FSpeechFile keep their values.
  if (!FWorkDir.empty()) {
    std::error_code ignored;
    fs::remove_all(FWorkDir, ignored);
    FWorkDir.clear();
  }
}

}  // namespace lumenote
