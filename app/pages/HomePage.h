#pragma once
// The Home page: the station directory (itemRadio with lvDir) and the player page (itemPlay) in
// a stack without a tab strip.
//
// UI thread only.

#include "app/ListModels.h"
#include "app/pages/PlayerPage.h"
#include "stations/StationSource.h"

#include <QListView>
#include <QStackedWidget>
#include <QWidget>

#include <functional>
#include <string>

namespace lumenote {

class THomePage : public QWidget {
 public:
  // The station list shows list; the player page's buttons show the shell's actions.
  THomePage(TRadioList& list, QAction* actBack, QAction* actPlay, QAction* actRecord,
            QWidget* parent = nullptr);

  // Fills the list from the directory file, read on a worker thread; the list shown stays until
  // the new one is read. Reading stops at the first fault: the stations before it are listed,
  // followed by one line saying what is wrong.
  void LoadStations(const std::string& file);
  // A load was started and its stations are not shown yet.
  bool StationsLoading() const { return FLoader.Loading(); }
  // Called after a load's stations are shown.
  std::function<void()> OnStationsShown;

  // The station of a list row, null for the fault line or an invalid index.
  const TRadio* StationAt(const QModelIndex& index) const;

  QStackedWidget* tbcRadio = nullptr;
  QWidget* itemRadio = nullptr;
  QListView* lvDir = nullptr;
  TPlayerPage* itemPlay = nullptr;

 private:
  void ShowStations(TStationList loaded);

  TRadioList& FList;
  TRadioListModel* FModel = nullptr;
  TStationLoader FLoader;
};

}  // namespace lumenote
