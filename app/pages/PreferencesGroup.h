#pragma once
// TPreferencesGroup: the preferences (store/Preferences.h) on the Setting page, in a group of
// their own. Unlike the eight settings above them they have no Apply or Reset: a change is in
// force and saved at once, and every row states the value in force while the user chose none.
//
// A feature adds its row with one call of a row builder (AddSwitch, AddChoice, AddNumber,
// AddText); the builder shows the stored value, stores and saves every change, and then raises
// OnChanged with the preference's key so that the owner can hand the new value to whoever uses
// it. The application's rows are listed in app/pages/PreferenceRows.cpp.
//
// A save that fails (a file that could not be read at start is never overwritten; a folder that
// cannot be written) keeps the value in force for this run and says why under the rows; "Use the
// defaults" forgets every preference and saves the file anew.
//
// UI thread only.

#include "store/Preferences.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lumenote {

class TPreferencesGroup : public QGroupBox {
 public:
  using TChangedEvent = std::function<void(const std::string& key)>;
  // One item of a choice: the value stored and the text shown.
  using TChoiceItem = std::pair<std::string, QString>;

  explicit TPreferencesGroup(TPreferences& store, QWidget* parent = nullptr);

  // Row builders. caption names the control (its label and its accessible name); defaultText
  // says what is in force when nothing was chosen ("Default: on").
  QCheckBox* AddSwitch(const TPreference<bool>& preference, const QString& caption, const QString& defaultText);
  QComboBox* AddChoice(const TPreference<std::string>& preference, const QString& caption,
                       const std::vector<TChoiceItem>& items, const QString& defaultText);
  QDoubleSpinBox* AddNumber(const TPreference<double>& preference, const QString& caption, double minimum,
                            double maximum, double step, const QString& defaultText);
  QLineEdit* AddText(const TPreference<std::string>& preference, const QString& caption, const QString& defaultText);

  // Shows the store's values again (after it was loaded or reset).
  void Refresh();

  TPreferences& Store() { return FStore; }

  // After a preference was changed from the page (the store holds the new value; saved or not).
  TChangedEvent OnChanged;

  QLabel* lblSaveError = nullptr;    // why the last change could not be saved; hidden when it was
  QPushButton* btnDefaults = nullptr;  // "Use the defaults"

 private:
  void AddRow(const QString& caption, QWidget* control, const QString& defaultText);
  // Saves the store and raises OnChanged for key; not while Refresh fills the controls.
  void Changed(const std::string& key);
  void UseDefaults();
  void ShowStored(const std::function<void()>& show);
  void SaveStore();

  TPreferences& FStore;
  QFormLayout* FForm = nullptr;
  std::vector<std::function<void()>> FShowStored;  // one per row: the control from the store
  std::vector<std::string> FKeys;                  // the rows' keys, in order
  bool FRefreshing = false;
};

}  // namespace lumenote
