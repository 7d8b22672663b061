#include "app/StartUp.h"

#include "app/FormMain.h"
#include "platform/DebugOutput.h"
#include "store/DataModule.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <memory>

namespace lumenote {
namespace {

TErrorReporter& Reporter() {
  static TErrorReporter reporter;
  return reporter;
}

bool HasScreen() {
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

void ShowErrorMessage(const QString& message) {
  OutputDebugLine(message.toStdString());
  // Timers keep running inside the box's own loop; a second failure meanwhile goes to the debug
  // output only, instead of stacking boxes.
  static bool showing = false;
  if (!HasScreen() || showing) return;
  showing = true;
  QMessageBox::critical(nullptr, QStringLiteral("Lumenote"), message);
  showing = false;
}

void SetErrorReporter(TErrorReporter reporter) { Reporter() = std::move(reporter); }

void ReportError(const QString& message) {
  if (Reporter()) {
    Reporter()(message);
  } else {
    ShowErrorMessage(message);
  }
}

void RunGuarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ReportError(QString::fromStdString(error.what()));
  }
}

int RunLumenote() {
  TdmApp dataModule(kCatalogueFile);
  SetDmApp(&dataModule);
  try {
    dataModule.DataModuleCreate();
  } catch (const std::exception& error) {
    ReportError(QString::fromStdString(error.what()));
  }

  int exitCode = 1;
  try {
    auto form = std::make_unique<TFormMain>();
    form->FormCreate();
    form->show();
    exitCode = QApplication::exec();
  } catch (const std::exception& error) {
    ReportError(QString::fromStdString(error.what()));
    exitCode = 1;
  }
  SetDmApp(nullptr);
  return exitCode;
}

}  // namespace lumenote
