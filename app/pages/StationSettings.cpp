/*
 * Adds a Stations tab with a single switch for reconnecting dropped stations. The switch writes
 * and saves its preference on each toggle. The page reloads the switch from the store every time
 * it is shown, so it is correct even when the file is read after the window is built. The toggle
 * handler holds the store by reference, so the store must outlive the page.
 */
#include "app/pages/StationSettings.h"

#include "platform/DebugOutput.h"

#include <QCheckBox>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

namespace lumenote {
namespace {

// Shows the preferences as they are whenever it is shown: they are read from the file after the
// window is built.
class TStationSettingsPage : public QWidget {
 public:
  explicit TStationSettingsPage(TPreferences& preferences) : FPreferences(preferences) {}
  QCheckBox* chkReconnect = nullptr;

 protected:
  void showEvent(QShowEvent* event) override {
    // The blocker keeps toggled from firing, so showing the stored value neither writes the
    // preference nor saves the file.
    const QSignalBlocker quiet(chkReconnect);
    chkReconnect->setChecked(FPreferences.Get(kReconnectDropped));
    QWidget::showEvent(event);
  }

 private:
  TPreferences& FPreferences;
};

}  // namespace

QCheckBox* AddStationSettingsTab(QTabWidget* tabs, TPreferences& preferences) {
  auto* page = new TStationSettingsPage(preferences);
  page->setObjectName(QStringLiteral("itemStations"));
  auto* reconnect = new QCheckBox(QStringLiteral("Reconnect a station that drops"), page);
  const QString waits = QStringLiteral("Tried again after 1, 2, 4 and more seconds, at most a minute apart");
  reconnect->setToolTip(waits);
  reconnect->setAccessibleDescription(waits);
  reconnect->setObjectName(QStringLiteral("chkReconnect"));
  page->chkReconnect = reconnect;
  // The store is captured by reference. The value is set before saving, so it stays in force even
  // when Save throws.
  QObject::connect(reconnect, &QCheckBox::toggled, page, [&preferences](bool on) {
    preferences.Set(kReconnectDropped, on);
    try {
      preferences.Save();
    } catch (const std::exception& error) {
      // A failed save is only written to the debug output. The page shows no error.
      OutputDebugLine(std::string("preferences: ") + error.what());  // in force until the program ends
    }
  });
  auto* layout = new QVBoxLayout(page);
  layout->addWidget(reconnect);
  layout->addStretch(1);
  tabs->addTab(page, QStringLiteral("Stations"));
  return reconnect;
}

}  // namespace lumenote
