/*
 * Shows preferences as rows of controls that are in force and saved as soon as they change. Each
 * row builder creates a control, records a closure that copies the store's value into it, records
 * the key, and connects the control's change signal to a handler. That handler writes the store,
 * saves it and raises OnChanged. Every write into a control from the store goes through
 * ShowStored, which sets FRefreshing so that the handlers ignore it. A failed save leaves the new
 * value in the store and shows the reason under the rows.
 */
#include "app/pages/PreferencesGroup.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <exception>

namespace lumenote {

TPreferencesGroup::TPreferencesGroup(TPreferences& store, QWidget* parent)
    : QGroupBox(QStringLiteral("Preferences"), parent), FStore(store) {
  auto* layout = new QVBoxLayout(this);
  auto* note = new QLabel(QStringLiteral("These take effect and are saved at once; Apply and Reset leave them alone."));
  note->setWordWrap(true);
  layout->addWidget(note);
  // The form sits between the note and the save-error label, so rows added later always appear
  // above the error and the defaults button.
  FForm = new QFormLayout;
  layout->addLayout(FForm);
  lblSaveError = new QLabel;
  lblSaveError->setWordWrap(true);
  lblSaveError->setVisible(false);
  layout->addWidget(lblSaveError);
  btnDefaults = new QPushButton(QStringLiteral("Use the defaults"));
  btnDefaults->setAccessibleName(QStringLiteral("Use the defaults for every preference"));
  connect(btnDefaults, &QPushButton::clicked, this, [this] { UseDefaults(); });
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(btnDefaults);
  buttons->addStretch(1);
  layout->addLayout(buttons);
  layout->addStretch(1);
}

void TPreferencesGroup::AddRow(const QString& caption, QWidget* control, const QString& defaultText) {
  control->setAccessibleName(caption);
  control->setAccessibleDescription(defaultText);
  auto* field = new QWidget;
  auto* line = new QHBoxLayout(field);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(control);
  auto* stated = new QLabel(defaultText);
  stated->setWordWrap(true);
  line->addWidget(stated, 1);
  auto* label = new QLabel(caption);
  // The buddy makes the caption's mnemonic and accessibility point at the control, while the
  // default text stays as a plain label beside it.
  label->setBuddy(control);
  FForm->addRow(label, field);
}

QCheckBox* TPreferencesGroup::AddSwitch(const TPreference<bool>& preference, const QString& caption,
                                        const QString& defaultText) {
  auto* box = new QCheckBox;
  AddRow(caption, box, defaultText);
  // The preference is copied so that the closures keep their own key and default rather than a
  // reference to the caller's argument.
  const TPreference<bool> p = preference;
  FShowStored.push_back([this, box, p] { box->setChecked(FStore.Get(p)); });
  FKeys.emplace_back(p.Key);
  connect(box, &QCheckBox::toggled, this, [this, p](bool on) {
    if (FRefreshing) return;
    FStore.Set(p, on);
    Changed(p.Key);
  });
  // The handler is already connected, but the FRefreshing guard stops this first display from
  // writing the store or saving it.
  ShowStored(FShowStored.back());
  return box;
}

QComboBox* TPreferencesGroup::AddChoice(const TPreference<std::string>& preference, const QString& caption,
                                        const std::vector<TChoiceItem>& items, const QString& defaultText) {
  auto* box = new QComboBox;
  for (const auto& [value, text] : items) box->addItem(text, QString::fromStdString(value));
  AddRow(caption, box, defaultText);
  const TPreference<std::string> p = preference;
  FShowStored.push_back([this, box, p] {
    const int index = box->findData(QString::fromStdString(FStore.Get(p)));
    // A stored value the list does not know shows the default's item.
    box->setCurrentIndex(index >= 0 ? index : box->findData(QString::fromUtf8(p.Default)));
  });
  FKeys.emplace_back(p.Key);
  connect(box, &QComboBox::currentIndexChanged, this, [this, box, p](int index) {
    if (FRefreshing || index < 0) return;
    FStore.Set(p, box->itemData(index).toString().toStdString());
    Changed(p.Key);
  });
  ShowStored(FShowStored.back());
  return box;
}

QDoubleSpinBox* TPreferencesGroup::AddNumber(const TPreference<double>& preference, const QString& caption,
                                             double minimum, double maximum, double step,
                                             const QString& defaultText) {
  auto* box = new QDoubleSpinBox;
  box->setRange(minimum, maximum);
  box->setSingleStep(step);
  // Two decimals also mean the value is rounded for display and for storing: a step typed as 0.333
  // becomes 0.33.
  box->setDecimals(2);
  box->setKeyboardTracking(false);  // typing "0.35" stores once, not "0", "0.3" and "0.35"
  AddRow(caption, box, defaultText);
  const TPreference<double> p = preference;
  FShowStored.push_back([this, box, p] { box->setValue(FStore.Get(p)); });
  FKeys.emplace_back(p.Key);
  connect(box, &QDoubleSpinBox::valueChanged, this, [this, p](double value) {
    if (FRefreshing) return;
    FStore.Set(p, value);
    Changed(p.Key);
  });
  ShowStored(FShowStored.back());
  return box;
}

QLineEdit* TPreferencesGroup::AddText(const TPreference<std::string>& preference, const QString& caption,
                                      const QString& defaultText) {
  auto* edit = new QLineEdit;
  AddRow(caption, edit, defaultText);
  const TPreference<std::string> p = preference;
  FShowStored.push_back([this, edit, p] { edit->setText(QString::fromStdString(FStore.Get(p))); });
  FKeys.emplace_back(p.Key);
  // Stored when the user is done with the field, not at every key.
  connect(edit, &QLineEdit::editingFinished, this, [this, edit, p] {
    if (FRefreshing) return;
    const std::string text = edit->text().toStdString();
    // Leaving the field unchanged does not store anything. When the key has never been stored,
    // however, even text equal to the default is stored, and the key becomes explicit.
    if (text == FStore.Get(p) && FStore.Has(p.Key)) return;
    FStore.Set(p, text);
    Changed(p.Key);
  });
  ShowStored(FShowStored.back());
  return edit;
}

// Everything that show triggers synchronously, including the control's change signal, runs while
// FRefreshing is true, so the store is not written back.
void TPreferencesGroup::ShowStored(const std::function<void()>& show) {
  FRefreshing = true;  // what the store holds is no change
  show();
  FRefreshing = false;
}

void TPreferencesGroup::Refresh() {
  // Runs in row order. No row stores or saves anything, and OnChanged is not raised.
  for (const auto& show : FShowStored) ShowStored(show);
}

void TPreferencesGroup::SaveStore() {
  try {
    FStore.Save();
    lblSaveError->clear();
    lblSaveError->setVisible(false);
  } catch (const std::exception& e) {
    // The store already holds the new value, so it stays in force for this run even though the
    // file was not written.
    lblSaveError->setText(QStringLiteral("Not saved (in force until the program ends): ") + QString::fromUtf8(e.what()));
    lblSaveError->setVisible(true);
  }
}

void TPreferencesGroup::Changed(const std::string& key) {
  // Saving comes first, so OnChanged is raised after the save attempt whether it succeeded or not.
  SaveStore();
  if (OnChanged) OnChanged(key);
}

void TPreferencesGroup::UseDefaults() {
  FStore.ResetToDefaults();
  SaveStore();
  // Refresh is guarded, so the controls update without one save per row. The single save above
  // covers every row.
  Refresh();
  if (OnChanged)
    for (const auto& key : FKeys) OnChanged(key);
}

}  // namespace lumenote
