/*
 * Tests the file station source and the loader that runs station sources. The file source test
 * checks that a station file is listed only up to the first station whose picture fails, with a
 * fault naming that station, and that a missing file gives an empty list with a fault. The loader
 * test uses THeldSource, whose Load blocks until its stop token fires or the test releases it. It
 * checks that a newer Start asks the older load to stop and delivers only the newer result, and
 * that destroying the loader during a load delivers nothing. The test waits by serving the UI
 * thread with ServeUiUntil, so anything the loader posts there can run.
 */
#include "stations/StationSource.h"

#include "platform/UiThread.h"
#include "tests/common/StationFiles.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

namespace lumenote {
namespace {

using namespace std::chrono_literals;
using test::WriteFileBytes;

// Answers one station named after it, once its stop is requested or it is let go.
class THeldSource : public IStationSource {
 public:
  explicit THeldSource(std::string name) : FName(std::move(name)) {}
  // Load polls every millisecond rather than blocking, so it returns within about a millisecond of
  // either a stop request or release; stopped then records whether the stop request was what ended
  // it.
  TStationList Load(std::stop_token stop) override {
    started = true;
    while (!stop.stop_requested() && !release) std::this_thread::sleep_for(1ms);
    stopped = stop.stop_requested();
    return {{{FName, "http://" + FName, {}}}, std::nullopt};
  }
  // The flags are atomic because Load runs on another thread while the test polls and sets them;
  // otherwise the wait for release could never end.
  std::atomic<bool> started{false};
  std::atomic<bool> release{false};
  std::atomic<bool> stopped{false};

 private:
  std::string FName;
};

class StationSourceTest : public test::TStationFilesTest {};

TEST_F(StationSourceTest, TheFileSourceListsUpToThePictureThatCannotBeLoaded) {
  WriteFileBytes(File(), "[{\"name\":\"A\",\"image\":\"station.png\",\"url\":\"http://a\"},"
                         "{\"name\":\"B\",\"image\":\"broken.png\",\"url\":\"http://b\"},"
                         "{\"name\":\"C\",\"image\":\"station.png\",\"url\":\"http://c\"}]");
  // An empty braced stop token has no stop source, so this load can never be asked to stop.
  TStationList list = TFileStationSource(File(), dir.path()).Load({});
  // Only A is listed: B's picture fails, and C is dropped too even though its picture is the same
  // good file as A's.
  ASSERT_EQ(list.stations.size(), 1u);
  EXPECT_EQ(list.stations[0].name, "A");
  EXPECT_EQ(list.stations[0].url, "http://a");
  EXPECT_FALSE(list.stations[0].picture.isNull());
  ASSERT_TRUE(list.fault);
  // rfind with position 0 returning 0 checks that the fault starts with this text; stations are
  // numbered from 1, so B is station 2.
  EXPECT_EQ(list.fault->rfind("Station 2 of " + File().string() + ": the picture \"broken.png\" cannot be loaded", 0), 0u)
      << *list.fault;

  // Removing the file exercises the missing-file path of the same source.
  std::filesystem::remove(File());
  list = TFileStationSource(File(), dir.path()).Load({});
  EXPECT_TRUE(list.stations.empty());
  ASSERT_TRUE(list.fault);
  EXPECT_EQ(list.fault->rfind("No station directory: Cannot open file \"" + File().string() + "\"", 0), 0u) << *list.fault;
}

TEST_F(StationSourceTest, ANewerLoadDropsTheOlderAndTheLoaderStopsWhatRunsWhenItGoes) {
  auto first = std::make_shared<THeldSource>("first");
  auto second = std::make_shared<THeldSource>("second");
  std::vector<std::string> delivered;
  {
    TStationLoader loader;
    loader.Start(first, [&](TStationList list) { delivered.push_back(list.stations.at(0).name); });
    // Waiting for started makes sure the second Start finds the first load really running, not
    // merely queued.
    ASSERT_TRUE(ServeUiUntil([&] { return first->started.load(); }, 10s));
    EXPECT_TRUE(loader.Loading());
    loader.Start(second, [&](TStationList list) { delivered.push_back(list.stations.at(0).name); });
    EXPECT_TRUE(ServeUiUntil([&] { return first->stopped.load(); }, 10s)) << "the older load is asked to stop";
    // The second load is released only after the first has seen its stop, so a late first result
    // would already have been delivered if it were going to be.
    second->release = true;
    ASSERT_TRUE(ServeUiUntil([&] { return !loader.Loading(); }, 10s));
    // "first" is absent: its Load returned after the stop request, but its result was not handed
    // to the callback.
    EXPECT_EQ(delivered, std::vector<std::string>{"second"});

    auto third = std::make_shared<THeldSource>("third");
    loader.Start(third, [&](TStationList list) { delivered.push_back(list.stations.at(0).name); });
    ASSERT_TRUE(ServeUiUntil([&] { return third->started.load(); }, 10s));
  }  // the loader goes while the third load runs
  // The predicate is never true, so this always serves the UI for the full 100ms, giving any
  // delivery from the third load time to arrive before the check.
  ServeUiUntil([] { return false; }, 100ms);
  EXPECT_EQ(delivered, std::vector<std::string>{"second"});
}

}  // namespace
}  // namespace lumenote
