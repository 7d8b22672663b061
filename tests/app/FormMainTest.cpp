#include "app/FormMain.h"
#include "app/StartUp.h"
#include "platform/UiThread.h"
#include "store/DataModule.h"
#include "store/Setting.h"
#include "tests/app/RuntimeFixture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <memory>

namespace lumenote {
namespace {

using test::TempDir;

// A runtime folder from the real preparer with stand-ins for the translation model, the
// program's working directory set to its bin/, and the data module installed.
class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(test::PrepareRuntime(root_.path()), 0);
    test::PlaceTranslateModelStandIns(root_.path());
    cwd_ = std::make_unique<test::TWorkingDirectory>(root_ / "bin");
    SetErrorReporter([this](const QString& message) { errors_ << message; });
  }
  void TearDown() override {
    form_.reset();
    SetDmApp(nullptr);
    SetErrorReporter({});
    cwd_.reset();
    AppSetting() = TSetting();
  }
  TFormMain& CreateWindow() {
    dataModule_ = std::make_unique<TdmApp>(kCatalogueFile);
    SetDmApp(dataModule_.get());
    dataModule_->DataModuleCreate();
    form_ = std::make_unique<TFormMain>();
    form_->FormCreate();
    form_->show();
    form_->UpdateActions();
    return *form_;
  }
  void SaveScreenshot(QWidget& widget, const std::string& name) {
    const auto folder = test::BinaryDir() / "tests" / "app" / "screenshots";
    std::filesystem::create_directories(folder);
    // Let layouts settle before grabbing.
    ServeUiUntil([] { return false; }, std::chrono::milliseconds(20));
    const QImage image = widget.grab().toImage();
    EXPECT_EQ(image.size(), QSize(712, 480)) << name;
    EXPECT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string()), "PNG"));
  }

  TempDir root_;
  std::unique_ptr<test::TWorkingDirectory> cwd_;
  std::unique_ptr<TdmApp> dataModule_;
  std::unique_ptr<TFormMain> form_;
  QStringList errors_;
};

TEST_F(MainWindow, HasItsPagesControlsAndActionsAndIsPhotographed) {
  {
    TdmApp catalogue(root_ / "Data" / "Lumenote.sqlite");
    catalogue.FinishRecording(catalogue.InsertRecording("Radio: One?", "../Recordings/a.wav"));
    catalogue.InsertRecording("Never finished", "../Recordings/b.wav");
    catalogue.InsertClip("Radio One", "../Clips/Clip_x_1.mp4", 0, Now());
  }
  TFormMain& form = CreateWindow();
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();

  EXPECT_EQ(form.windowTitle(), "Lumenote");
  EXPECT_EQ(form.size(), QSize(712, 480));
  ASSERT_EQ(form.tbcMain->count(), 4);
  EXPECT_EQ(form.tbcMain->tabPosition(), QTabWidget::South);
  const char* tabs[] = {"Home", "Recordings", "My Clips", "Setting"};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(form.tbcMain->tabText(i), tabs[i]);
  EXPECT_EQ(form.tbcMain->currentWidget(), form.itemHome);
  EXPECT_EQ(form.tbcRadio->count(), 2);
  EXPECT_EQ(form.tbcRadio->currentWidget(), form.itemRadio);
  EXPECT_EQ(form.tbcSetting->tabText(0), "Transcribe");
  EXPECT_EQ(form.tbcSetting->tabText(1), "Translate");
  EXPECT_EQ(form.tbcSetting->currentWidget(), form.itemTranscribe);
  EXPECT_TRUE(form.swtTranscribe->isChecked());
  EXPECT_TRUE(form.swtTranslate->isChecked());
  EXPECT_EQ(form.swtTranscribe->text(), "Transcribe");
  EXPECT_EQ(form.swtTranslate->text(), "Translate");
  EXPECT_EQ(form.lblRecord->width(), 120);

  // The images come from the program's resources, 48 x 48.
  ASSERT_EQ(form.ilMain.size(), 7u);
  for (const QIcon& icon : form.ilMain) {
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.availableSizes().value(0), QSize(48, 48));
  }
  EXPECT_EQ(form.actBack->text(), "actBack");
  EXPECT_EQ(form.actPlay->toolTip(), "Play");
  EXPECT_EQ(form.actRecord->toolTip(), "Record");
  EXPECT_EQ(form.actRecord->text(), "Record");
  EXPECT_EQ(form.actApply->text(), "Apply");
  EXPECT_EQ(form.actReset->text(), "Reset");
  EXPECT_EQ(form.actRefreshRecording->text(), "Refresh");
  EXPECT_EQ(form.pmRecording->actions().value(0), form.actRefreshRecording);
  EXPECT_EQ(form.pmClip->actions().value(0), form.actRefreshClip);
  EXPECT_FALSE(form.actApply->isEnabled()) << "the page equals the settings right after start";
  EXPECT_FALSE(form.actReset->isEnabled());

  // The station directory of the runtime folder, and the catalogue's lists.
  EXPECT_EQ(form.lvDir->model()->rowCount(), 6);
  EXPECT_EQ(form.lvDir->model()->index(0, 0).data().toString(), "BBC World Service");
  ASSERT_EQ(form.RecordingList().size(), 1u);
  EXPECT_EQ(form.RecordingList()[0]->Radio(), "Radio: One?");
  ASSERT_EQ(form.lvClips->model()->rowCount(), 1);
  EXPECT_EQ(form.lvClips->model()->index(0, 0).data().toString(), "Radio One Clip 1");

  SaveScreenshot(form, "home");
  form.tbcMain->setCurrentWidget(form.itemRecordings);
  SaveScreenshot(form, "recordings");
  form.tbcMain->setCurrentWidget(form.itemClips);
  SaveScreenshot(form, "clips");
  form.tbcMain->setCurrentWidget(form.itemSetting);
  SaveScreenshot(form, "setting");
  form.tbcSetting->setCurrentWidget(form.itemTranslate);
  SaveScreenshot(form, "setting-translate");

  // Picking a station shows the player page with the loading indicator, which holds Record;
  // Back returns to the list.
  form.tbcMain->setCurrentWidget(form.itemHome);
  form.lvDirItemClick(form.lvDir->model()->index(0, 0));
  EXPECT_EQ(form.tbcRadio->currentWidget(), form.itemPlay);
  EXPECT_TRUE(form.aiLoading->Running());
  form.UpdateActions();
  EXPECT_FALSE(form.actRecord->isEnabled());
  SaveScreenshot(form, "player");
  form.actBack->trigger();
  EXPECT_EQ(form.tbcRadio->currentWidget(), form.itemRadio);
}

TEST_F(MainWindow, LoadsTheSettingsFileIntoThePage) {
  TSetting saved;
  saved.SetFontSize(30);
  saved.SetTargetLang("jpn_Jpan");
  saved.SetSourceLang("kor_Hang");  // not in the language map: nothing selected
  saved.Save(root_ / "Data" / "Setting.json");
  TFormMain& form = CreateWindow();
  EXPECT_EQ(AppSetting().FontSize(), 30);
  EXPECT_EQ(form.edtFontSize->value(), 30);
  EXPECT_EQ(form.cbbTgtLang->currentText(), "Japanese");
  EXPECT_EQ(form.cbbSrcLang->currentIndex(), -1);
  EXPECT_EQ(form.cbbColor->Color(), 0xFFFFFF00u);
  EXPECT_FALSE(form.actApply->isEnabled());

  form.edtFontSize->setValue(31);
  form.UpdateActions();
  EXPECT_TRUE(form.actApply->isEnabled());
  form.edtFontSize->setValue(30);
  form.UpdateActions();
  EXPECT_FALSE(form.actReset->isEnabled());

  // Apply without a source language stops with the map's error, reported, nothing saved.
  form.edtFontSize->setValue(40);
  form.UpdateActions();
  form.actApply->trigger();
  EXPECT_EQ(errors_, QStringList{"Item not found"});
  EXPECT_EQ(AppSetting().FontSize(), 40);
  TSetting onDisk;
  onDisk.Load(root_ / "Data" / "Setting.json");
  EXPECT_EQ(onDisk.FontSize(), 30);

  form.cbbSrcLang->setCurrentText("French");
  form.UpdateActions();
  form.actApply->trigger();
  onDisk.Load(root_ / "Data" / "Setting.json");
  EXPECT_EQ(onDisk.FontSize(), 40);
  EXPECT_EQ(onDisk.SourceLang(), "fra_Latn");
  form.UpdateActions();
  EXPECT_FALSE(form.actApply->isEnabled());
}

TEST_F(MainWindow, StartUpFailsWithoutTranslateModelOrSettings) {
  const auto model = root_ / "Model";
  struct Case {
    const char* what;
    std::function<void()> breakIt;
    const char* message;
  };
  const Case cases[] = {
      {"no tokenizer", [&] { std::filesystem::remove(model / "flores200_sacrebleu_tokenizer_spm.model"); },
       "no translate model exists"},
      {"no model folder", [&] { std::filesystem::remove_all(model / "nllb-200-distilled-600M-int8"); },
       "no translate model exists"},
      {"no settings", [&] { std::filesystem::remove(root_ / "Data" / "Setting.json"); },
       "Cannot open file \"../Data/Setting.json\""},
      {"settings not JSON", [&] { test::WriteFileBytes(root_ / "Data" / "Setting.json", "{"); },
       "Failed to parse JSON"},
  };
  for (const auto& c : cases) {
    test::PlaceTranslateModelStandIns(root_.path());
    TSetting().Save(root_ / "Data" / "Setting.json");
    c.breakIt();
    TdmApp module(kCatalogueFile);
    SetDmApp(&module);
    TFormMain form;
    try {
      form.FormCreate();
      ADD_FAILURE() << c.what << ": start-up went on";
    } catch (const std::exception& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0u) << c.what << ": " << error.what();
    }
    SetDmApp(nullptr);
  }
}

TEST_F(MainWindow, StationDirectoryStopsAtTheFirstBadStation) {
  const std::string picture = (root_ / "Data" / "station-npr.png").string();
  test::WriteFileBytes(root_ / "Data" / "config.json",
                       "\xEF\xBB\xBF[{\"name\":\"One\",\"image\":\"" + picture +
                           "\",\"url\":\"http://one\",\"extra\":1},"
                           "{\"name\":\"Two\",\"image\":\"" + picture + "\"},"
                           "{\"name\":\"Three\",\"image\":\"" + picture + "\",\"url\":\"x\"}]");
  TRadioList list;
  EXPECT_THROW(LoadRadioList(kStationFile, list), std::runtime_error);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->Url(), "http://one");
  EXPECT_FALSE(list[0]->Image().isNull());

  TFormMain& form = CreateWindow();  // the window still opens, with the first station
  EXPECT_EQ(form.lvDir->model()->rowCount(), 1);
}

TEST(FormatElapsed, CountsHoursMinutesAndRoundedSeconds) {
  const TDateTime start = 46000.5;
  const std::pair<double, const char*> cases[] = {
      {3723.0, "01:02:03"}, {59.7, "00:00:60"}, {59.2, "00:00:59"}, {0.4, "00:00:00"}, {30.0 * 3600, "30:00:00"}};
  for (const auto& [seconds, text] : cases) {
    EXPECT_EQ(FormatElapsed(start, start + seconds / kSecondsPerDay), text) << seconds;
    EXPECT_EQ(FormatElapsed(start + seconds / kSecondsPerDay, start), text) << "reversed";
  }
}

}  // namespace
}  // namespace lumenote
