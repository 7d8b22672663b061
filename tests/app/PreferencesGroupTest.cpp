// The preferences group of the Setting page: every change is in force and saved at once, outside
// Apply and Reset; a file that could not be read is never overwritten by a change.
#include "app/pages/SettingPage.h"
#include "store/JsonFile.h"
#include "tests/common/TestSupport.h"

#include <QAction>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumenote {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// One preference per row kind, each with its key and default. The tests read them back through the
// group's store and through a fresh store loaded from the file.
constexpr TPreference<bool> kSwitch{"Switch", true};
constexpr TPreference<std::string> kChoice{"Choice", "detect"};
constexpr TPreference<double> kNumber{"Number", 0.5};
constexpr TPreference<std::string> kText{"Text", "https://example.invalid"};

// Loads the store from file, then builds one row of each kind. OnChanged records each reported key
// in order, so tests can count the notifications.
struct GroupFixture {
  explicit GroupFixture(const std::filesystem::path& file) {
    store.Load(file);
    group.AddSwitch(kSwitch, "A switch", "Default: on");
    group.AddChoice(kChoice, "A choice", {{"detect", "Detect"}, {"eng_Latn", "English"}}, "Default: Detect");
    group.AddNumber(kNumber, "A number", 0.1, 0.9, 0.05, "Default: 0.50");
    group.AddText(kText, "A text", "Default: https://example.invalid");
    group.OnChanged = [this](const std::string& key) { changed.push_back(key); };
  }
  QCheckBox* Switch() { return group.findChildren<QCheckBox*>().at(0); }
  QComboBox* Choice() { return group.findChildren<QComboBox*>().at(0); }
  // The text row is picked by its accessible name rather than by its position among the group's
  // line edits.
  QLineEdit* Text() {
    for (auto* edit : group.findChildren<QLineEdit*>())
      if (edit->accessibleName() == "A text") return edit;
    return nullptr;
  }
  TPreferences store;
  // Declared after store, so store exists when the group is built with a reference to it.
  TPreferencesGroup group{store};
  std::vector<std::string> changed;
};

TEST(PreferencesGroup, RowsShowTheDefaultsAndEveryChangeIsSavedAtOnce) {
  TempDir dir;
  const auto file = dir / "Preferences.json";
  GroupFixture f(file);
  EXPECT_TRUE(f.Switch()->isChecked());
  EXPECT_EQ(f.Choice()->currentText(), "Detect");
  EXPECT_EQ(f.Switch()->accessibleName(), "A switch");
  EXPECT_EQ(f.Switch()->accessibleDescription(), "Default: on");
  // Loading and building the rows write nothing.
  EXPECT_FALSE(std::filesystem::exists(file));  // nothing chosen, nothing written

  f.Switch()->setChecked(false);
  f.Choice()->setCurrentIndex(1);
  f.Text()->setText("https://directory.example/");
  // The text row commits when editing finishes, and setText does not emit that signal, so it is
  // sent by hand.
  emit f.Text()->editingFinished();
  EXPECT_EQ(f.changed, (std::vector<std::string>{"Switch", "Choice", "Text"}));
  TPreferences onDisk;
  ASSERT_TRUE(onDisk.Load(file));
  EXPECT_FALSE(onDisk.Get(kSwitch));
  EXPECT_EQ(onDisk.Get(kChoice), "eng_Latn");
  EXPECT_EQ(onDisk.Get(kText), "https://directory.example/");
  // The untouched number is absent from the file rather than written with its default.
  EXPECT_FALSE(onDisk.Has(kNumber.Key));
  EXPECT_FALSE(f.group.lblSaveError->isVisibleTo(&f.group));

  // A stored value the list does not know shows the default's item; Refresh raises nothing.
  f.store.Set(kChoice, "xxx_Xxxx");
  f.group.Refresh();
  EXPECT_EQ(f.Choice()->currentText(), "Detect");
  EXPECT_EQ(f.changed.size(), 3u);

  // Defaults resets all four rows and reports each one, so the count is 3 + 4 = 7. A preference at
  // its default is removed from the file, not written.
  f.group.btnDefaults->click();
  EXPECT_TRUE(f.Switch()->isChecked());
  ASSERT_TRUE(onDisk.Load(file));
  EXPECT_FALSE(onDisk.Has(kSwitch.Key));
  EXPECT_EQ(f.changed.size(), 7u);  // every row told
}

TEST(PreferencesGroup, AnUnreadableFileStaysAsItIsAndTheChangeIsInForceForTheRun) {
  TempDir dir;
  const auto file = dir / "Preferences.json";
  // Broken JSON makes Load fail, and from then on changes must leave the file as it is.
  WriteFileBytes(file, "{ broken");
  GroupFixture f(file);
  f.Switch()->setChecked(false);
  // The change is in force in memory for the run although it was not saved.
  EXPECT_FALSE(f.store.Get(kSwitch));
  EXPECT_EQ(ReadFileBytes(file), "{ broken");
  EXPECT_TRUE(f.group.lblSaveError->isVisibleTo(&f.group));
  EXPECT_NE(f.group.lblSaveError->text().indexOf("Not saved"), -1);
  // The file loads afterwards and the error line hides again.
  f.group.btnDefaults->click();  // the user's way out: the file is written anew
  TPreferences onDisk;
  EXPECT_TRUE(onDisk.Load(file));
  EXPECT_FALSE(f.group.lblSaveError->isVisibleTo(&f.group));
}

TEST(PreferencesGroup, APreferenceChangedOnTheSettingPageLeavesApplyAndResetAlone) {
  TempDir dir;
  TPreferences store;
  store.Load(dir / "Preferences.json");
  QAction apply, reset;
  TSettingPage page(&apply, &reset, store);
  TSetting setting;
  page.FillSettingPage(setting);
  ASSERT_EQ(page.tbcSetting->tabText(2), "Preferences");
  page.grpPreferences->AddSwitch(kSwitch, "A switch", "Default: on");
  page.grpPreferences->findChildren<QCheckBox*>().back()->setChecked(false);
  // Differs compares the page with setting, and a preference change is not a difference, so Apply
  // and Reset keep their state.
  EXPECT_FALSE(page.Differs(setting));
  EXPECT_FALSE(store.Get(kSwitch));
}

}  // namespace
}  // namespace lumenote
