#pragma once
// The Recordings and My Clips pages: a list of records, each item with its station, time,
// duration and one button, and a pop-up menu with Refresh.
//
// UI thread only.

#include "app/ListModels.h"

#include <QAction>
#include <QListView>
#include <QMenu>
#include <QWidget>

#include <functional>

namespace lumenote {

class TLibraryPage : public QWidget {
 public:
  // buttonCaption is the items' button; actRefresh the menu's one entry.
  TLibraryPage(const TRecordingList& list, const QString& buttonCaption, QAction* actRefresh,
               QWidget* parent = nullptr);

  // Called with the row of the item whose button was clicked.
  std::function<void(int row)> OnButtonClick;

  // Begins and ends a change of the list, so that the view drops its rows first and shows the
  // new ones after.
  void BeginReload();
  void EndReload();

  QListView* ListView() const { return FView; }
  QMenu* PopupMenu() const { return FMenu; }
  TRecordItemDelegate* ItemDelegate() const { return FDelegate; }

 private:
  TRecordingListModel* FModel = nullptr;
  TRecordItemDelegate* FDelegate = nullptr;
  QListView* FView = nullptr;
  QMenu* FMenu = nullptr;
};

// The Recordings page: "Make Memento" on each item.
class TRecordingsPage : public TLibraryPage {
 public:
  TRecordingsPage(const TRecordingList& list, QAction* actRefreshRecording, QWidget* parent = nullptr)
      : TLibraryPage(list, QStringLiteral("Make Memento"), actRefreshRecording, parent),
        lvRecordings(ListView()),
        pmRecording(PopupMenu()) {}

  QListView* const lvRecordings;
  QMenu* const pmRecording;
};

// The My Clips page: "Play" on each item.
class TClipsPage : public TLibraryPage {
 public:
  TClipsPage(const TRecordingList& list, QAction* actRefreshClip, QWidget* parent = nullptr)
      : TLibraryPage(list, QStringLiteral("Play"), actRefreshClip, parent),
        lvClips(ListView()),
        pmClip(PopupMenu()) {}

  QListView* const lvClips;
  QMenu* const pmClip;
};

}  // namespace lumenote
