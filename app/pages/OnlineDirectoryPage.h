#pragma once
// The online station directory on the Home page: search as you type (300 ms after the last key;
// a newer search drops the older), by name, country, language and tag, ordered by votes or
// clicks, a page at a time. A result plays at once (Enter, a double-click, Play) or is added to
// the user's stations. Offline or on an error the page says so in one line; the user's own
// stations are untouched.
//
// UI thread only. Searches and the country and language lists load on workers (TStationLoader,
// std::thread joined on destruction); clicks are counted on a worker too.

#include "stations/RadioBrowser.h"
#include "stations/StationSource.h"

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStandardItemModel;
class QTimer;

namespace lumenote {

class TOnlineDirectoryPage : public QWidget {
 public:
  static constexpr int kSearchDelayMs = 300;
  static constexpr int kPageSize = 30;

  TOnlineDirectoryPage(std::string baseAddress, std::filesystem::path pictureFolder, QWidget* parent = nullptr);
  ~TOnlineDirectoryPage() override;

  // Starts the search at once (the typing delay skipped), from the first page.
  void SearchNow();
  bool Searching() const { return FLoader.Loading(); }
  const TStationList& Results() const { return FResults; }
  TDirectoryQuery Query() const;

  std::function<void(const TStation& station)> OnPlay;
  std::function<void(const TStation& station)> OnAdd;
  std::function<void()> OnBack;

  QPushButton* btnBack = nullptr;
  QLineEdit* edtSearch = nullptr;
  QComboBox* cbCountry = nullptr;
  QComboBox* cbLanguage = nullptr;
  QLineEdit* edtTag = nullptr;
  QComboBox* cbOrder = nullptr;
  QListView* lvResults = nullptr;
  QPushButton* btnPlay = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnPrevious = nullptr;
  QPushButton* btnNext = nullptr;
  QLabel* lblState = nullptr;

 private:
  void CreateControls();
  void LoadNameLists();
  void Search(int offset);
  void ShowResults(TStationList results);
  void PlaySelected();
  void AddSelected();
  const TStation* Selected() const;
  void CountClick(const std::string& id);
  void UpdateButtons();

  std::string FBase;
  std::filesystem::path FPictureFolder;
  TStationLoader FLoader;
  TStationList FResults;
  QStandardItemModel* FModel = nullptr;
  QTimer* tmrSearch = nullptr;
  int FOffset = 0;
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);  // read and written on the UI thread
  std::jthread FNames;   // the country and language lists
  std::jthread FClick;   // the last click counted
};

}  // namespace lumenote
