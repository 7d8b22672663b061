#pragma once
// A test suite that shares one local station on loopback (icecast with its MP3 and AAC mounts),
// started before the suite's first test and stopped after its last. The test target links
// lumenote_station.
#include "tools/station/LocalStation.h"

#include <gtest/gtest.h>

#include <memory>

namespace lumenote::test {

class TStationSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    station = std::make_unique<TLocalStation>();
    station->Start();
  }
  static void TearDownTestSuite() { station.reset(); }
  static inline std::unique_ptr<TLocalStation> station;
};

}  // namespace lumenote::test
