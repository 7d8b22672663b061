// The window's pages, controls and actions, its start-up with the generated models, the Setting
// page and the station directory.
#include "app/FormMain.h"
#include "app/StationDirectory.h"
#include "platform/RuntimeFiles.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "store/Setting.h"
#include "tests/app/WindowFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace lumenote {
namespace {

using test::MainWindowTest;

TEST_F(MainWindowTest, HasItsPagesControlsAndActionsAndIsPhotographed) {
  TFormMain& form = CreateWindow();
  // errors_ gathers the errors reported while the window was created, and start-up must leave it
  // empty.
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();

  EXPECT_EQ(form.windowTitle(), "Lumenote");
  EXPECT_EQ(form.size(), QSize(712, 480));
  ASSERT_EQ(form.tbcMain->count(), 4);
  EXPECT_EQ(form.tbcMain->tabPosition(), QTabWidget::South);
  const char* tabs[] = {"Home", "Recordings", "My Clips", "Setting"};
  // The four tab labels, in order along the bottom edge.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.tbcMain->tabText(i), tabs[i]);
  EXPECT_EQ(form.tbcMain->currentWidget(), form.itemHome);
  THomePage& home = *form.itemHome;
  TPlayerPage& player = *home.itemPlay;
  EXPECT_EQ(home.tbcRadio->count(), 2);
  EXPECT_EQ(home.tbcRadio->currentWidget(), home.itemRadio);
  EXPECT_EQ(form.itemSetting->tbcSetting->tabText(0), "Transcribe");
  EXPECT_EQ(form.itemSetting->tbcSetting->tabText(1), "Translate");
  EXPECT_EQ(form.itemSetting->tbcSetting->currentWidget(), form.itemSetting->itemTranscribe);
  EXPECT_TRUE(player.swtTranscribe->isChecked());
  EXPECT_TRUE(player.swtTranslate->isChecked());
  EXPECT_EQ(player.swtTranscribe->text(), "Transcribe");
  EXPECT_EQ(player.swtTranslate->text(), "Translate");
  EXPECT_EQ(player.lblRecord->width(), 120);

  // The components: the view shows the radio player, which has the built-in cover; the
  // recogniser and the shared translator are loaded.
  EXPECT_EQ(player.AVView1->Player(), &form.Live().plyRadio);
  EXPECT_FALSE(form.Live().plyRadio.CoverImage().isNull());
  // The recogniser is active with kWhisperModelFile. The shared translator starts with the default
  // settings' codes, eng_Latn to zho_Hans.
  EXPECT_TRUE(form.Live().wisTran.Active());
  EXPECT_EQ(form.Live().wisTran.Model(), kWhisperModelFile);
  EXPECT_TRUE(dmApp().transLang.Active());
  EXPECT_EQ(dmApp().transLang.SourceLang(), "eng_Latn");
  EXPECT_EQ(dmApp().transLang.TargetLang(), "zho_Hans");
  ASSERT_NE(form.DanmakuView(), nullptr);

  // The images come from the program's resources, 48 x 48.
  ASSERT_EQ(form.ilMain.size(), 7u);
  for (const QIcon& icon : form.ilMain) {
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes().value(0), QSize(48, 48));
  }
  // actBack's text is its object name, and actPlay's tooltip and text differ.
  EXPECT_EQ(form.actBack->text(), "actBack");
  EXPECT_EQ(form.actPlay->toolTip(), "Play");
  EXPECT_EQ(form.actPlay->text(), "Pause") << "a player that is not paused offers Pause";
  EXPECT_EQ(form.actRecord->toolTip(), "Record");
  EXPECT_EQ(form.actRecord->text(), "Record");
  EXPECT_EQ(form.actApply->text(), "Apply");
  EXPECT_EQ(form.actReset->text(), "Reset");
  EXPECT_EQ(form.actRefreshRecording->text(), "Refresh");
  // Each list's context menu has its refresh action first.
  EXPECT_EQ(form.itemRecordings->pmRecording->actions().value(0), form.actRefreshRecording);
  EXPECT_EQ(form.itemClips->pmClip->actions().value(0), form.actRefreshClip);
  EXPECT_FALSE(form.actApply->isEnabled()) << "the page equals the settings right after start";
  EXPECT_FALSE(form.actReset->isEnabled());

  // The station directory of the runtime folder, with the stations' pictures.
  ASSERT_EQ(home.lvDir->model()->rowCount(), 6);
  EXPECT_EQ(home.lvDir->model()->index(0, 0).data().toString(), "BBC World Service");
  EXPECT_FALSE(home.lvDir->model()->index(0, 0).data(Qt::DecorationRole).isNull());

  // Each page is made current before its photograph, and the list pages are awaited first.
  Photograph("home");
  form.tbcMain->setCurrentWidget(form.itemRecordings);
  WaitForLists();
  Photograph("recordings");
  form.tbcMain->setCurrentWidget(form.itemClips);
  WaitForLists();
  Photograph("clips");
  form.tbcMain->setCurrentWidget(form.itemSetting);
  Photograph("setting");
  form.itemSetting->tbcSetting->setCurrentWidget(form.itemSetting->itemTranslate);
  Photograph("setting-translate");
  form.itemSetting->tbcSetting->setCurrentWidget(form.itemSetting->itemPreferences);
  Photograph("setting-preferences");
}

TEST_F(MainWindowTest, SettingsFileIsInForceAndApplyHandsTheLanguagesToTheTranslator) {
  // The settings file is saved before the window exists, so the window starts from it.
  TSetting saved;
  saved.SetFontSize(30);
  saved.SetTargetLang("jpn_Jpan");
  saved.SetSourceLang("kor_Hang");  // not in the language map: nothing selected
  saved.Save(root_ / "Data" / "Setting.json");
  TFormMain& form = CreateWindow();
  TSettingPage& page = *form.itemSetting;
  // AppSetting and the page both show the file's values. The colour was not set, so TSetting's
  // default shows.
  EXPECT_EQ(AppSetting().FontSize(), 30);
  EXPECT_EQ(page.edtFontSize->value(), 30);
  EXPECT_EQ(page.cbbTgtLang->currentText(), "Japanese");
  // -1 is QComboBox's index for no selection.
  EXPECT_EQ(page.cbbSrcLang->currentIndex(), -1);
  EXPECT_EQ(page.cbbColor->Color(), 0xFFFFFF00u);
  // The translator has the file's languages from the start, without Apply.
  EXPECT_EQ(dmApp().transLang.SourceLang(), "kor_Hang");
  EXPECT_EQ(dmApp().transLang.TargetLang(), "jpn_Jpan");
  EXPECT_FALSE(form.actApply->isEnabled());

  // UpdateActions is called after each edit to recompute the actions before they are read. A
  // change turns Apply on, and undoing it turns Reset off again.
  page.edtFontSize->setValue(31);
  form.UpdateActions();
  EXPECT_TRUE(form.actApply->isEnabled());
  page.edtFontSize->setValue(30);
  form.UpdateActions();
  EXPECT_FALSE(form.actReset->isEnabled());

  // Apply without a source language stops with the map's error, reported; nothing is saved and
  // the translator keeps its languages.
  page.edtFontSize->setValue(40);
  form.UpdateActions();
  form.actApply->trigger();
  // The language map's error is the only error reported.
  EXPECT_EQ(errors_, QStringList{"Item not found"});
  // AppSetting already holds 40 while the file keeps 30, so the in-memory settings changed before
  // the failure stopped the save.
  EXPECT_EQ(AppSetting().FontSize(), 40);
  TSetting onDisk;
  onDisk.Load(root_ / "Data" / "Setting.json");
  EXPECT_EQ(onDisk.FontSize(), 30);
  EXPECT_EQ(dmApp().transLang.SourceLang(), "kor_Hang");

  // Both languages are chosen by display name, so Apply saves the file and gives the translator
  // their codes: French becomes fra_Latn and German deu_Latn.
  page.cbbSrcLang->setCurrentText("French");
  page.cbbTgtLang->setCurrentText("German");
  form.UpdateActions();
  form.actApply->trigger();
  onDisk.Load(root_ / "Data" / "Setting.json");
  EXPECT_EQ(onDisk.FontSize(), 40);
  EXPECT_EQ(onDisk.SourceLang(), "fra_Latn");
  EXPECT_EQ(dmApp().transLang.SourceLang(), "fra_Latn");
  EXPECT_EQ(dmApp().transLang.TargetLang(), "deu_Latn");
  form.UpdateActions();
  // After a successful Apply, the page equals the settings again.
  EXPECT_FALSE(form.actApply->isEnabled());

  // Reset copies the settings back over an edit.
  page.edtTransTh->setValue(40);
  form.UpdateActions();
  // Reset copies the threshold back from AppSetting.
  form.actReset->trigger();
  EXPECT_EQ(page.edtTransTh->value(), AppSetting().TranslationTh());
}

TEST_F(MainWindowTest, StartUpEndsWhenAModelOrTheSettingsCannotBeLoaded) {
  // Each path is resolved under the test's runtime root, as the program would resolve it.
  const auto speechModel = RuntimePath(root_.path(), kWhisperModelFile);
  const auto translateModel = RuntimePath(root_.path(), kTranslateModelDir);
  const auto tokenizer = RuntimePath(root_.path(), kTokenizerModelFile);
  const auto settings = RuntimePath(root_.path(), kSettingFile);
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    const char* message;
    std::string help;  // the lines after the message: the file and how to fetch the models
  };
  // The paths as the program's working directory (bin/) reaches them, whole.
  const std::string modelDir = (std::filesystem::current_path().parent_path() / "Model").string();
  // help builds the expected tail. For a missing speech model it gives a newline, then "The speech
  // model <modelDir>/ggml-base.bin is missing.", then a newline and the fetch command that names
  // modelDir.
  const auto help = [&](const std::string& what, const std::string& file, const char* state) {
    return "\n" + what + " " + modelDir + "/" + file + " " + state +
           "\nTo fetch the models, run tools/fetch-models.sh --model-dir " + modelDir +
           " from Lumenote's source folder.";
  };
  // The model entries are links to the generated models: removing a link leaves its target.
  const Case cases[] = {
      {"no speech model", [&] { std::filesystem::remove(speechModel); }, "No model file specified",
       help("The speech model", "ggml-base.bin", "is missing.")},
      {"speech model not a model",
       [&] {
         std::filesystem::remove(speechModel);  // the link, so that the cached model stays
         // 4096 bytes of 'x' put in place of the link make a file that exists but is not a model.
         test::WriteFileBytes(speechModel, std::string(4096, 'x'));
       },
       "failed to initialize whisper context", help("The speech model", "ggml-base.bin", "cannot be loaded.")},
      {"no tokenizer", [&] { std::filesystem::remove(tokenizer); }, "no translate model exists",
       help("The tokenizer model", "flores200_sacrebleu_tokenizer_spm.model", "is missing.")},
      {"no model folder", [&] { std::filesystem::remove(translateModel); }, "no translate model exists",
       help("The translation model folder", "nllb-200-distilled-600M-int8", "is missing.")},
      {"model folder without a model",
       [&] {
         // An empty folder put in place of the link exists but holds no model.
         std::filesystem::remove(translateModel);
         std::filesystem::create_directory(translateModel);
       },
       "Failed to load translate model",
       help("The translation model", "nllb-200-distilled-600M-int8", "cannot be loaded.")},
      {"no settings", [&] { std::filesystem::remove(settings); },
       "Cannot open file \"../Data/Setting.json\"", ""},
      {"settings not JSON", [&] { test::WriteFileBytes(settings, "{"); }, "Failed to parse JSON", ""},
  };
  for (const auto& c : cases) {
    test::PlaceGeneratedModels(root_.path());  // the links anew, over what the last case broke
    // A fresh default settings file each round, so only the case's own damage is in force.
    TSetting().Save(settings);
    c.breakIt();
    // Each round installs its own data module as dmApp and uninstalls it at the end, so nothing
    // from a failed start carries into the next case.
    TdmApp module(kCatalogueFile);
    SetDmApp(&module);
    {
      // The form is scoped so that it is destroyed before the module's translator is checked.
      TFormMain form;
      try {
        // FormCreate must throw, and returning normally counts as a failure.
        form.FormCreate();
        ADD_FAILURE() << c.what << ": start-up went on";
      } catch (const std::exception& error) {
        const std::string message = error.what();
        // rfind(prefix, 0) == 0 tests that the message starts with c.message.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << c.what << ": " << message;
        if (c.help.empty()) {
          // The settings failures carry no fetch instructions.
          EXPECT_EQ(message.find("fetch-models"), std::string::npos) << c.what << ": " << message;
        } else {
          // For a model failure the whole text must match: the message followed by the help lines.
          EXPECT_EQ(message, c.message + c.help) << c.what;
        }
      }
    }
    // In every case the translator is left inactive, even when the failing input is the speech
    // model or the settings.
    EXPECT_FALSE(module.transLang.Active()) << c.what;
    SetDmApp(nullptr);
  }
}

// The status line shows its model: the newest message with its action, the older one when the
// newer goes, nothing when it is empty.
TEST_F(MainWindowTest, TheStatusLineShowsItsNewestMessageAndRunsItsAction) {
  TFormMain& form = CreateWindow();
  TPlayerPage& page = *form.itemHome->itemPlay;
  // The status panel sits on the player page, so that tab is made current first.
  form.itemHome->tbcRadio->setCurrentWidget(form.itemHome->itemPlay);
  ServeFor(std::chrono::milliseconds(50));
  // With no messages posted, the panel is hidden.
  EXPECT_FALSE(page.pnlStatus->isVisible());
  int played = 0;
  form.StatusLine().Post(scTranslation, "Translation failed: Unknown target language code xyz_Latn");
  // The newer post is shown with its action button. The tooltip lists every message, newest first.
  form.StatusLine().Post(scStation, "Radio X stopped: the stream ended", TStatusAction{"Play again", [&] { ++played; }});
  EXPECT_TRUE(page.pnlStatus->isVisible());
  EXPECT_EQ(page.lblStatus->text(), "Radio X stopped: the stream ended");
  EXPECT_EQ(page.lblStatus->toolTip(),
            "Radio X stopped: the stream ended\nTranslation failed: Unknown target language code xyz_Latn");
  EXPECT_TRUE(page.btnStatusAction->isVisible());
  EXPECT_EQ(page.btnStatusAction->text(), "Play again");
  // The panel's top edge equals the picture's bottom edge in page coordinates.
  EXPECT_EQ(page.pnlStatus->mapTo(&page, QPoint(0, 0)).y(), page.AVView1->mapTo(&page, QPoint(0, page.AVView1->height())).y())
      << "right under the picture";
  Photograph("player-status-line");
  // The click runs the newest message's action exactly once.
  page.btnStatusAction->click();
  EXPECT_EQ(played, 1);
  // Clearing the station message falls back to the translation message, which has no action, so
  // the button hides.
  form.StatusLine().Clear(scStation);
  EXPECT_EQ(page.lblStatus->text(), "Translation failed: Unknown target language code xyz_Latn");
  EXPECT_FALSE(page.btnStatusAction->isVisible());
  form.StatusLine().Clear(scTranslation);
  // Once both are cleared, the panel hides.
  EXPECT_FALSE(page.pnlStatus->isVisible());
}

// The Record button shows the recorder: flipped alone (as assistive technology's toggle does) it
// is put back, and a recording that cannot start leaves it released with the reason shown.
TEST_F(MainWindowTest, TheRecordButtonShowsTheRecorderNotItsOwnState) {
  TFormMain& form = CreateWindow();
  TPlayerPage& page = *form.itemHome->itemPlay;
  // Flips only the button's checked state, without the recorder starting.
  page.btnRecord->toggle();
  EXPECT_TRUE(page.btnRecord->isChecked());
  // UpdateActions sets the button back from the recorder, which is not recording.
  form.UpdateActions();
  EXPECT_FALSE(page.btnRecord->isChecked());
  EXPECT_EQ(form.actRecord->text(), "Record");
  EXPECT_FALSE(page.lblRecord->isVisible());
  EXPECT_FALSE(form.Recorder().Recording());

  form.actRecord->trigger();  // no station picked: nothing to record
  EXPECT_FALSE(page.btnRecord->isChecked());
  EXPECT_EQ(form.actRecord->text(), "Record");
  // The reason goes to the status line, and no recording row or file is left behind.
  ASSERT_NE(form.StatusLine().Current(), nullptr);
  EXPECT_EQ(form.StatusLine().Current()->Text, "Recording failed: the station has no address");
  EXPECT_TRUE(dmApp().QueryRecordings().empty());
  EXPECT_TRUE(std::filesystem::is_empty(root_ / "Recordings"));
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

// A directory file with a fault lists the stations before it and one line saying what is
// wrong; the window opens all the same.
TEST_F(MainWindowTest, StationDirectoryFaultsShowTheStationsBeforeAndOneLine) {
  const std::string picture = (root_ / "Data" / "station-npr.png").string();
  // A valid station. Its extra key shows that unknown fields are tolerated.
  const std::string good = "{\"name\":\"One\",\"image\":\"" + picture + "\",\"url\":\"http://one\",\"extra\":1}";
  struct Case {
    const char* what;
    std::string file;  // empty: no file at all
    size_t stations;
    const char* line;
  };
  const Case cases[] = {
      {"missing", "", 0, "No station directory: Cannot open file \"../Data/config.json\""},
      {"not JSON", "[{\"name\":", 0, "The station directory ../Data/config.json is not JSON"},
      {"not an array", "{\"name\":\"One\"}", 0, "The station directory ../Data/config.json is not a JSON array"},
      {"element not an object", "[" + good + ",3]", 1, "Station 2 of ../Data/config.json is not a JSON object"},
      {"no url", "\xEF\xBB\xBF[" + good + ",{\"name\":\"Two\",\"image\":\"" + picture + "\"}," + good + "]", 1,
       "Station 2 of ../Data/config.json has no \"url\""},
      {"name not a string", "[" + good + "," + good + ",{\"name\":7,\"image\":\"x\",\"url\":\"y\"}]", 2,
       "Station 3 of ../Data/config.json: \"name\" is not a string"},
      {"picture not loadable", "[{\"name\":\"Two\",\"image\":\"../Data/none.png\",\"url\":\"u\"}]", 0,
       "Station 1 of ../Data/config.json: the picture \"../Data/none.png\" cannot be loaded"},
      {"fine", "[" + good + "]", 1, ""},
  };
  const auto directory = RuntimePath(root_.path(), kStationFile);
  // Each case removes the file, writes its content if any, and opens a fresh window.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(directory);
    if (!c.file.empty()) test::WriteFileBytes(directory, c.file);
    TFormMain& form = CreateWindow();
    EXPECT_TRUE(form.isVisible());
    // RadioList keeps only the stations parsed before the fault. For example, "name not a string"
    // keeps two.
    ASSERT_EQ(form.RadioList().size(), c.stations);
    const QAbstractItemModel& list = *form.itemHome->lvDir->model();
    // An empty expected line marks the case with no fault.
    const bool faulty = c.line[0] != '\0';
    // A fault adds one row after the stations. For example, "element not an object" gives 1
    // station + 1 line = 2 rows.
    ASSERT_EQ(list.rowCount(), static_cast<int>(c.stations) + (faulty ? 1 : 0));
    for (size_t i = 0; i < c.stations; ++i) {
      EXPECT_EQ(list.index(static_cast<int>(i), 0).data().toString(), "One");
      EXPECT_FALSE(form.RadioList()[i]->Image().isNull());
    }
    if (faulty) {
      const QModelIndex line = list.index(static_cast<int>(c.stations), 0);
      EXPECT_TRUE(line.data().toString().startsWith(QString::fromUtf8(c.line))) << line.data().toString().toStdString();
      // The fault line cannot be selected.
      EXPECT_FALSE(list.flags(line) & Qt::ItemIsSelectable);
      form.lvDirItemClick(line);  // picks nothing
      // Clicking it leaves the radio tab current and starts no loading.
      EXPECT_EQ(form.itemHome->tbcRadio->currentWidget(), form.itemHome->itemRadio);
      EXPECT_FALSE(form.itemHome->itemPlay->aiLoading->Running());
    }
    if (std::string(c.what) == "no url") Photograph("home-directory-fault");
    // Each case's window is destroyed before the next one is created.
    DestroyWindow();
  }
  // The directory faults are shown only in the list and are not reported to errors_.
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

}  // namespace
}  // namespace lumenote
