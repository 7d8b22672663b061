// A station from the online directory opens with a protocol whitelist: its three readers (the
// live converter, the recorder's converter and the player) refuse a local file, which the same
// readers open for one of the user's own stations, and still open an ordinary http stream. A
// reader that played a whitelisted station drops the restriction for the next own station.
#include "app/live/LiveSession.h"

#include "stations/DirectoryStations.h"
#include "tests/common/LocalHttpServer.h"
#include "tests/common/TestSupport.h"
#include "tests/live/LiveFixtures.h"
#include "tests/speech/SpeechFixtures.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

namespace lumenote {
namespace {

using namespace std::chrono_literals;

struct TJob {
  const char* name;
  const char* output;
};
const TJob kJobs[] = {{"live", kCaptureFile}, {"recording", "Radio20260304_050607.wav"}};

// Runs one converter job to its end; answers its last error ("" when it succeeded).
std::string RunJob(TAVConverter& converter, const std::string& input, const std::string& output,
                   const std::string& whitelist) {
  converter.SetLastErrorMessage(std::string());  // as the session and the recorder do at a start
  StartConverter(converter, input, output, whitelist);
  EXPECT_TRUE(test::WaitFor([&] { return converter.State() == csNone; }, 60s));
  return converter.LastErrorMessage();
}

double SecondsWritten(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return 0;
  return test::ReadWavInfo(file).Seconds();
}

// Whether some socket holds the loopback UDP port (a reader opened the session's RTP input).
bool UdpPortTaken(int port) {
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  const bool taken = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno == EADDRINUSE;
  close(s);
  return taken;
}

// A session description over http: FFmpeg's sdp demuxer opens the RTP/UDP input it names, which
// the http input's own default whitelist allows and the directory's does not.
std::string SessionDescription(int port) {
  return "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=station\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio " +
         std::to_string(port) + " RTP/AVP 14\r\n";
}

class ProtocolWhitelist : public ::testing::Test {
 protected:
  void SetUp() override {
    test::WriteFileBytes(Wav, Speech);
  }
  test::TempDir Root;
  const std::string Speech = test::ReadFileBytes(test::SpeechWav16kMono());
  const double Seconds = test::ReadWavInfo(test::SpeechWav16kMono()).Seconds();
  const std::filesystem::path Wav = Root / "station.wav";
  const int RtpPort = test::FreeLoopbackPort(SOCK_DGRAM);
  test::TLocalHttpServer Server{[this](const test::THttpRequest& request) {
    if (request.target == "/station.sdp") return test::THttpReply{200, "application/sdp", SessionDescription(RtpPort)};
    return test::THttpReply{200, "audio/wav", Speech};
  }};
};

TEST_F(ProtocolWhitelist, BothConvertersRefuseALocalFileAndForgetTheRestrictionForAnOwnStation) {
  const std::string inputs[] = {Wav.string(), "file:" + Wav.string()};
  for (const TJob& job : kJobs) {
    for (const std::string& input : inputs) {
      SCOPED_TRACE(std::string(job.name) + ": " + input);
      const std::filesystem::path output = Root / job.output;
      std::filesystem::remove(output);
      TAVConverter converter;
      EXPECT_NE(RunJob(converter, input, output.string(), kDirectoryProtocolWhitelist), "");
      EXPECT_LT(SecondsWritten(output), 0.01) << "no audio of the file reaches the output";
      // The same converter, next an own station: the file opens.
      EXPECT_EQ(RunJob(converter, input, output.string(), std::string()), "");
      EXPECT_NEAR(SecondsWritten(output), Seconds, 0.1);
    }
  }
}

TEST_F(ProtocolWhitelist, BothConvertersOpenAnHttpStationUnderTheWhitelist) {
  for (const TJob& job : kJobs) {
    SCOPED_TRACE(job.name);
    const std::filesystem::path output = Root / job.output;
    TAVConverter converter;
    EXPECT_EQ(RunJob(converter, Server.Url("/station.wav"), output.string(), kDirectoryProtocolWhitelist), "");
    EXPECT_NEAR(SecondsWritten(output), Seconds, 0.1);
  }
}

// Whether the reader that open() starts takes the RTP port before done() says it gave up; the
// reader is stopped either way.
bool TakesTheRtpPort(int port, const std::function<void()>& open, const std::function<bool()>& done,
                     const std::function<void()>& stop) {
  bool taken = false;
  open();
  EXPECT_TRUE(test::WaitFor([&] { return (taken = UdpPortTaken(port)) || done(); }, 60s));
  stop();
  return taken;
}

TEST_F(ProtocolWhitelist, TheNestedRtpInputOfAnHttpAddressOpensOnlyWithoutTheWhitelist) {
  const std::string address = Server.Url("/station.sdp");
  ASSERT_FALSE(UdpPortTaken(RtpPort));
  for (const TJob& job : kJobs) {
    for (const std::string whitelist : {std::string(kDirectoryProtocolWhitelist), std::string()}) {
      SCOPED_TRACE(std::string(job.name) + " [" + whitelist + "]");
      TAVConverter converter;
      const bool taken = TakesTheRtpPort(
          RtpPort, [&] { StartConverter(converter, address, (Root / job.output).string(), whitelist); },
          [&] { return converter.State() == csNone; },
          [&] {
            converter.Stop();
            EXPECT_TRUE(test::WaitFor([&] { return converter.State() == csNone; }, 30s));
          });
      EXPECT_EQ(taken, whitelist.empty());
      if (!whitelist.empty()) EXPECT_NE(converter.LastErrorMessage(), "") << "the run ended refused";
    }
  }
  for (const std::string whitelist : {std::string(kDirectoryProtocolWhitelist), std::string()}) {
    SCOPED_TRACE("player [" + whitelist + "]");
    TAVPlayer player;
    bool refused = false;
    bool refusedBeforeClose = false;  // a close cutting the open short also reports an error
    player.OnConnectionError = [&](TObject*, const std::string&) { refused = true; };
    SetProtocolWhitelist(player.Options(), whitelist);
    const bool taken = TakesTheRtpPort(
        RtpPort, [&] { player.OpenMovie(address, false, false); }, [&] { return refused; },
        [&] {
          refusedBeforeClose = refused;
          player.CloseMovie();
        });
    EXPECT_EQ(taken, whitelist.empty());
    EXPECT_EQ(refusedBeforeClose, !whitelist.empty());
  }
}

TEST_F(ProtocolWhitelist, ThePlayerRefusesALocalFileOpensHttpAndForgetsTheRestriction) {
  TAVPlayer player;
  SetProtocolWhitelist(player.Options(), kDirectoryProtocolWhitelist);
  EXPECT_THROW(player.OpenMovie("file:" + Wav.string(), false, true), EAVPlayerError);
  EXPECT_FALSE(player.Playing());
  player.OpenMovie(Server.Url("/station.wav"), false, true);
  EXPECT_TRUE(player.Playing());
  player.CloseMovie();
  SetProtocolWhitelist(player.Options(), std::string());
  EXPECT_EQ(player.Options().Count(), 0) << "an own station's open has no whitelist left";
  player.OpenMovie("file:" + Wav.string(), false, true);
  EXPECT_TRUE(player.Playing());
  player.CloseMovie();
}

// The session takes the whitelist with the station's address and hands it to its converter and
// its player; the next station, one of the user's own, opens unrestricted.
TEST_F(ProtocolWhitelist, TheSessionOpensItsStationWithTheStationsWhitelist) {
  test::TInstalledCatalogue catalogue;
  test::TWorkingDirectory cwd(Root.path());
  TLiveSession session;
  session.ActivateRecogniser(test::TestWhisperModel().string());
  std::string stopped;
  bool refused = false;
  session.OnCaptionsStopped = [&](TLiveSession*, const std::string& reason) { stopped = reason; };
  session.plyRadio.OnConnectionError = [&](TObject*, const std::string&) { refused = true; };
  const std::string address = "file:" + Wav.string();

  session.SetCurrentUrl(address, kDirectoryProtocolWhitelist);
  session.StartStation();
  ASSERT_TRUE(test::WaitFor([&] { return !stopped.empty() && refused; }, 60s));
  EXPECT_LT(SecondsWritten(Root / kCaptureFile), 0.01) << "no audio of the file reaches the capture";
  EXPECT_FALSE(session.plyRadio.Playing());
  session.StopStation();

  stopped.clear();
  refused = false;
  session.SetCurrentUrl(address);
  EXPECT_EQ(session.protocolWhitelist(), "");
  session.StartStation();
  ASSERT_TRUE(test::WaitFor([&] { return !stopped.empty(); }, 60s));  // the file's end
  EXPECT_NEAR(SecondsWritten(Root / kCaptureFile), Seconds, 0.1);
  EXPECT_FALSE(refused);
  session.Shutdown();
}

}  // namespace
}  // namespace lumenote
