/*
 * Tests code that handles data from outside the program. CleanLine turns arbitrary text into one
 * bounded, printable line. ParseDirectoryStations and AcceptedStreamAddress keep only directory
 * entries with checked ids and http or https addresses. TStationPictures fetches a station
 * picture, scales it, and caches it as a PNG file named after the station id. The picture tests
 * run against a local HTTP server whose Serve method answers fixed targets with good, oversized,
 * corrupt, very wide, slow or redirecting replies.
 */
#include "platform/TextClean.h"
#include "stations/DirectoryStations.h"
#include "stations/StationPicture.h"

#include "tests/common/LocalHttpServer.h"
#include "tests/common/TestSupport.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::THttpReply;
using test::THttpRequest;

// Encodes a solid-colour image of the given size to PNG bytes in memory through a QBuffer, so the
// server can return a picture that really decodes.
std::string Png(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::darkYellow);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes.toStdString();
}

// Each case pairs raw text and a limit with the expected line: per these cases, line breaks, tabs
// and other controls become spaces, runs of spaces collapse, ends are trimmed, and Latin-1 bytes
// are converted to UTF-8. The limit counts characters including the closing mark added at a cut:
// with max 6, "abcdefghij" keeps five letters plus the mark, and with max 3 two two-byte
// characters plus the mark, never half a character.
TEST(CleanLine, BreaksControlsAndEncodingsCannotForgeALine) {
  const struct {
    std::string raw;
    size_t max;
    std::string clean;
  } cases[] = {
      {"Artist - Title", 100, "Artist - Title"},
      {"  One\r\n\r\n2\n00:00:01,000 --> 00:00:02,000\nforged  ", 100, "One 2 00:00:01,000 --> 00:00:02,000 forged"},
      {"bell\x07 tab\t esc\x1b[31m del\x7f", 100, "bell tab esc [31m del"},
      {"Caf\xe9 del Mar", 100, "Caf\xc3\xa9 del Mar"},                // Latin-1 read as such
      {"Caf\xc3\xa9 \xe2\x80\xa8next", 100, "Caf\xc3\xa9 next"},      // a line separator
      {"bidi\xe2\x80\xae" "evil", 100, "bidi evil"},                     // an invisible override
      {"abcdefghij", 6, "abcde\xe2\x80\xa6"},
      {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9\xe2\x80\xa6"},  // cut between characters
      {"\r\n\t", 100, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanLine(c.raw, c.max), c.clean) << c.raw;
}

TEST(DirectoryStations, OnlyCheckedIdsAndHttpAddressesAreTakenAndTextsAreCleaned) {
  EXPECT_TRUE(AcceptedStreamAddress("https://host/live.mp3"));
  // Refused are non-http schemes (file, concat, subfile, pipe), a quote, a space or a newline
  // inside the address, an empty host, and the empty string.
  for (const char* refused : {"file:///etc/passwd", "concat:a|b", "subfile,,start,0,end,0,,:/x", "pipe:0",
                              "http://host/a\" -f wav", "http://host/a b", "http://host/\nx", "http:///nohost", ""}) {
    EXPECT_FALSE(AcceptedStreamAddress(refused)) << refused;
  }
  // Six entries, of which only the first two are kept.
  const std::string body = R"([
    {"stationuuid":"96062a7b-0601-11e8-ae97-52543be04c81","name":"Good\nFM","url":"http://a/x",
     "url_resolved":"https://a/resolved","favicon":"file:///etc/hosts","tags":"jazz,news",
     "countrycode":"DE","language":"german","codec":"MP3","bitrate":128,"votes":7,"clickcount":3,
     "lastcheckok":1,"hls":0},
    {"stationuuid":"aa","name":"Plain","url":"http://b/y","url_resolved":"","favicon":"http://b/icon.png",
     "lastcheckok":1,"bitrate":"many"},
    {"stationuuid":"../../Data/config","name":"Escape","url":"http://c/z","lastcheckok":1},
    {"stationuuid":"bb","name":"Local file","url":"file:///home/user/secret.wav","lastcheckok":1},
    {"stationuuid":"cc","name":"Broken","url":"http://d/z","lastcheckok":0},
    7
  ])";
  const TDirectoryStations parsed = ParseDirectoryStations(body);
  EXPECT_FALSE(parsed.fault);
  // Of the other four, the path-like id, the file address and the bare number make up the skipped
  // count of 3 checked below; the entry with lastcheckok 0 is left out as well but, per that
  // count, is not counted as skipped.
  ASSERT_EQ(parsed.stations.size(), 2u);
  const TDirectoryStation& good = parsed.stations[0];
  EXPECT_EQ(good.name, "Good FM");
  // url_resolved is preferred over url when it is not empty; the file favicon is blanked rather
  // than rejecting the station.
  EXPECT_EQ(good.url, "https://a/resolved");
  EXPECT_EQ(good.favicon, "") << "a picture only over http or https";
  EXPECT_EQ(good.codec, "MP3");
  EXPECT_EQ(good.bitrate, 128);
  EXPECT_EQ(good.votes, 7);
  EXPECT_EQ(parsed.stations[1].url, "http://b/y") << "url when url_resolved is empty";
  EXPECT_EQ(parsed.stations[1].favicon, "http://b/icon.png");
  EXPECT_EQ(parsed.stations[1].bitrate, 0) << "a member of another type counts as missing";
  EXPECT_EQ(parsed.skipped, 3) << "the unchecked id, the file address and the non-object";

  // A JSON object instead of an array, truncated JSON and non-JSON each set fault instead of
  // yielding stations.
  for (const char* bad : {"{\"stations\":[]}", "[{\"name\":", "<html>"}) {
    EXPECT_TRUE(ParseDirectoryStations(bad).fault) << bad;
  }
}

class StationPicturesTest : public ::testing::Test {
 protected:
  THttpReply Serve(const THttpRequest& request) {
    if (request.target == "/icon.png") return {200, "image/png", Png(600, 300)};
    if (request.target == "/huge-bytes.png") return {200, "image/png", std::string(600 * 1024, 'x')};
    if (request.target == "/broken.png") return {200, "image/png", "not a picture"};
    if (request.target == "/wide.png") return {200, "image/png", Png(5000, 4)};
    // This reply comes after 3s, past the 1s fetch timeout set in Limits.
    if (request.target == "/slow.png") return {200, "image/png", Png(8, 8), {}, 3s};
    // /loop redirects to itself without end; /to-file redirects to a non-http scheme.
    if (request.target == "/loop") return {302, "text/plain", "", {{"Location", "/loop"}}};
    if (request.target == "/to-file") return {302, "text/plain", "", {{"Location", "file:///etc/hosts"}}};
    return {404, "text/plain", "no"};
  }

  // maxFiles of 2 lets the eviction check below need only three cached pictures; the 1s timeout
  // keeps the slow case short.
  TPictureLimits Limits() const {
    TPictureLimits limits;
    limits.maxFiles = 2;
    limits.fetch.timeout = 1s;
    return limits;
  }

  test::TempDir dir;
  test::TLocalHttpServer server{[this](const THttpRequest& r) { return Serve(r); }};
};

TEST_F(StationPicturesTest, AGoodPictureIsScaledAndCachedAsPngAndAnythingElseGivesNone) {
  const TStationPictures pictures(dir / "Data", "Lumenote-test/1", Limits());
  const QImage icon = pictures.Picture("96062a7b-0601", server.Url("/icon.png"));
  ASSERT_FALSE(icon.isNull());
  // A 600x300 picture becomes 256x128: it is scaled to fit 256 while keeping its 2:1 aspect.
  EXPECT_EQ(icon.size(), QSize(256, 128));
  // The cache file is "station-" plus the id plus ".png" inside the data folder.
  const auto cached = dir / "Data" / "station-96062a7b-0601.png";
  ASSERT_TRUE(std::filesystem::exists(cached));
  // A PNG file starts with one signature byte followed by the letters "PNG", so bytes 1 to 3 show
  // the cached file was written as PNG.
  EXPECT_EQ(test::ReadFileBytes(cached).substr(1, 3), "PNG");
  const size_t fetches = server.Requests().size();
  EXPECT_FALSE(pictures.Picture("96062a7b-0601", server.Url("/icon.png")).isNull());
  EXPECT_EQ(server.Requests().size(), fetches) << "the cached picture is not fetched again";
  EXPECT_EQ(server.Requests().front().headers["user-agent"], "Lumenote-test/1");

  const auto started = std::chrono::steady_clock::now();
  // Each gives a null image: too many bytes, undecodable bytes, a picture too wide, a timeout, a
  // redirect loop, a redirect to a file, and a 404.
  for (const char* target : {"/huge-bytes.png", "/broken.png", "/wide.png", "/slow.png", "/loop", "/to-file", "/none"}) {
    EXPECT_TRUE(pictures.Picture("ab", server.Url(target)).isNull()) << target;
  }
  // The 8s bound holds only if the slow fetch is abandoned at its 1s timeout rather than waited
  // out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 8s) << "the slow picture is given up after its timeout";
  EXPECT_TRUE(pictures.Picture("ab", "file:///etc/hosts").isNull());
  EXPECT_TRUE(pictures.Picture("../../bin/x", server.Url("/icon.png")).isNull()) << "an unchecked id";
  // None of the failed fetches for id "ab" leaves a cache file.
  EXPECT_FALSE(std::filesystem::exists(dir / "Data" / "station-ab.png"));

  // The cache keeps the newest two pictures.
  for (const char* id : {"b1", "b2"}) {
    // The pause gives the two new files modification times later than the first icon's, so
    // eviction order is certain.
    std::this_thread::sleep_for(20ms);  // distinct modification times
    ASSERT_FALSE(pictures.Picture(id, server.Url("/icon.png")).isNull());
  }
  // Saving b2 makes three files with maxFiles 2, so the file with the oldest modification time,
  // the first icon, is removed.
  EXPECT_FALSE(std::filesystem::exists(cached)) << "the oldest went";
  EXPECT_TRUE(std::filesystem::exists(dir / "Data" / "station-b1.png"));
  EXPECT_TRUE(std::filesystem::exists(dir / "Data" / "station-b2.png"));
}

}  // namespace
}  // namespace lumenote
