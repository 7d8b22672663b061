/*
 * Drives the station editor dialog through its widgets, over the same kind of JSON file and window
 * reader the directory tests use. One local stream server, started for the whole suite, supplies
 * real addresses for the probe that Add and Apply run before they save a new address. ServeUiUntil
 * pumps the UI thread until a probe's posted result has arrived, and the saved counter, bumped by
 * OnSaved, shows how many saves reached the file. Other tests cover the address warning, refused
 * edits, a faulty file that disables editing, and closing the dialog while a probe is still
 * running.
 */
#include "stations/ui/StationEditor.h"

#include "platform/UiThread.h"
#include "tests/common/StationFiles.h"
#include "tools/station/LocalStation.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <stop_token>
#include <thread>
#include <vector>

namespace lumenote {
namespace {

using test::NameUrl;
using test::ReadFileBytes;
using test::RefusingAddress;
using test::WriteFileBytes;
using namespace std::chrono_literals;


class StationEditorTest : public test::TStationFilesTest {
 protected:
  // One TLocalStation serves every test in the suite. It is started before the first test and
  // deleted after the last, and tests reuse its Mp3Url and AacUrl.
  static void SetUpTestSuite() {
    station_ = new TLocalStation;
    station_->Start();
  }
  static void TearDownTestSuite() {
    delete station_;
    station_ = nullptr;
  }

  void SetUp() override {
    TStationFilesTest::SetUp();
    // Every test starts from the same two stations. Station One carries a genre member the editor
    // does not show, and later checks expect it to survive saves.
    WriteFileBytes(File(), "[\n  {\"name\": \"One\", \"image\": \"station.png\", \"url\": \"http://one\", \"genre\": \"jazz\"},\n"
                           "  {\"name\": \"Two\", \"image\": \"station.png\", \"url\": \"http://two\"}\n]\n");
  }

  std::unique_ptr<TStationEditor> Open() {
    auto editor = std::make_unique<TStationEditor>(File(), dir.path());
    // saved counts OnSaved calls, and tests compare it with the number of changes that should have
    // been written.
    editor->OnSaved = [this] { ++saved; };
    editor->show();
    return editor;
  }

  static std::vector<std::string> Shown(const TStationEditor& editor) {
    std::vector<std::string> names;
    for (int i = 0; i < editor.lstStations->count(); ++i) names.push_back(editor.lstStations->item(i)->text().toStdString());
    return names;
  }
  // The picture is always station.png, so only the name and the address vary between callers.
  static void Type(TStationEditor& editor, const std::string& name, const std::string& url) {
    editor.edtName->setText(QString::fromStdString(name));
    editor.edtUrl->setText(QString::fromStdString(url));
    editor.edtImage->setText("station.png");
  }
  static void AwaitProbe(TStationEditor& editor) {
    // The limit of 40 s lies above the probe's own 30 s limit, so a probe that runs to its own
    // timeout still ends here.
    ASSERT_TRUE(ServeUiUntil([&] { return !editor.Probing(); }, 40s));
  }

  static TLocalStation* station_;
  int saved = 0;
};

// A static data member needs this definition outside the class; it stays null until SetUpTestSuite
// runs.
TLocalStation* StationEditorTest::station_ = nullptr;

TEST_F(StationEditorTest, AddEditReorderRemoveReachTheFileAndTheList) {
  auto editor = Open();
  EXPECT_EQ(Shown(*editor), (std::vector<std::string>{"One", "Two"}));
  EXPECT_EQ(editor->edtName->text(), "One") << "the first station is selected";

  // A new station's address is tried before it is saved.
  editor->lstStations->setCurrentRow(-1);
  // With no row selected, Add appends the typed station, and the Add button is held until the
  // probe ends.
  Type(*editor, "Local", station_->Mp3Url());
  editor->btnAdd->click();
  EXPECT_TRUE(editor->Probing());
  EXPECT_FALSE(editor->btnAdd->isEnabled()) << "held while the address is tried";
  AwaitProbe(*editor);
  // A successful probe saves at once: the new station is written third, shown third and selected,
  // and saved becomes 1.
  EXPECT_EQ(editor->lblMessage->text(), "Saved.");
  EXPECT_EQ(ReadByWindow(), (std::vector<NameUrl>{{"One", "http://one"}, {"Two", "http://two"}, {"Local", station_->Mp3Url()}}));
  EXPECT_EQ(Shown(*editor), (std::vector<std::string>{"One", "Two", "Local"}));
  EXPECT_EQ(editor->lstStations->currentRow(), 2);
  EXPECT_EQ(saved, 1);

  // A new name under the same address needs no new try; a new address does.
  editor->lstStations->setCurrentRow(0);
  editor->edtName->setText("Eins");
  editor->btnApply->click();
  // Only the name changed, so Apply saves without a probe. The url change after it needs one, and
  // saved goes from 1 to 3, one per Apply.
  EXPECT_FALSE(editor->Probing());
  editor->edtUrl->setText(QString::fromStdString(station_->AacUrl()));
  editor->btnApply->click();
  AwaitProbe(*editor);
  EXPECT_EQ(ReadByWindow(), (std::vector<NameUrl>{{"Eins", station_->AacUrl()}, {"Two", "http://two"}, {"Local", station_->Mp3Url()}}));
  EXPECT_NE(ReadFileBytes(File()).find("\"genre\": \"jazz\""), std::string::npos) << "members it does not know stay";
  EXPECT_EQ(saved, 3);

  editor->lstStations->setCurrentRow(2);
  // The list starts as Eins, Two, Local. Up on row 2 gives Eins, Local, Two with row 1 selected;
  // Down on row 0 then gives Local, Eins, Two. Each move is saved, so saved reaches 5.
  editor->btnUp->click();
  EXPECT_EQ(editor->lstStations->currentRow(), 1) << "the moved station stays selected";
  editor->lstStations->setCurrentRow(0);
  editor->btnDown->click();
  EXPECT_EQ(Shown(*editor), (std::vector<std::string>{"Local", "Eins", "Two"}));
  EXPECT_EQ(ReadByWindow(), (std::vector<NameUrl>{{"Local", station_->Mp3Url()}, {"Eins", station_->AacUrl()}, {"Two", "http://two"}}));
  EXPECT_EQ(editor->lstStations->currentRow(), 1);
  editor->lstStations->setCurrentRow(0);
  EXPECT_FALSE(editor->btnUp->isEnabled()) << "the first station cannot go up";
  test::SaveScreenshot(*editor, "stations", "station-editor");

  editor->lstStations->setCurrentRow(2);
  // Removing the last row moves the selection to the new last row, 1, where Down is disabled; this
  // removal is save number 6.
  editor->btnRemove->click();
  EXPECT_EQ(Shown(*editor), (std::vector<std::string>{"Local", "Eins"}));
  EXPECT_EQ(ReadByWindow(), (std::vector<NameUrl>{{"Local", station_->Mp3Url()}, {"Eins", station_->AacUrl()}}));
  EXPECT_EQ(editor->lstStations->currentRow(), 1);
  EXPECT_FALSE(editor->btnDown->isEnabled());
  EXPECT_EQ(saved, 6);
}

TEST_F(StationEditorTest, AnAddressThatCannotBeOpenedGivesTheProbesMessageAndMayBeSavedAnyway) {
  const std::string before = ReadFileBytes(File());
  auto editor = Open();
  // Connections to this address are refused, so the probe fails with a message that starts with
  // Cannot open and the quoted address and contains the system's refusal text.
  const std::string address = RefusingAddress();
  Type(*editor, "Nowhere", address);
  editor->btnAdd->click();
  AwaitProbe(*editor);
  const std::string message = editor->lblMessage->text().toStdString();
  EXPECT_EQ(message.rfind("Cannot open \"" + address + "\": ", 0), 0u) << message;
  EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;
  EXPECT_EQ(ReadFileBytes(File()), before);
  EXPECT_EQ(editor->lstStations->count(), 2);
  EXPECT_TRUE(editor->btnSaveAnyway->isVisible());
  test::SaveScreenshot(*editor, "stations", "station-editor-refused");

  // Typing again drops the offer; trying again brings it back, and it keeps the station.
  editor->edtName->setText("Nowhere FM");
  // setText does not emit textEdited, which Qt sends only for user edits, so the test emits it to
  // act as typing.
  emit editor->edtName->textEdited("Nowhere FM");
  EXPECT_FALSE(editor->btnSaveAnyway->isVisible());
  editor->btnAdd->click();
  AwaitProbe(*editor);
  ASSERT_TRUE(editor->btnSaveAnyway->isVisible());
  editor->btnSaveAnyway->click();
  EXPECT_FALSE(editor->btnSaveAnyway->isVisible());
  // Save anyway writes the station with its unprobed address. It is the only save, since the
  // failed tries wrote nothing.
  EXPECT_EQ(ReadByWindow().back(), NameUrl("Nowhere FM", address));
  EXPECT_EQ(saved, 1);
}

TEST(AddressWarningTest, QuotesControlCharactersAndUnknownSchemesAreNamed) {
  struct TCase {
    std::string address;
    std::string warning;  // a part of the message, or empty when the address passes
  };
  const std::vector<TCase> cases = {
      {"http://host/stream.mp3", ""},
      {"HTTPS://host:8443/live?x=1&y=\"", "double quote"},
      {"http://host/s.mp3\" -f wav -y \"../Data/victim.bin", "double quote"},
      {"http://host/s.mp3\n-f wav", "control character"},
      {"http://host/\ts.mp3", "control character"},
      {std::string("http://host/\x7f"), "control character"},
      {"rtmp://host/app/stream", ""},
      {"hls+http://host/list.m3u8", ""},
      {"/home/user/Music/show.mp3", ""},        // a path is a file
      {"relative/show.ogg", ""},
      {"htp://host/stream.mp3", "begin with \"htp:\""},
      {"javascript:alert(1)", "begin with \"javascript:\""},
      {"http://h\xc3\xb6st/str\xc3\xa4m", ""},  // non-ASCII is not doubtful in itself
  };
  for (const TCase& c : cases) {
    // An empty result means the address passes. Otherwise the expected text only has to appear
    // somewhere in the warning. Quotes, control characters including tab, newline and DEL, and
    // schemes such as htp: and javascript: are named, while https in upper case, rtmp, hls+http,
    // plain paths and non-ASCII hosts pass.
    const std::string warning = AddressWarning(c.address);
    if (c.warning.empty()) {
      EXPECT_EQ(warning, "") << c.address;
    } else {
      EXPECT_NE(warning.find(c.warning), std::string::npos) << c.address << " -> " << warning;
    }
  }
}

TEST_F(StationEditorTest, ADoubtfulAddressIsNamedNotTriedAndMayBeSavedAnyway) {
  const std::string before = ReadFileBytes(File());
  auto editor = Open();
  const std::string address = station_->Mp3Url() + "\" -f wav -y \"victim.bin";
  Type(*editor, "Quoted", address);
  // The quote is caught before any probe, so nothing connects, the file is untouched, and Save
  // anyway is offered at once.
  editor->btnAdd->click();
  EXPECT_FALSE(editor->Probing()) << "a doubtful address is not opened";
  const std::string message = editor->lblMessage->text().toStdString();
  EXPECT_NE(message.find("double quote"), std::string::npos) << message;
  EXPECT_EQ(ReadFileBytes(File()), before);
  ASSERT_TRUE(editor->btnSaveAnyway->isVisible());
  editor->btnSaveAnyway->click();
  // The window's reader keeps building its list past it: a doubtful address is no fault of the file.
  EXPECT_EQ(ReadByWindow(), (std::vector<NameUrl>{{"One", "http://one"}, {"Two", "http://two"}, {"Quoted", address}}));
}

TEST_F(StationEditorTest, RefusedEditsSayWhyAndChangeNothing) {
  const std::string before = ReadFileBytes(File());
  auto editor = Open();
  struct TCase {
    std::string name, url, image, message;
  };
  const TCase cases[] = {
      {"  ", "http://x", "station.png", "A station needs a name"},
      {"X", "", "station.png", "A station needs a stream address"},
      {"X", "http://x", "missing.png", "Cannot load picture \"missing.png\""},
  };
  for (const TCase& c : cases) {
    editor->edtName->setText(QString::fromStdString(c.name));
    editor->edtUrl->setText(QString::fromStdString(c.url));
    editor->edtImage->setText(QString::fromStdString(c.image));
    // Each invalid entry goes through both Add and Apply. Each must be refused before a probe
    // starts, with a message that begins with the expected text.
    for (QPushButton* button : {editor->btnAdd, editor->btnApply}) {
      button->click();
      EXPECT_FALSE(editor->Probing());
      EXPECT_EQ(editor->lblMessage->text().toStdString().rfind(c.message, 0), 0u) << editor->lblMessage->text().toStdString();
    }
  }
  EXPECT_EQ(ReadFileBytes(File()), before);
  EXPECT_EQ(saved, 0);
}

TEST_F(StationEditorTest, AFileWithAFaultIsNeverSaved) {
  const std::string text =
      "[{\"name\": \"One\", \"image\": \"station.png\", \"url\": \"http://one\"},\n"
      " {\"name\": \"Broken\", \"image\": \"station.png\"},\n"
      " {\"name\": \"After\", \"image\": \"station.png\", \"url\": \"http://after\"}]\n";
  WriteFileBytes(File(), text);
  auto editor = Open();
  // The second station lacks url, so only One is listed. The message names config.json and repeats
  // the directory's own fault.
  EXPECT_EQ(Shown(*editor), (std::vector<std::string>{"One"}));
  const std::string message = editor->lblMessage->text().toStdString();
  EXPECT_NE(message.find("fault in config.json"), std::string::npos) << message;
  EXPECT_NE(message.find(*editor->Directory().Fault()), std::string::npos) << message;
  // All five editing buttons must be disabled, and clicking them anyway must leave the file byte
  // for byte as written.
  for (QPushButton* button : {editor->btnAdd, editor->btnApply, editor->btnRemove, editor->btnUp, editor->btnDown}) {
    EXPECT_FALSE(button->isEnabled()) << button->text().toStdString();
    button->click();
  }
  EXPECT_EQ(ReadFileBytes(File()), text);
  test::SaveScreenshot(*editor, "stations", "station-editor-fault");
}

TEST_F(StationEditorTest, ClosingWhileAnAddressIsTriedWaitsForTheTry) {
  std::atomic<bool> tried{false};
  auto editor = Open();
  // The replacement check sleeps 300 ms, so destroying the dialog in mid-probe must block until it
  // returns, and tried is true straight after reset.
  editor->SetAddressCheck([&](const std::string&, std::stop_token) {
    std::this_thread::sleep_for(300ms);
    tried = true;
    return std::string();
  });
  Type(*editor, "Slow", "http://slow");
  editor->btnAdd->click();
  ASSERT_TRUE(editor->Probing());
  editor.reset();
  EXPECT_TRUE(tried);
  ServeUiUntil([] { return false; }, 50ms);  // the posted result finds the dialog gone
  // The check succeeded, yet the dialog was gone when its result arrived, so nothing was added or
  // saved.
  EXPECT_EQ(ReadByWindow().size(), 2u);
  EXPECT_EQ(saved, 0);
}

// A station that accepts and then stays silent would keep the probe, and so the closing dialog,
// waiting up to the probe's 30 s limit: the dialog stops the try as it goes.
TEST_F(StationEditorTest, ClosingWhileAStalledAddressIsTriedStopsTheTry) {
  test::TSilentServer server;
  auto editor = Open();
  // This is the thread count before the probe. Falling back to it after reset shows the probe's
  // worker thread has ended.
  const int threads = test::ThreadCount();
  Type(*editor, "Stalled", server.Url());
  editor->btnAdd->click();
  ASSERT_TRUE(editor->Probing());
  // Waiting for the server to accept ensures the probe is already connected and waiting for data
  // when the dialog is destroyed.
  ASSERT_TRUE(ServeUiUntil([&] { return server.Accepted() > 0; }, 20s)) << "the probe connects";
  const auto started = std::chrono::steady_clock::now();
  editor.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << "not the probe's 30 s limit";
  // The worker is joined: its thread is gone once the kernel has cleared its entry.
  EXPECT_TRUE(ServeUiUntil([&] { return test::ThreadCount() <= threads; }, 5s))
      << test::ThreadCount() << " threads, " << threads << " before the try";
  ServeUiUntil([] { return false; }, 50ms);  // the posted result finds the dialog gone
  EXPECT_EQ(ReadByWindow().size(), 2u);
  EXPECT_EQ(saved, 0);
}

}  // namespace
}  // namespace lumenote
