#include "app/StartUp.h"

#include "app/Ending.h"
#include "app/FormMain.h"
#include "platform/DebugOutput.h"
#include "platform/ProcessMemory.h"
#include "platform/QuitSignals.h"
#include "store/DataModule.h"
#include "store/Setting.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>

#include <chrono>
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

int RunLumenote(const TShownEvent& shown) {
  TdmApp dataModule(kCatalogueFile);
  SetDmApp(&dataModule);
  try {
    dataModule.DataModuleCreate();
  } catch (const std::exception& error) {
    ReportError(QString::fromStdString(error.what()));
  }

  // A signal that comes while the window is made waits in the signal pipe for the message loop.
  std::unique_ptr<TFormMain> form;
  int quitSignal = 0;
  std::chrono::steady_clock::time_point quitAsked;
  const TQuitSignals quitSignals([&](int signal) {
    quitSignal = signal;
    quitAsked = std::chrono::steady_clock::now();
    OutputDebugFormat("signal %d: closing the windows", signal);
    if (form) CloseAllWindows(*form);
  });

  int exitCode = 1;
  try {
    form = std::make_unique<TFormMain>();
    form->FormCreate();
    form->show();
    if (shown) shown(*form);
    const TEndAtExit endAtExit(*form);
    exitCode = QApplication::exec();
  } catch (const std::exception& error) {
    form.reset();
    ReportError(QString::fromStdString(error.what()));
    exitCode = 1;
  }
  form.reset();  // the window's shutdown: the recording finished, every worker ended
  if (quitSignal != 0) {
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - quitAsked);
    OutputDebugFormat("shutdown: ended %lld ms after signal %d", static_cast<long long>(took.count()), quitSignal);
  }
  SetDmApp(nullptr);
  return exitCode;
}

int RunProgram(int argc, char** argv, const TShownEvent& shown) {
  KeepLargeBlocksMapped();
  // The settings object exists, with its defaults, before anything else; the file is read when
  // the main window is created.
  AppSetting();
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lumenote"));
  QGuiApplication::setDesktopFileName(QStringLiteral("lumenote"));
  return RunLumenote(shown);
}

}  // namespace lumenote
