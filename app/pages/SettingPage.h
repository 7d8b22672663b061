#pragma once
// The Setting page: the eight settings of AppSetting on two sub-pages, Transcribe and Translate,
// with Apply and Reset in a bottom toolbar, and a third sub-page, Preferences, whose group
// (TPreferencesGroup) saves every change at once and is outside Apply and Reset.
//
// UI thread only.

#include "app/ColorComboBox.h"
#include "app/pages/PreferencesGroup.h"
#include "store/Setting.h"

#include <QAction>
#include <QComboBox>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <string>

namespace lumenote {

class TSettingPage : public QWidget {
 public:
  // The preferences group shows and edits preferences (the process's one store by default).
  TSettingPage(QAction* actApply, QAction* actReset, TPreferences& preferences = Preferences(),
               QWidget* parent = nullptr);

  // Copies the settings into the controls; a language code outside the language map selects
  // nothing. Reset's execute handler.
  void FillSettingPage(const TSetting& setting);

  // Stores the page into setting and saves it to file. The languages are handed to
  // takeLanguages (source, target) right after they are stored. A language box with nothing
  // selected stops it with the language map's error: what was stored before stays, nothing is
  // handed over or saved.
  using TLanguagesEvent = std::function<void(const std::string& source, const std::string& target)>;
  void actApplyExecute(TSetting& setting, const std::string& file, const TLanguagesEvent& takeLanguages);

  // Whether any control differs from its setting.
  bool Differs(const TSetting& setting) const;

  QTabWidget* tbcSetting = nullptr;
  QWidget* itemTranscribe = nullptr;
  QWidget* itemTranslate = nullptr;
  QWidget* itemPreferences = nullptr;
  TPreferencesGroup* grpPreferences = nullptr;
  QToolButton* btnApply = nullptr;
  QToolButton* btnReset = nullptr;
  QSpinBox* edtFontSize = nullptr;
  TColorComboBox* cbbColor = nullptr;
  QSpinBox* edtDuration = nullptr;
  QSpinBox* edtTransFontSize = nullptr;
  TColorComboBox* cbbTransColor = nullptr;
  QComboBox* cbbSrcLang = nullptr;
  QComboBox* cbbTgtLang = nullptr;
  QSpinBox* edtTransTh = nullptr;

 private:
  QWidget* CreateTranscribeSettings();
  QWidget* CreateTranslateSettings();
  QWidget* CreatePreferences(TPreferences& preferences);
};

}  // namespace lumenote
