// The Setting page: the eight settings of AppSetting, Apply and Reset.
#include "app/FormMain.h"

#include "store/Setting.h"

#include <QFormLayout>
#include <QVBoxLayout>

namespace lumenote {
namespace {

// The language names in the order the combo boxes list them.
const char* const kLanguageNames[] = {"English", "Spanish", "French",   "German",
                                      "Russian", "Chinese", "Japanese", "Portuguese"};

// The range is set before the value, so QSpinBox clamps the value into the range.
QSpinBox* SpinBox(int minimum, int maximum, int value) {
  auto* box = new QSpinBox;
  box->setRange(minimum, maximum);
  box->setValue(value);
  return box;
}

// Lists the eight names in kLanguageNames order. Index -1 leaves nothing selected and currentText
// empty until FillSettingPage picks a language.
QComboBox* LanguageBox() {
  auto* box = new QComboBox;
  for (const char* name : kLanguageNames) box->addItem(QString::fromLatin1(name));
  box->setCurrentIndex(-1);
  return box;
}

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The Setting tab holds an inner tab widget with the Transcribe and Translate pages, and a toolbar
// below it. The expanding spacer pushes Apply and Reset to the toolbar's right end.
void TFormMain::CreateSettingPage() {
  itemSetting = new QWidget;
  tbcMain->addTab(itemSetting, QStringLiteral("Setting"));
  tbcSetting = new QTabWidget(itemSetting);
  itemTranscribe = CreateTranscribeSettings();
  itemTranslate = CreateTranslateSettings();
  tbcSetting->addTab(itemTranscribe, QStringLiteral("Transcribe"));
  tbcSetting->addTab(itemTranslate, QStringLiteral("Translate"));

  auto* toolbar = new QToolBar(itemSetting);
  toolbar->setIconSize(QSize(32, 32));
  btnApply = new QToolButton(toolbar);
  btnApply->setDefaultAction(actApply);
  btnApply->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btnReset = new QToolButton(toolbar);
  btnReset->setDefaultAction(actReset);
  btnReset->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  auto* spacer = new QWidget(toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  toolbar->addWidget(btnApply);
  toolbar->addWidget(btnReset);

  auto* layout = new QVBoxLayout(itemSetting);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tbcSetting, 1);
  layout->addWidget(toolbar);
}

// Font size ranges over 16 to 64 with default 24, and buffer duration over 3 to 30 with default 7.
// These defaults remain until FillSettingPage loads the stored values.
QWidget* TFormMain::CreateTranscribeSettings() {
  auto* page = new QWidget;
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

QWidget* TFormMain::CreateTranslateSettings() {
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

// Copies every stored value into its widget. The languages are matched by their display name, not
// by their code.
void TFormMain::FillSettingPage() {
  const TSetting& setting = AppSetting();
  edtFontSize->setValue(setting.FontSize());
  edtTransFontSize->setValue(setting.TransFontSize());
  edtDuration->setValue(setting.TranscribeBufferDuration());
  cbbColor->SetColor(setting.FontColor());
  cbbTransColor->SetColor(setting.TransFontColor());
  edtTransTh->setValue(setting.TranslationTh());
  // A code that is not in the language map selects nothing.
  cbbSrcLang->setCurrentIndex(cbbSrcLang->findText(ToQString(setting.SourceLangDisplay())));
  cbbTgtLang->setCurrentIndex(cbbTgtLang->findText(ToQString(setting.TargetLangDisplay())));
}

// Writes every widget into the setting. The language combo boxes show names, so GetLangCode turns
// each name back into a code. Save runs last, so the file receives all eight values together.
void TFormMain::actApplyExecute() {
  TSetting& setting = AppSetting();
  setting.SetFontSize(edtFontSize->value());
  setting.SetFontColor(cbbColor->Color());
  setting.SetTransFontSize(edtTransFontSize->value());
  setting.SetTransFontColor(cbbTransColor->Color());
  setting.SetTranscribeBufferDuration(edtDuration->value());
  setting.SetSourceLang(setting.GetLangCode(cbbSrcLang->currentText().toStdString()));
  setting.SetTargetLang(setting.GetLangCode(cbbTgtLang->currentText().toStdString()));
  // Here the translator receives the new languages once it joins the data module.
  setting.SetTranslationTh(edtTransTh->value());
  setting.Save(kSettingFile);
}

// Compares all eight widgets with the stored values and stops at the first difference. The
// languages are compared by display text, just as FillSettingPage sets them.
bool TFormMain::SettingPageDiffers() const {
  const TSetting& setting = AppSetting();
  return edtFontSize->value() != setting.FontSize() || cbbColor->Color() != setting.FontColor() ||
         edtTransFontSize->value() != setting.TransFontSize() ||
         cbbTransColor->Color() != setting.TransFontColor() ||
         edtDuration->value() != setting.TranscribeBufferDuration() ||
         cbbSrcLang->currentText() != ToQString(setting.SourceLangDisplay()) ||
         cbbTgtLang->currentText() != ToQString(setting.TargetLangDisplay()) ||
         edtTransTh->value() != setting.TranslationTh();
}

// Apply and Reset are enabled only while the page differs from the stored setting. For example,
// changing font size from 24 to 25 enables both, and setting it back to 24 disables both again.
void TFormMain::actResetUpdate() {
  const bool differs = SettingPageDiffers();
  actApply->setEnabled(differs);
  actReset->setEnabled(differs);
}

}  // namespace lumenote
