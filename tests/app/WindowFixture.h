#pragma once
// The main window in a runtime folder from the real preparer, with the generated models, the
// program's working directory set to the folder's bin/ and the data module installed.

#include "app/FormMain.h"
#include "store/DataModule.h"
#include "tests/app/RuntimeFixture.h"
#include "tools/station/LocalStation.h"

#include <QImage>
#include <QStringList>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace lumenote::test {

class MainWindowTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the data module and the window, runs FormCreate, shows the window and waits until
  // both lists are in.
  TFormMain& CreateWindow();
  // Destroys the window (its shutdown) and the data module.
  void DestroyWindow();
  void WaitForLists();
  // Serves the UI thread for a while (layouts settle, timers run).
  static void ServeFor(std::chrono::milliseconds time);
  // What the window shows on the screen now, as the platform composed it (no repaint forced).
  QImage GrabScreen() const;
  // Saves image under build/<tree>/tests/app/screenshots/<name>.png.
  static void SaveScreenshot(const QImage& image, const std::string& name);
  // Grabs the screen and saves it.
  void Photograph(const std::string& name);

  TempDir root_;
  std::unique_ptr<TWorkingDirectory> cwd_;
  std::unique_ptr<TdmApp> dataModule_;
  std::unique_ptr<TFormMain> form_;
  QStringList errors_;
};

// The main window beside the local icecast station: one station for the whole suite (its start
// takes seconds), the station list of each test written with the test cover, and SDL's disk
// driver writing the sound into the test's folder.
class StationWindowTest : public MainWindowTest {
 protected:
  static void SetUpTestSuite() { StartStation({}); }
  static void TearDownTestSuite();
  // A suite that needs other station options calls this from its own SetUpTestSuite.
  static void StartStation(TLocalStation::TOptions options);
  static TLocalStation& Station() { return *station_; }

  void SetUp() override;
  // Writes the directory file with these stations (name, address), each with the test cover.
  void WriteStations(const std::vector<std::pair<std::string, std::string>>& stations);

 private:
  static TLocalStation* station_;
};

}  // namespace lumenote::test
