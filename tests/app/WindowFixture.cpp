/*
 * Builds each window test's world: a fresh runtime folder from the real preparer with the
 * generated models linked in, the working directory at its bin/, and errors collected into
 * errors_. TearDown undoes these steps in reverse order. The window is created after its data
 * module is installed and destroyed before the module. The station fixture shares one local
 * station across a suite and points SDL's disk audio at the test folder.
 */
#include "tests/app/WindowFixture.h"

#include "app/StartUp.h"
#include "platform/RuntimeFiles.h"
#include "platform/UiThread.h"
#include "store/Setting.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <nlohmann/json.hpp>

#include <cstdlib>

namespace lumenote::test {

void MainWindowTest::SetUp() {
  // An ASSERT that fails in SetUp ends SetUp, and gtest then skips the test body.
  ASSERT_EQ(PrepareRuntime(root_.path()), 0);
  PlaceGeneratedModels(root_.path());
  cwd_ = std::make_unique<TWorkingDirectory>(root_ / "bin");
  SetErrorReporter([this](const QString& message) { errors_ << message; });
}

void MainWindowTest::TearDown() {
  // The window goes first, while its data module is still installed; settings go back to their
  // defaults so that nothing carries into the next test.
  DestroyWindow();
  SetErrorReporter({});
  cwd_.reset();
  AppSetting() = TSetting();
}

TFormMain& MainWindowTest::CreateWindow() {
  dataModule_ = std::make_unique<TdmApp>(kCatalogueFile);
  // The module is installed and created before the form exists, so the form is built with a data
  // module in place.
  SetDmApp(dataModule_.get());
  dataModule_->DataModuleCreate();
  form_ = std::make_unique<TFormMain>();
  form_->FormCreate();
  form_->show();
  form_->UpdateActions();
  WaitForLists();
  return *form_;
}

void MainWindowTest::DestroyWindow() {
  form_.reset();
  // The pointer is cleared before the module is destroyed, so no dangling pointer stays installed.
  SetDmApp(nullptr);
  dataModule_.reset();
}

void MainWindowTest::WaitForLists() {
  EXPECT_TRUE(RunEventsUntil([this] {
    return !form_->RecordingsLoading() && !form_->ClipsLoading() && !form_->StationsLoading();
  },
                           std::chrono::seconds(20)));
}

void MainWindowTest::ServeFor(std::chrono::milliseconds time) {
  // The predicate never holds, so this always runs for the full time.
  RunEventsUntil([] { return false; }, time);
}

QImage MainWindowTest::GrabScreen() const {
  QScreen* screen = form_->windowHandle()->screen();
  return screen->grabWindow(form_->winId()).toImage();
}

void MainWindowTest::SaveScreenshot(const QImage& image, const std::string& name) {
  const auto folder = BinaryDir() / "tests" / "app" / "screenshots";
  std::filesystem::create_directories(folder);
  EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG")) << name;
}

void MainWindowTest::Photograph(const std::string& name) {
  ServeFor(std::chrono::milliseconds(50));  // layouts settle and the page paints
  const QImage image = GrabScreen();
  // 712 by 480 is the expected window size; any other size means the layout changed.
  EXPECT_EQ(image.size(), QSize(712, 480)) << name;
  SaveScreenshot(image, name);
}

TLocalStation* StationWindowTest::station_ = nullptr;

void StationWindowTest::StartStation(TLocalStation::TOptions options) {
  // Created once per suite; TearDownTestSuite deletes it.
  station_ = new TLocalStation(std::move(options));
  station_->Start();
}

void StationWindowTest::TearDownTestSuite() {
  delete station_;
  station_ = nullptr;
}

void StationWindowTest::SetUp() {
  MainWindowTest::SetUp();
  // Overwrites any earlier value, so SDL's disk driver writes this test's sound to
  // root_/device.raw.
  setenv("SDL_DISKAUDIOFILE", (root_ / "device.raw").c_str(), 1);
}

void StationWindowTest::WriteStations(const std::vector<std::pair<std::string, std::string>>& stations) {
  const std::string picture = (root_ / "Data" / "station-npr.png").string();
  nlohmann::json directory = nlohmann::json::array();
  // Every station gets the same cover, root_/Data/station-npr.png.
  for (const auto& [name, url] : stations) directory.push_back({{"name", name}, {"image", picture}, {"url", url}});
  WriteFileBytes(RuntimePath(root_.path(), kStationFile), directory.dump());
}

}  // namespace lumenote::test
