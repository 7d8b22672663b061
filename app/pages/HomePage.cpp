/*
 * Builds the Home page's two-page stack, with the station list over the shared TRadioList through
 * TRadioListModel at index 0 and the player page at index 1, and refills that list from a
 * directory file through TStationLoader. A finished load replaces the list's contents, hands any
 * fault text to the model and then calls OnStationsShown; StationAt maps a list row back to its
 * station.
 */
#include "app/pages/HomePage.h"

#include "app/StationDirectory.h"
#include "platform/DebugOutput.h"

#include <QVBoxLayout>

namespace lumenote {
namespace {

constexpr int kStationPictureSize = 72;
constexpr int kStationFontSize = 32;

}  // namespace

THomePage::THomePage(TRadioList& list, QAction* actBack, QAction* actPlay, QAction* actRecord,
                     QWidget* parent)
    : QWidget(parent), FList(list) {
  tbcRadio = new QStackedWidget(this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tbcRadio);

  itemRadio = new QWidget;
  lvDir = new QListView(itemRadio);
  lvDir->setIconSize(QSize(kStationPictureSize, kStationPictureSize));
  QFont listFont = lvDir->font();
  listFont.setPixelSize(kStationFontSize);
  lvDir->setFont(listFont);
  lvDir->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FModel = new TRadioListModel(FList, lvDir);
  lvDir->setModel(FModel);
  auto* radioLayout = new QVBoxLayout(itemRadio);
  radioLayout->setContentsMargins(0, 0, 0, 0);
  radioLayout->addWidget(lvDir);
  tbcRadio->addWidget(itemRadio);

  itemPlay = new TPlayerPage(actBack, actPlay, actRecord);
  tbcRadio->addWidget(itemPlay);
}

void THomePage::LoadStations(const std::string& file) {
  FLoader.Start(std::make_shared<TFileStationSource>(file, "."),
                [this](TStationList loaded) { ShowStations(std::move(loaded)); });
}

void THomePage::ShowStations(TStationList loaded) {
  QString fault;
  if (loaded.fault) {
    OutputDebugLine(*loaded.fault);
    fault = QString::fromStdString(*loaded.fault);
  }
  // The list is cleared only here, when the new load arrives, so the old stations stay listed
  // while the file is read.
  FList.clear();
  AppendStations(std::move(loaded), FList);
  FModel->SetFault(fault);  // also shows the stations read
  if (OnStationsShown) OnStationsShown();
}

const TRadio* THomePage::StationAt(const QModelIndex& index) const {
  if (!index.isValid() || FModel->IsFaultRow(index)) return nullptr;
  // The row is also checked against FList, so a row past its end yields null instead of an element
  // beyond the list.
  const auto row = static_cast<size_t>(index.row());
  return row < FList.size() ? FList[row].get() : nullptr;
}

}  // namespace lumenote
