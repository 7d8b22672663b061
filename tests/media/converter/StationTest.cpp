#include "tools/station/LocalStation.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace lumenote {
namespace {

// Opens a plain TCP connection to loopback on port and reports whether connect succeeded; the
// socket is closed either way.
bool PortAcceptsConnections(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

TEST(LocalStation, ServesBothMountsAndStopsEverything) {
  int port = 0;
  {
    TLocalStation station;
    station.Start();
    port = station.Port();
    EXPECT_TRUE(station.Running());
    EXPECT_EQ(station.Mp3Url(), "http://127.0.0.1:" + std::to_string(port) + "/speech.mp3");
    EXPECT_EQ(station.AacUrl(), "http://127.0.0.1:" + std::to_string(port) + "/speech.aac");
    EXPECT_TRUE(std::filesystem::exists(station.SpeechFile()));
    EXPECT_TRUE(PortAcceptsConnections(port));
  }
  // The station's destructor ran at the closing brace, so the same port must now refuse
  // connections.
  EXPECT_FALSE(PortAcceptsConnections(port));
}

}  // namespace
}  // namespace lumenote
