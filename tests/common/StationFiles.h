#pragma once
// A folder for the station directory's and station editor's tests: "station.png" (a small
// picture), "broken.png" (no picture) and the directory file "config.json", read back with the
// window's own reader. The test target links lumenote_app.
#include "app/StationDirectory.h"
#include "tests/common/TestSupport.h"

#include <QImage>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace lumenote::test {

using NameUrl = std::pair<std::string, std::string>;

class TStationFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(Picture())));
    WriteFileBytes(dir / "broken.png", "not a picture");
  }

  std::string Picture() const { return (dir / "station.png").string(); }
  std::filesystem::path File() const { return dir / "config.json"; }

  // The stations as the window's own reader sees the file, from the program's working directory
  // (the folder), where relative picture names are found.
  std::vector<NameUrl> ReadByWindow() const {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    TRadioList list;
    LoadRadioList(File().string(), list);
    std::filesystem::current_path(cwd);
    std::vector<NameUrl> stations;
    for (const auto& radio : list) stations.emplace_back(radio->Name(), radio->Url());
    return stations;
  }

  TempDir dir;
};

}  // namespace lumenote::test
