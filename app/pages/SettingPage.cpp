/*
 * Builds the Setting page as three tabs with Apply and Reset on a bottom toolbar. The Transcribe
 * and Translate tabs hold plain controls that only change the settings through the two handlers.
 * FillSettingPage copies a TSetting into the controls; actApplyExecute copies the controls back,
 * hands the languages on and saves; Differs compares the two. The Preferences tab wraps a
 * TPreferencesGroup filled by AddPreferenceRows, and it writes its own store apart from these
 * handlers.
 */
#include "app/pages/SettingPage.h"

#include "app/pages/PreferenceRows.h"
#include "app/pages/ToolBarNames.h"

#include <QFormLayout>
#include <QScrollArea>
#include <QToolBar>
#include <QVBoxLayout>

namespace lumenote {
namespace {

// The language names in the order the combo boxes list them.
const char* const kLanguageNames[] = {"English", "Spanish", "French",   "German",
                                      "Russian", "Chinese", "Japanese", "Portuguese"};

QSpinBox* SpinBox(int minimum, int maximum, int value) {
  auto* box = new QSpinBox;
  // The range is set before the value, so the value is clamped into the given range rather than
  // into the spin box's default range.
  box->setRange(minimum, maximum);
  box->setValue(value);
  return box;
}

QComboBox* LanguageBox() {
  auto* box = new QComboBox;
  for (const char* name : kLanguageNames) box->addItem(QString::fromLatin1(name));
  // No language is selected until FillSettingPage picks one. An unselected box reaches Apply as
  // empty text.
  box->setCurrentIndex(-1);
  return box;
}

QToolButton* ActionButton(QToolBar* bar, QAction* action) {
  auto* button = new QToolButton(bar);
  // The button takes its text, icon and enabled state from the action, so Apply and Reset follow
  // the actions' state.
  button->setDefaultAction(action);
  button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bar->addWidget(button);
  return button;
}

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

TSettingPage::TSettingPage(QAction* actApply, QAction* actReset, TPreferences& preferences, QWidget* parent)
    : QWidget(parent) {
  tbcSetting = new QTabWidget(this);
  itemTranscribe = CreateTranscribeSettings();
  itemTranslate = CreateTranslateSettings();
  itemPreferences = CreatePreferences(preferences);
  tbcSetting->addTab(itemTranscribe, QStringLiteral("Transcribe"));
  tbcSetting->addTab(itemTranslate, QStringLiteral("Translate"));
  // The tab order is fixed: Transcribe, Translate, Preferences. The preferences tab is created
  // from the store given to the constructor.
  tbcSetting->addTab(itemPreferences, QStringLiteral("Preferences"));

  auto* toolbar = new QToolBar(this);
  toolbar->setIconSize(QSize(32, 32));
  // Runs once, while the bar is still empty, and names the bar's overflow button only if Qt has
  // already created it.
  NameOverflowButton(*toolbar);
  auto* spacer = new QWidget(toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  // The expanding spacer takes the free width, which pushes Apply and Reset to the right end of
  // the bar.
  toolbar->addWidget(spacer);
  btnApply = ActionButton(toolbar, actApply);
  btnReset = ActionButton(toolbar, actReset);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // The tabs take all extra height and the toolbar stays at the bottom.
  layout->addWidget(tbcSetting, 1);
  layout->addWidget(toolbar);
}

QWidget* TSettingPage::CreateTranscribeSettings() {
  auto* page = new QWidget;
  // These values are placeholders until FillSettingPage copies the settings in: 16..64 with 24 for
  // the font size, and 3..30 with 7 for the duration.
  edtFontSize = SpinBox(16, 64, 24);
  cbbColor = new TColorComboBox;
  cbbColor->SetColor(0xFFFFFF00);
  edtDuration = SpinBox(3, 30, 7);
  auto* form = new QFormLayout(page);
  form->addRow(QStringLiteral("Font Size"), edtFontSize);
  form->addRow(QStringLiteral("Font Color"), cbbColor);
  form->addRow(QStringLiteral("Transcribe Buffer Duration(seoncds)"), edtDuration);
  return page;
}

QWidget* TSettingPage::CreateTranslateSettings() {
  auto* page = new QWidget;
  edtTransFontSize = SpinBox(16, 64, 24);
  cbbTransColor = new TColorComboBox;
  cbbTransColor->SetColor(0xFFF5F5F5);
  cbbSrcLang = LanguageBox();
  cbbTgtLang = LanguageBox();
  edtTransTh = SpinBox(16, 64, 18);  // shown clamped to 16 until the settings are filled in
  auto* form = new QFormLayout(page);
  form->addRow(QStringLiteral("Font Size"), edtTransFontSize);
  form->addRow(QStringLiteral("Font Color"), cbbTransColor);
  form->addRow(QStringLiteral("Source Language"), cbbSrcLang);
  form->addRow(QStringLiteral("Target Language"), cbbTgtLang);
  form->addRow(QStringLiteral("Translate Text Threshold"), edtTransTh);
  return page;
}

QWidget* TSettingPage::CreatePreferences(TPreferences& preferences) {
  grpPreferences = new TPreferencesGroup(preferences);
  // Rows are added before the group is placed in the scroll area. widgetResizable lets the group
  // follow the area's width, and the area scrolls when there are too many rows.
  AddPreferenceRows(*grpPreferences);
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setWidget(grpPreferences);
  return scroll;
}

void TSettingPage::FillSettingPage(const TSetting& setting) {
  edtFontSize->setValue(setting.FontSize());
  edtTransFontSize->setValue(setting.TransFontSize());
  edtDuration->setValue(setting.TranscribeBufferDuration());
  cbbColor->SetColor(setting.FontColor());
  cbbTransColor->SetColor(setting.TransFontColor());
  edtTransTh->setValue(setting.TranslationTh());
  // Languages are matched by their display names. A name not in the box makes findText return -1,
  // which clears the selection.
  cbbSrcLang->setCurrentIndex(cbbSrcLang->findText(ToQString(setting.SourceLangDisplay())));
  cbbTgtLang->setCurrentIndex(cbbTgtLang->findText(ToQString(setting.TargetLangDisplay())));
}

void TSettingPage::actApplyExecute(TSetting& setting, const std::string& file,
                                   const TLanguagesEvent& takeLanguages) {
  setting.SetFontSize(edtFontSize->value());
  setting.SetFontColor(cbbColor->Color());
  setting.SetTransFontSize(edtTransFontSize->value());
  setting.SetTransFontColor(cbbTransColor->Color());
  setting.SetTranscribeBufferDuration(edtDuration->value());
  // The combo box's display text is turned into a code. With nothing selected, this lookup stops
  // the method before takeLanguages is called and before Save.
  setting.SetSourceLang(setting.GetLangCode(cbbSrcLang->currentText().toStdString()));
  setting.SetTargetLang(setting.GetLangCode(cbbTgtLang->currentText().toStdString()));
  // takeLanguages gets the codes just stored, before the threshold is stored and before the file
  // is written.
  if (takeLanguages) takeLanguages(setting.SourceLang(), setting.TargetLang());
  setting.SetTranslationTh(edtTransTh->value());
  setting.Save(file);
}

bool TSettingPage::Differs(const TSetting& setting) const {
  // Languages are compared as display text, so an empty box differs from any setting with a
  // display name. Each other control is compared by value.
  return edtFontSize->value() != setting.FontSize() || cbbColor->Color() != setting.FontColor() ||
         edtTransFontSize->value() != setting.TransFontSize() ||
         cbbTransColor->Color() != setting.TransFontColor() ||
         edtDuration->value() != setting.TranscribeBufferDuration() ||
         cbbSrcLang->currentText() != ToQString(setting.SourceLangDisplay()) ||
         cbbTgtLang->currentText() != ToQString(setting.TargetLangDisplay()) ||
         edtTransTh->value() != setting.TranslationTh();
}

}  // namespace lumenote
