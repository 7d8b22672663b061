// Every test binary runs its tests on the thread that owns a QApplication, so the tests play the
// UI thread's part: workers reach them through the platform helper, and tests wait with
// ServeUiUntil.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Without a display the offscreen platform stands in; CTest sets it for every test anyway.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
