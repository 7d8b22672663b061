#include "app/Ending.h"

#include "app/FormMain.h"
#include "app/StartUp.h"
#include "platform/DebugOutput.h"
#include "platform/UiThread.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace lumenote {
namespace {

constexpr int kCloseRetryMs = 50;
// Windows stacked over the main window that an exit() closes; more would be a close refused.
constexpr int kMostStackedWindows = 16;

QWidget* TopmostOtherWindow(const QWidget& mainWindow) {
  if (QWidget* popup = QApplication::activePopupWidget()) return popup;
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window != &mainWindow && window->isVisible()) return window;
  }
  return nullptr;
}

TFormMain* gOpenWindow = nullptr;

void EndAtExit() {
  TFormMain* form = std::exchange(gOpenWindow, nullptr);
  if (form == nullptr || !IsUiThread()) return;
  const auto begun = std::chrono::steady_clock::now();
  OutputDebugLine("exit() with the window open: finishing what runs");
  // No message box can be shown any more: errors go to the debug output.
  SetErrorReporter([](const QString& message) { OutputDebugLine(message.toStdString()); });
  for (int i = 0; i < kMostStackedWindows; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) break;
    modal->close();
  }
  form->Shutdown();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begun);
  OutputDebugFormat("shutdown: finished %lld ms after exit()", static_cast<long long>(took.count()));
}

}  // namespace

void CloseAllWindows(QWidget& mainWindow) {
  if (QWidget* window = TopmostOtherWindow(mainWindow)) {
    window->close();
    QTimer::singleShot(kCloseRetryMs, &mainWindow, [&mainWindow] { CloseAllWindows(mainWindow); });
    return;
  }
  mainWindow.close();
}

TEndAtExit::TEndAtExit(TFormMain& form) {
  // Registered once, as late as can be: exit() runs it before it destroys the static objects
  // made before it, the UI thread's helper and the media libraries' among them.
  [[maybe_unused]] static const bool registered = std::atexit(EndAtExit) == 0;
  gOpenWindow = &form;
}

TEndAtExit::~TEndAtExit() { gOpenWindow = nullptr; }

}  // namespace lumenote
