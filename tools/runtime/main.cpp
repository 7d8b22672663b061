// lumenote-runtime <runtime folder>: prepares the runtime folder and tells which models are
// missing. Exit code 0 when the folder is ready (models or not), 1 on an error, 2 on bad usage.
#include "tools/runtime/RuntimeFolder.h"

#include <QGuiApplication>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: lumenote-runtime <runtime folder>\n";
    return 2;
  }
  // The pictures are drawn off screen whatever display there is.
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  try {
    lumenote::runtime::PrepareRuntimeFolder(argv[1], std::cout);
    lumenote::runtime::ReportMissingModels(argv[1], std::cout);
  } catch (const std::exception& error) {
    std::cerr << "lumenote-runtime: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
