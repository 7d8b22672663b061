// The main window from the keyboard and through assistive technology: a station picked with
// Enter, the items' painted buttons reached with Enter and the pop-up menu, and every button
// named in words as Qt's accessibility interfaces report it.
#include "app/FormMain.h"
#include "memento/FormMemento.h"
#include "player/FormPlay.h"
#include "store/DataModule.h"
#include "tests/app/WindowFixture.h"
#include "tests/common/UserAccess.h"

#include <QApplication>
#include <QMenu>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <set>

namespace lumenote {
namespace {

using test::MainWindowTest;
using test::PressKey;

constexpr const char* kSecondStation = "http://127.0.0.1:1/x";

class KeyboardWindowTest : public MainWindowTest {
 protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    const std::string picture = (root_ / "Data" / "station-npr.png").string();
    nlohmann::json directory = nlohmann::json::array();
    directory.push_back({{"name", "Nowhere"}, {"image", picture}, {"url", firstStation_}});
    directory.push_back({{"name", "Elsewhere"}, {"image", picture}, {"url", kSecondStation}});
    test::WriteFileBytes(root_ / "Data" / "config.json", directory.dump());  // the station directory
  }

  const std::string firstStation_ = test::RefusingAddress();

  // Runs input, which is to open a modal window of type TWindow; reads that window once it is
  // shown and closes it. Empty when no such window opened.
  template <class TWindow, class TRead>
  static std::optional<QString> ReadModal(const std::function<void()>& input, TRead read) {
    std::optional<QString> seen;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      if (auto* window = dynamic_cast<TWindow*>(QApplication::activeModalWidget())) {
        seen = read(*window);
        window->reject();
      }
    });
    poll.start();
    QWidget* window = QApplication::activeWindow();
    input();
    // The desktop hands the keyboard back to the window the modal one was opened from.
    if (window != nullptr) {
      window->activateWindow();
      QApplication::processEvents();
    }
    return seen;
  }

  // Opens the list's pop-up menu with the Menu key and runs its entry `entry` with the arrow
  // keys and Enter.
  static void RunMenuEntryByKeys(TFormMain& form, QAction* entry) {
    test::PressMenuKey(form);
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr) << "the Menu key opens the list's menu";
    ASSERT_TRUE(menu->actions().contains(entry));
    EXPECT_TRUE(entry->isEnabled());
    for (int i = 0; i < menu->actions().size() && menu->activeAction() != entry; ++i) PressKey(*menu, Qt::Key_Down);
    ASSERT_EQ(menu->activeAction(), entry);
    PressKey(*menu, Qt::Key_Return, QStringLiteral("\r"));
  }
};

QString MementoRecording(TFormMemento& wizard) {
  return QString::fromStdString(wizard.Recording()->Radio());
}

QString PlayerFile(TFormPlay& player) { return QString::fromStdString(player.VideoFile); }

TEST_F(KeyboardWindowTest, AStationIsPickedWithEnterAndBackReturnsToTheList) {
  TFormMain& form = CreateWindow();
  THomePage& home = *form.itemHome;
  home.lvDir->setFocus(Qt::TabFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), home.lvDir) << "the window has the keyboard";
  EXPECT_EQ(home.lvDir->currentIndex().row(), 0) << "entering the list makes its first station current";

  PressKey(form, Qt::Key_Down);
  PressKey(form, Qt::Key_Return, QStringLiteral("\r"));
  EXPECT_EQ(home.tbcRadio->currentWidget(), home.itemPlay);
  EXPECT_EQ(form.Live().currentUrl(), kSecondStation);
  EXPECT_TRUE(home.itemPlay->aiLoading->Running());
  ASSERT_TRUE(home.itemPlay->isAncestorOf(QApplication::focusWidget())) << "the keyboard is on the page shown";

  // Back, pressed with the space bar, returns the keyboard to the list; Enter picks again.
  home.itemPlay->btnBack->setFocus(Qt::TabFocusReason);
  PressKey(form, Qt::Key_Space, QStringLiteral(" "));
  EXPECT_EQ(home.tbcRadio->currentWidget(), home.itemRadio);
  EXPECT_EQ(QApplication::focusWidget(), home.lvDir);
  PressKey(form, Qt::Key_Up);
  PressKey(form, Qt::Key_Enter, QStringLiteral("\r"));  // the keypad's Enter
  EXPECT_EQ(home.tbcRadio->currentWidget(), home.itemPlay);
  EXPECT_EQ(form.Live().currentUrl(), firstStation_);
}

TEST_F(KeyboardWindowTest, MakeMementoAndPlayAreReachedWithEnterAndThePopUpMenu) {
  {
    TdmApp catalogue(root_ / "Data" / "Lumenote.sqlite");
    catalogue.FinishRecording(catalogue.InsertRecording("First", "../Recordings/first.wav"));
    catalogue.FinishRecording(catalogue.InsertRecording("Second", "../Recordings/second.wav"));
    catalogue.InsertClip("Radio", "../Clips/gone.mp4", 0, Now());
  }
  TFormMain& form = CreateWindow();

  form.tbcMain->setCurrentWidget(form.itemRecordings);
  WaitForLists();
  QListView& recordings = *form.itemRecordings->lvRecordings;
  ASSERT_EQ(recordings.model()->rowCount(), 2);
  recordings.setFocus(Qt::TabFocusReason);
  PressKey(form, Qt::Key_Down);
  const QString current = recordings.currentIndex().data(TRecordingListModel::RadioRole).toString();
  EXPECT_EQ(current, recordings.model()->index(1, 0).data(TRecordingListModel::RadioRole).toString());
  EXPECT_EQ(ReadModal<TFormMemento>([&] { PressKey(form, Qt::Key_Return, QStringLiteral("\r")); }, MementoRecording),
            current);
  EXPECT_EQ(ReadModal<TFormMemento>([&] { RunMenuEntryByKeys(form, form.itemRecordings->actMakeMemento); },
                                    MementoRecording),
            current);
  EXPECT_EQ(form.itemRecordings->pmRecording->actions().value(0), form.actRefreshRecording) << "Refresh stays";

  // Assistive technology reads an item's three texts and what Enter does on it.
  bool itemRead = false;
  for (const auto& node : test::AccessibleTree(recordings)) {
    if (node.role != QAccessible::ListItem || !node.name.startsWith(current)) continue;
    itemRead = true;
    EXPECT_TRUE(node.name.endsWith(QStringLiteral(", Duration:unknown"))) << node.name.toStdString();
    EXPECT_EQ(node.description, "Enter: Make Memento");
  }
  EXPECT_TRUE(itemRead);

  form.tbcMain->setCurrentWidget(form.itemClips);
  WaitForLists();
  form.itemClips->lvClips->setFocus(Qt::TabFocusReason);
  EXPECT_EQ(ReadModal<TFormPlay>([&] { PressKey(form, Qt::Key_Return, QStringLiteral("\r")); }, PlayerFile),
            "../Clips/gone.mp4");
  EXPECT_EQ(ReadModal<TFormPlay>([&] { RunMenuEntryByKeys(form, form.itemClips->actPlayClip); }, PlayerFile),
            "../Clips/gone.mp4");
  EXPECT_TRUE(errors_.isEmpty()) << errors_.join("\n").toStdString();
}

TEST_F(KeyboardWindowTest, EveryButtonOfTheWindowHasANameInWords) {
  TFormMain& form = CreateWindow();
  std::set<QString> names;
  for (const auto& node : test::AccessibleTree(form)) {
    if (!test::IsButton(node.role)) continue;
    names.insert(node.name);
    EXPECT_TRUE(test::IsWords(node.name)) << test::Describe(node);
  }
  // The walk reached every page, the hidden player page among them.
  for (const char* name : {"Home", "Recordings", "My Clips", "Setting", "Back", "History", "Pause", "Record",
                           "Transcribe", "Translate", "Apply", "Reset", "Edit stations\u2026"}) {
    EXPECT_TRUE(names.count(QString::fromUtf8(name)) == 1) << name;
  }
  EXPECT_EQ(form.itemHome->itemPlay->btnBack->toolTip(), "Back");
  EXPECT_EQ(form.actBack->text(), "actBack");
}

}  // namespace
}  // namespace lumenote
