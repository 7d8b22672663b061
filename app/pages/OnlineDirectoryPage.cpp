/*
 * Drives the online directory page. Typing in the name or tag box, or choosing a country, language
 * or order, restarts a single-shot timer whose timeout searches from the first page. Each search
 * builds a query from the controls and FOffset and hands a TDirectorySource to FLoader;
 * ShowResults then fills the list model and the state line. The country and language lists are
 * fetched once on the FNames thread and posted back to the UI thread behind the shared FAlive
 * flag, and playing a result counts a click on the FClick thread.
 */
#include "app/pages/OnlineDirectoryPage.h"

#include "platform/UiThread.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>
#include <QVBoxLayout>

namespace lumenote {
namespace {

constexpr int kPictureSize = 48;
// The station id is stored under a role above Qt::UserRole, so it does not clash with the item's
// shown text or icon.
constexpr int kIdRole = Qt::UserRole + 1;

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// The first entry, "any", carries an empty value, which Query passes on as an empty country code
// or language; every other entry carries the directory's value, with the shown name as its text.
void FillCombo(QComboBox* box, const QString& any, const TDirectoryNames& names) {
  box->clear();
  box->addItem(any, QString());
  for (const auto& [value, shown] : names.entries) box->addItem(FromUtf8(shown), FromUtf8(value));
}

}  // namespace

TOnlineDirectoryPage::TOnlineDirectoryPage(std::string baseAddress, std::filesystem::path pictureFolder,
                                           QWidget* parent)
    : QWidget(parent), FBase(std::move(baseAddress)), FPictureFolder(std::move(pictureFolder)) {
  CreateControls();
  tmrSearch = new QTimer(this);
  tmrSearch->setSingleShot(true);
  tmrSearch->setInterval(kSearchDelayMs);
  // The timeout always searches from offset 0, so a changed filter starts over at the first page.
  connect(tmrSearch, &QTimer::timeout, this, [this] { Search(0); });
  // Restarting the running single-shot timer on every edit means the search runs kSearchDelayMs
  // after the last key, not after the first.
  const auto typed = [this] { tmrSearch->start(); };
  connect(edtSearch, &QLineEdit::textEdited, this, typed);
  connect(edtTag, &QLineEdit::textEdited, this, typed);
  for (QComboBox* box : {cbCountry, cbLanguage, cbOrder}) {
    // activated is emitted only for the user's choice, so the refill done by FillCombo starts no
    // search.
    connect(box, &QComboBox::activated, this, typed);
  }
  connect(lvResults, &QListView::activated, this, [this] { PlaySelected(); });
  connect(btnPlay, &QPushButton::clicked, this, [this] { PlaySelected(); });
  connect(btnAdd, &QPushButton::clicked, this, [this] { AddSelected(); });
  // Previous clamps at zero; from offset 30 it asks for offset 0.
  connect(btnPrevious, &QPushButton::clicked, this, [this] { Search(std::max(0, FOffset - kPageSize)); });
  connect(btnNext, &QPushButton::clicked, this, [this] { Search(FOffset + kPageSize); });
  connect(btnBack, &QPushButton::clicked, this, [this] {
    if (OnBack) OnBack();
  });
  // Nothing is selected and FResults is empty at this point, so all four buttons start disabled.
  UpdateButtons();
}

// The workers only post to the UI thread (never wait on it), so they are joined plainly; what
// they posted and has not run yet finds the page gone.
TOnlineDirectoryPage::~TOnlineDirectoryPage() { *FAlive = false; }

void TOnlineDirectoryPage::CreateControls() {
  btnBack = new QPushButton(QStringLiteral("My stations"), this);
  btnBack->setAccessibleName(QStringLiteral("Back to my stations"));
  edtSearch = new QLineEdit(this);
  edtSearch->setPlaceholderText(QStringLiteral("Search stations by name"));
  edtSearch->setAccessibleName(QStringLiteral("Station name"));
  edtTag = new QLineEdit(this);
  edtTag->setPlaceholderText(QStringLiteral("Tag"));
  edtTag->setAccessibleName(QStringLiteral("Tag"));
  cbCountry = new QComboBox(this);
  cbCountry->setAccessibleName(QStringLiteral("Country"));
  cbCountry->addItem(QStringLiteral("Any country"), QString());
  cbLanguage = new QComboBox(this);
  cbLanguage->setAccessibleName(QStringLiteral("Language"));
  cbLanguage->addItem(QStringLiteral("Any language"), QString());
  cbOrder = new QComboBox(this);
  cbOrder->setAccessibleName(QStringLiteral("Order"));
  cbOrder->addItem(QStringLiteral("Most votes"));
  cbOrder->addItem(QStringLiteral("Most clicks"));
  lvResults = new QListView(this);
  lvResults->setAccessibleName(QStringLiteral("Stations found"));
  lvResults->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvResults->setIconSize(QSize(kPictureSize, kPictureSize));
  FModel = new QStandardItemModel(this);
  lvResults->setModel(FModel);
  // The view has a selection model only once a model is set, so this connection must follow
  // setModel.
  connect(lvResults->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateButtons(); });
  btnPlay = new QPushButton(QStringLiteral("Play"), this);
  btnAdd = new QPushButton(QStringLiteral("Add to my stations"), this);
  btnPrevious = new QPushButton(QStringLiteral("Previous page"), this);
  btnNext = new QPushButton(QStringLiteral("Next page"), this);
  lblState = new QLabel(this);
  lblState->setObjectName(QStringLiteral("lblDirectoryState"));

  auto* filters = new QHBoxLayout;
  filters->addWidget(btnBack);
  filters->addWidget(edtSearch, 2);
  filters->addWidget(cbCountry, 1);
  filters->addWidget(cbLanguage, 1);
  filters->addWidget(edtTag, 1);
  filters->addWidget(cbOrder);
  auto* buttons = new QHBoxLayout;
  for (QPushButton* button : {btnPlay, btnAdd, btnPrevious, btnNext}) buttons->addWidget(button);
  buttons->addStretch(1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(filters);
  layout->addWidget(lvResults, 1);
  layout->addWidget(lblState);
  layout->addLayout(buttons);
  setTabOrder(edtSearch, cbCountry);
  setTabOrder(cbCountry, cbLanguage);
  setTabOrder(cbLanguage, edtTag);
  setTabOrder(edtTag, cbOrder);
  setTabOrder(cbOrder, lvResults);
}

void TOnlineDirectoryPage::LoadNameLists() {
  // A jthread stays joinable after it finishes until it is joined, so the lists are fetched at
  // most once per page and a failed fetch is not retried.
  if (FNames.joinable()) return;
  // The thread takes copies of FAlive and FBase and touches the page only inside the posted task,
  // after the alive check.
  FNames = std::jthread([this, alive = FAlive, base = FBase](std::stop_token stop) {
    TRadioBrowser browser(base);
    TDirectoryNames countries = browser.Countries(stop);
    TDirectoryNames languages = browser.Languages(stop);
    // A stop is requested when FNames is destroyed with the page; the lists are then dropped
    // instead of posted.
    if (stop.stop_requested()) return;
    PostToUiThread([this, alive, countries = std::move(countries), languages = std::move(languages)] {
      // The destructor clears *alive on the UI thread, so a fill that runs after the page is gone
      // does nothing.
      if (!*alive) return;
      FillCombo(cbCountry, QStringLiteral("Any country"), countries);
      FillCombo(cbLanguage, QStringLiteral("Any language"), languages);
    });
  });
}

TDirectoryQuery TOnlineDirectoryPage::Query() const {
  TDirectoryQuery query;
  query.name = edtSearch->text().trimmed().toStdString();
  query.countryCode = cbCountry->currentData().toString().toStdString();
  query.language = cbLanguage->currentData().toString().toStdString();
  query.tag = edtTag->text().trimmed().toStdString();
  // Index 1 is "Most clicks"; any other index orders by votes.
  query.byClicks = cbOrder->currentIndex() == 1;
  query.limit = kPageSize;
  query.offset = FOffset;
  return query;
}

void TOnlineDirectoryPage::SearchNow() {
  // Stopping the timer keeps a pending typing search from repeating this one.
  tmrSearch->stop();
  Search(0);
}

void TOnlineDirectoryPage::Search(int offset) {
  LoadNameLists();
  // FOffset is set before Query reads it and before ShowResults labels the page; Next from offset
  // 30 asks for offset 60 and, with 30 stations back, shows "Stations 61 to 90".
  FOffset = offset;
  lblState->setText(QStringLiteral("Searching\u2026"));
  FLoader.Start(std::make_shared<TDirectorySource>(FBase, Query(), FPictureFolder),
                [this](TStationList results) { ShowResults(std::move(results)); });
  UpdateButtons();
}

void TOnlineDirectoryPage::ShowResults(TStationList results) {
  // The results are kept because Selected indexes FResults.stations by list row; each station adds
  // exactly one row, so rows and stations line up.
  FResults = std::move(results);
  FModel->clear();
  for (const TStation& station : FResults.stations) {
    const QString detail = station.detail.empty() ? QString() : QStringLiteral("  (%1)").arg(FromUtf8(station.detail));
    auto* item = new QStandardItem(FromUtf8(station.name) + detail);
    if (!station.picture.isNull()) {
      item->setIcon(QPixmap::fromImage(station.picture.scaled(kPictureSize, kPictureSize, Qt::KeepAspectRatio)));
    }
    item->setData(FromUtf8(station.id), kIdRole);
    FModel->appendRow(item);
  }
  if (FResults.fault) {
    lblState->setText(FromUtf8(*FResults.fault));
  } else if (FResults.stations.empty()) {
    lblState->setText(FOffset == 0 ? QStringLiteral("No stations found.") : QStringLiteral("No more stations."));
  } else {
    lblState->setText(QStringLiteral("Stations %1 to %2").arg(FOffset + 1).arg(FOffset + static_cast<int>(FResults.stations.size())));
  }
  // Making the first result current lets Enter, Play and Add act at once.
  if (FModel->rowCount() > 0) lvResults->setCurrentIndex(FModel->index(0, 0));
  UpdateButtons();
}

const TStation* TOnlineDirectoryPage::Selected() const {
  // With no current index the row is -1, which gives null.
  const int row = lvResults->currentIndex().row();
  return row >= 0 && static_cast<size_t>(row) < FResults.stations.size() ? &FResults.stations[static_cast<size_t>(row)]
                                                                          : nullptr;
}

void TOnlineDirectoryPage::PlaySelected() {
  const TStation* station = Selected();
  if (station == nullptr) return;
  CountClick(station->id);
  if (OnPlay) OnPlay(*station);
}

void TOnlineDirectoryPage::AddSelected() {
  const TStation* station = Selected();
  if (station != nullptr && OnAdd) OnAdd(*station);
}

// The API asks for a click when a station is played; the answer does not matter to the user.
void TOnlineDirectoryPage::CountClick(const std::string& id) {
  // Only one counting thread exists at a time: the earlier one is asked to stop and is joined on
  // the UI thread before the next starts.
  if (FClick.joinable()) {
    FClick.request_stop();
    FClick.join();  // a click past its timeout is given up
  }
  // The thread captures copies of the address and id, never this, so it does not depend on the
  // page.
  FClick = std::jthread([base = FBase, id](std::stop_token stop) { TRadioBrowser(base).CountClick(id, stop); });
}

void TOnlineDirectoryPage::UpdateButtons() {
  const bool selected = Selected() != nullptr;
  btnPlay->setEnabled(selected);
  btnAdd->setEnabled(selected);
  btnPrevious->setEnabled(FOffset > 0);
  // Next is enabled only after a full page; 30 results enable it and 29 do not. If exactly 30
  // stations were left, the next page comes back empty and shows "No more stations."
  btnNext->setEnabled(static_cast<int>(FResults.stations.size()) >= kPageSize);
}

}  // namespace lumenote
