// Lumenote: internet radio with live transcription and translation.
#include "app/StartUp.h"
#include "platform/ProcessMemory.h"
#include "store/Setting.h"

#include <QApplication>

int main(int argc, char** argv) {
  lumenote::KeepLargeBlocksMapped();
  // The settings object exists, with its defaults, before anything else; the file is read when
  // the main window is created.
  lumenote::AppSetting();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumenote"));
  QGuiApplication::setDesktopFileName(QStringLiteral("lumenote"));
  return lumenote::RunLumenote();
}
