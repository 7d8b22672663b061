#pragma once
// The Recordings and My Clips pages: a list of records, each item with its station, time,
// duration and one button, a pop-up menu with Refresh, and a hint over the list while it is
// empty.
//
// The item's button is painted, so the keyboard reaches it two ways: Enter (or a double-click)
// on the item, and the pop-up menu's entry of the same caption, which acts on the item under the
// mouse or, opened from the keyboard, on the current one.
//
// UI thread only.

#include "app/ListModels.h"

#include <QAction>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QWidget>

#include <functional>

namespace lumenote {

class TLibraryPage : public QWidget {
 public:
  // buttonCaption is the items' button; actRefresh the menu's first entry.
  TLibraryPage(const TRecordingList& list, const QString& buttonCaption, QAction* actRefresh,
               QWidget* parent = nullptr);

  // Called with the row of the item whose button was clicked or whose action was asked for.
  std::function<void(int row)> OnButtonClick;

  // Begins and ends a change of the list, so that the view drops its rows first and shows the
  // new ones after.
  void BeginReload();
  void EndReload();

  // The line shown in the middle of the list while it is empty; empty for none.
  void SetEmptyHint(const QString& text);

  QListView* ListView() const { return FView; }
  QMenu* PopupMenu() const { return FMenu; }
  TRecordItemDelegate* ItemDelegate() const { return FDelegate; }
  // The menu's entry that does what the item's button does.
  QAction* ItemAction() const { return FItemAction; }
  // The empty list's hint. It lies over the list as the list's sibling, not in its viewport,
  // whose children assistive technology never sees.
  QLabel* EmptyHint() const { return FEmptyHint; }

 private:
  void PopUpMenu(const QPoint& at);
  void ItemActionTriggered();
  void ShowEmptyHint();

  TRecordingListModel* FModel = nullptr;
  TRecordItemDelegate* FDelegate = nullptr;
  QListView* FView = nullptr;
  QMenu* FMenu = nullptr;
  QAction* FItemAction = nullptr;
  QLabel* FEmptyHint = nullptr;
  QPersistentModelIndex FMenuItem;  // the item the open menu acts on
  int FReloadRow = -1;               // the current row when a reload began
};

// The Recordings page: "Make Memento" on each item.
class TRecordingsPage : public TLibraryPage {
 public:
  TRecordingsPage(const TRecordingList& list, QAction* actRefreshRecording, QWidget* parent = nullptr)
      : TLibraryPage(list, QStringLiteral("Make Memento"), actRefreshRecording, parent),
        lvRecordings(ListView()),
        pmRecording(PopupMenu()),
        actMakeMemento(ItemAction()) {}

  QListView* const lvRecordings;
  QMenu* const pmRecording;
  QAction* const actMakeMemento;
};

// The My Clips page: "Play" on each item.
class TClipsPage : public TLibraryPage {
 public:
  TClipsPage(const TRecordingList& list, QAction* actRefreshClip, QWidget* parent = nullptr)
      : TLibraryPage(list, QStringLiteral("Play"), actRefreshClip, parent),
        lvClips(ListView()),
        pmClip(PopupMenu()),
        actPlayClip(ItemAction()) {}

  QListView* const lvClips;
  QMenu* const pmClip;
  QAction* const actPlayClip;
};

}  // namespace lumenote
