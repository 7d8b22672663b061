// The online station directory in the real window against a local directory server (the API's
// paths and field names) and the local test station: a search lists the usable results, a result
// plays and records under its own name with its click counted once, one is added to the user's
// stations through the directory file's writer, a refusing server falls back to the next, and a
// malformed or slow answer gives one line while the window goes on.
#include "app/FormMain.h"
#include "platform/RuntimeFiles.h"
#include "stations/DirectoryStations.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/LocalHttpServer.h"
#include "tools/station/LocalStation.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::THttpReply;
using test::THttpRequest;

// The stationuuid of the one usable search result. Its click is a request to /json/url/ followed
// by this id.
constexpr const char* kGoodId = "96062a7b-0601-11e8-ae97-52543be04c81";

class OnlineDirectoryWindowTest : public test::StationWindowTest {
 protected:
  // Seeds the user's station file with one entry carrying an extra "genre" member, so adding a
  // result can be checked to keep it. The directory address goes into the environment before any
  // window is created.
  void SetUp() override {
    StationWindowTest::SetUp();
    const std::string picture = (root_ / "Data" / "station-npr.png").string();
    nlohmann::ordered_json directory = nlohmann::ordered_json::array();
    directory.push_back({{"name", "Mine"}, {"image", picture}, {"url", "http://127.0.0.1:1/mine"}, {"genre", "jazz"}});
    test::WriteFileBytes(RuntimePath(root_.path(), kStationFile), directory.dump());
    setenv("LUMENOTE_DIRECTORY_URL", directory_.Url("").c_str(), 1);
  }
  void TearDown() override {
    MainWindowTest::TearDown();
    // Unset after teardown, so later tests in the same process do not see the local server's
    // address.
    unsetenv("LUMENOTE_DIRECTORY_URL");
  }

  // Answers the directory API paths on the local server. Only the search endpoint depends on
  // mode_; every other path answers the same way in every test.
  THttpReply Serve(const THttpRequest& request) {
    const std::string& target = request.target;
    if (target == "/json/servers") {
      // The first server refuses connections: the client goes on to the next.
      return {200, "application/json",
              nlohmann::json::array({{{"name", "127.0.0.1:1"}}, {{"name", "127.0.0.1:" + std::to_string(directory_.Port())}}})
                  .dump()};
    }
    // Each list holds one entry, so once loaded the country box holds two items, with Germany at
    // index 1.
    if (target == "/json/countries") return {200, "application/json", R"([{"name":"Germany","iso_3166_1":"DE"}])"};
    if (target == "/json/languages") return {200, "application/json", R"([{"name":"german","iso_639":"de"}])"};
    // A request here is a click. The test counts these requests and never reads the reply body.
    if (target.starts_with("/json/url/")) return {200, "application/json", R"({"ok":true})"};
    // Served as image/png but not a readable picture, so the result falls back to the built-in
    // picture.
    if (target == "/icon.png") return {200, "image/png", std::string("\x89PNG\r\n\x1a\n", 8) + "broken"};
    if (target.starts_with("/json/stations/search")) {
      // Truncated JSON: the page must show one error line and keep the user's own stations.
      if (mode_ == "malformed") return {200, "application/json", "[{\"name\":"};
      // An empty list answered late, so SearchNow must return before the reply while the page
      // still says it is searching.
      if (mode_ == "slow") return {200, "application/json", "[]", {}, 2s};
      // A search for "nothing" gets an empty list, which the page must state in words.
      if (target.find("name=nothing") != std::string::npos) return {200, "application/json", "[]"};
      nlohmann::json results = nlohmann::json::array();
      // The only result the page should list: a working MP3 address on the local test station. Its
      // codec and bitrate make up its row text.
      results.push_back({{"stationuuid", kGoodId}, {"name", "Local Speech"}, {"url", Station().Mp3Url()},
                         {"url_resolved", Station().Mp3Url()}, {"favicon", directory_.Url("/icon.png")},
                         {"tags", "talk"}, {"countrycode", "DE"}, {"language", "german"}, {"codec", "MP3"},
                         {"bitrate", 128}, {"votes", 10}, {"clickcount", 5}, {"lastcheckok", 1}, {"hls", 0}});
      // Must not be listed: its address is a file path, not a stream.
      results.push_back({{"stationuuid", "bb"}, {"name", "Secrets"}, {"url", "file:///etc/passwd"}, {"url_resolved", ""},
                         {"favicon", ""}, {"lastcheckok", 1}});
      // Must not be listed: lastcheckok is 0.
      results.push_back({{"stationuuid", "cc"}, {"name", "Broken"}, {"url", "http://127.0.0.1:1/x"}, {"lastcheckok", 0}});
      return {200, "application/json", results.dump()};
    }
    return {404, "text/plain", "not here"};
  }

  // Counts the server's requests whose path begins with prefix, e.g. 1 for "/json/url/" after one
  // played result.
  int Requests(const std::string& prefix) const {
    int count = 0;
    for (const THttpRequest& request : directory_.Requests()) count += request.target.starts_with(prefix) ? 1 : 0;
    return count;
  }

  // Opens the online page from the main window and waits for the search that opening starts. The
  // returned page then already holds its first results.
  TOnlineDirectoryPage& Open(TFormMain& form) {
    form.btnOnline->click();
    EXPECT_NE(form.pgOnline, nullptr);
    EXPECT_EQ(form.itemHome->tbcRadio->currentWidget(), form.pgOnline);
    EXPECT_TRUE(test::RunEventsUntil([&] { return !form.pgOnline->Searching(); }, 30s));
    return *form.pgOnline;
  }

  // Picks the search reply in Serve; empty gives the normal result list.
  std::string mode_;
  // Declared after mode_, so mode_ is built before the server can call Serve and destroyed after
  // the server.
  test::TLocalHttpServer directory_{[this](const THttpRequest& r) { return Serve(r); }};
};

TEST_F(OnlineDirectoryWindowTest, AResultPlaysRecordsUnderItsOwnNameAndIsAddedThroughTheOneWriter) {
  TFormMain& form = CreateWindow();
  TOnlineDirectoryPage& page = Open(form);
  // Of the three results only the first is usable.
  ASSERT_EQ(page.Results().stations.size(), 1u) << page.lblState->text().toStdString()
                                               << ": the file address and the broken station are not listed";
  // The row text is the name, two spaces, then codec and bitrate in parentheses.
  EXPECT_EQ(page.lvResults->model()->index(0, 0).data().toString(), "Local Speech  (MP3 128 kbit/s)");
  EXPECT_TRUE(page.Results().stations[0].picture.isNull()) << "a broken favicon gives the built-in picture";
  // Even the first request, for the server list, carries the directory's user agent.
  EXPECT_EQ(directory_.Requests().front().headers.at("user-agent"), kDirectoryUserAgent);
  ASSERT_TRUE(test::RunEventsUntil([&] { return page.cbCountry->count() == 2; }, 20s));
  EXPECT_EQ(page.cbCountry->itemText(1), "Germany");
  // SearchTarget builds the request path from the page's query. The test checks that it asks to
  // hide broken stations and to sort by votes.
  const std::string search = TRadioBrowser::SearchTarget(page.Query());
  EXPECT_NE(search.find("hidebroken=true"), std::string::npos) << search;
  EXPECT_NE(search.find("order=votes"), std::string::npos) << search;

  // Typing searches after a pause; an empty answer is said in words.
  page.edtSearch->setText("nothing");
  // setText alone does not emit textEdited, so the signal is sent by hand to start the typing
  // pause. Right after it, no search is running yet.
  emit page.edtSearch->textEdited("nothing");
  EXPECT_FALSE(page.Searching()) << "not before the typing pause";
  ASSERT_TRUE(test::RunEventsUntil([&] { return page.lblState->text() == "No stations found."; }, 20s))
      << page.lblState->text().toStdString();
  // Clearing and searching at once brings back the full result list for the play step.
  page.edtSearch->clear();
  page.SearchNow();
  ASSERT_TRUE(test::RunEventsUntil([&] { return !page.Searching(); }, 20s));

  // Played from the results: it records under its own name, and its click is counted once.
  page.lvResults->setCurrentIndex(page.lvResults->model()->index(0, 0));
  page.btnPlay->click();
  EXPECT_EQ(form.itemHome->tbcRadio->currentWidget(), form.itemHome->itemPlay);
  // Waits for the loading indicator to stop as well as for playback, before the options are read.
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.Live().plyRadio.Playing() && !form.itemHome->itemPlay->aiLoading->Running(); }, 30s));
  // It plays under the directory's protocol whitelist, in the player and both converters.
  const std::string whitelist = std::string("protocol_whitelist=") + kDirectoryProtocolWhitelist;
  // True only when the options hold a protocol_whitelist entry equal to the directory's whitelist.
  // IndexOfName gives a negative index when the entry is absent.
  const auto restricted = [&](const TStringList& options) {
    const int index = options.IndexOfName("protocol_whitelist");
    return index >= 0 && options[index] == whitelist;
  };
  EXPECT_TRUE(restricted(form.Live().plyRadio.Options()));
  EXPECT_TRUE(restricted(form.Live().cnvRadio.ConvertOptions().InputOptions()));
  form.UpdateActions();
  ASSERT_TRUE(form.actRecord->isEnabled());
  // The first trigger starts a recording named after the result; the second stops it.
  form.actRecord->trigger();
  ASSERT_TRUE(form.Recorder().Recording());
  EXPECT_TRUE(restricted(form.Recorder().cnvRecord.ConvertOptions().InputOptions()));
  EXPECT_NE(form.Recorder().FileName().find("Local Speech2"), std::string::npos) << form.Recorder().FileName();
  form.actRecord->trigger();
  // The test waits for the click request, then checks that exactly one was sent and that it named
  // this station's id.
  ASSERT_TRUE(test::RunEventsUntil([&] { return Requests("/json/url/") == 1; }, 20s));
  EXPECT_EQ(Requests(std::string("/json/url/") + kGoodId), 1);

  // Added to the user's stations: the file keeps its form and unknown members.
  form.ShowOnlineDirectory();
  // Back on the results page, Add acts on the result that was played.
  page.btnAdd->click();
  EXPECT_EQ(page.lblState->text(), "Local Speech is now one of your stations.");
  const std::string file = test::ReadFileBytes(RuntimePath(root_.path(), kStationFile));
  // The existing entry's genre member survives the write, in the file's own "key": value form.
  EXPECT_NE(file.find("\"genre\": \"jazz\""), std::string::npos) << file;
  EXPECT_NE(file.find("\"name\": \"Local Speech\""), std::string::npos) << file;
  WaitForLists();
  // The list holds the seeded station and the added one, which keeps the result's stream address.
  ASSERT_EQ(form.RadioList().size(), 2u);
  EXPECT_EQ(form.RadioList()[1]->Url(), Station().Mp3Url());
  EXPECT_EQ(Requests("/json/url/"), 1) << "adding is not a click";

  // Picked from the user's own stations, the same address opens unrestricted again.
  form.lvDirItemClick(form.itemHome->lvDir->model()->index(1, 0));
  ASSERT_TRUE(test::RunEventsUntil([&] { return form.Live().plyRadio.Playing() && !form.itemHome->itemPlay->aiLoading->Running(); }, 30s));
  EXPECT_EQ(form.Live().protocolWhitelist(), "");
  EXPECT_LT(form.Live().plyRadio.Options().IndexOfName("protocol_whitelist"), 0);
  EXPECT_LT(form.Live().cnvRadio.ConvertOptions().InputOptions().IndexOfName("protocol_whitelist"), 0);
}

TEST_F(OnlineDirectoryWindowTest, AMalformedOrSlowAnswerGivesOneLineAndTheWindowGoesOn) {
  TFormMain& form = CreateWindow();
  mode_ = "malformed";
  TOnlineDirectoryPage& page = Open(form);
  EXPECT_TRUE(page.Results().stations.empty());
  // A malformed reply leaves no results and one fixed sentence in the state label.
  EXPECT_EQ(page.lblState->text(), "The station directory sent an answer that is not a list of stations");
  EXPECT_EQ(form.RadioList().size(), 1u) << "the user's own stations stay";

  mode_ = "slow";
  QElapsedTimer clock;
  clock.start();
  // The slow reply is held back, so a search that blocked the UI thread would exceed the 100 ms
  // bound below.
  page.SearchNow();
  EXPECT_LT(clock.elapsed(), 100) << "the search does not hold the UI thread";
  EXPECT_TRUE(page.Searching());
  EXPECT_EQ(page.lblState->text(), QStringLiteral("Searching\u2026"));
  ASSERT_TRUE(test::RunEventsUntil([&] { return !page.Searching(); }, 20s));
  // The late empty list then ends the search with the empty-result sentence.
  EXPECT_EQ(page.lblState->text(), "No stations found.");
}

}  // namespace
}  // namespace lumenote
