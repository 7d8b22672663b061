// The shell's side of the history panel, the station editor, the desktop's media controls and
// the hints of empty pages and stations that cannot be opened.
#include "app/FormMain.h"

#include "app/CoverPicture.h"
#include "app/StartUp.h"
#include "platform/RuntimeFiles.h"
#include "stations/DirectoryStations.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QVBoxLayout>

namespace lumenote {

void TFormMain::BindExtras() {
  TPlayerPage& page = *itemHome->itemPlay;

  // The history panel beside the video view, toggled from the top toolbar.
  pnlHistory = new THistoryPanel;
  auto* split = new QSplitter(Qt::Horizontal);
  delete page.layout()->replaceWidget(page.AVView1, split);  // the old item is ours to free
  split->addWidget(page.AVView1);
  split->addWidget(pnlHistory);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  pnlHistory->hide();
  actHistory = new QAction(ilMain[1], QStringLiteral("History"), this);
  actHistory->setCheckable(true);
  page.tlbNav->addAction(actHistory);
  connect(actHistory, &QAction::toggled, pnlHistory, &QWidget::setVisible);

  // The error of a station that cannot be opened takes the loading indicator's place.
  lblOpenError = new QLabel(page.AVView1);
  lblOpenError->setObjectName(QStringLiteral("lblOpenError"));
  lblOpenError->setWordWrap(true);
  lblOpenError->setAlignment(Qt::AlignCenter);
  lblOpenError->setStyleSheet(QStringLiteral("color: white; background: rgba(0, 0, 0, 170); padding: 8px;"));
  lblOpenError->hide();
  if (auto* grid = qobject_cast<QGridLayout*>(page.AVView1->layout())) {
    grid->addWidget(lblOpenError, 0, 0, Qt::AlignCenter);
  }
  FLive->plyRadio.OnConnectionError = [this](TObject*, const std::string& message) {
    plyRadioConnectionError(message);
  };

  // The station editor, reached from the Home page.
  btnStations = new QPushButton(QStringLiteral("Edit stations\u2026"), itemHome->itemRadio);
  if (auto* box = qobject_cast<QVBoxLayout*>(itemHome->itemRadio->layout())) box->addWidget(btnStations);
  connect(btnStations, &QPushButton::clicked, this, [this] { RunGuarded([this] { EditStations(); }); });
  btnOnline = new QPushButton(QStringLiteral("Online directory\u2026"), itemHome->itemRadio);
  if (auto* box = qobject_cast<QVBoxLayout*>(itemHome->itemRadio->layout())) box->addWidget(btnOnline);
  connect(btnOnline, &QPushButton::clicked, this, [this] { RunGuarded([this] { ShowOnlineDirectory(); }); });

  itemRecordings->SetEmptyHint(QStringLiteral("No recordings yet: pick a station and press Record."));
  itemClips->SetEmptyHint(QStringLiteral("No clips yet: press Make Memento on a recording."));

  // The desktop's media keys and sound menu. Without a session bus there is simply no service.
  FMpris = std::make_unique<TMprisAdaptor>();
  FMpris->Register();
  FMprisBridge = std::make_unique<TMprisBridge>(
      *FMpris, TRadioControls{.isOpen = [this] { return FLive->plyRadio.Playing(); },
                              .paused = [this] { return FLive->plyRadio.Paused(); },
                              .play = [this] { FLive->plyRadio.Play(); },
                              .pause = [this] { FLive->plyRadio.Pause(); },
                              .stop = {},
                              .raise = [this] {
                                show();
                                raise();
                                activateWindow();
                              },
                              .next = [this] { RunGuarded([this] { StepStation(1); }); },
                              .previous = [this] { RunGuarded([this] { StepStation(-1); }); }});
  itemHome->OnStationsShown = [this] { FMprisBridge->StationCountChanged(radioList.size()); };
  BindReconnect();
  FMprisBridge->StationCountChanged(radioList.size());
}

// The media keys' Next and Previous: the station after (or before) the one playing, in the
// list's order, wrapping round; from none, the first (or the last). A recording in progress is
// finished as on any station change.
void TFormMain::StepStation(int step) {
  const int count = static_cast<int>(radioList.size());
  if (count < 2) return;
  int current = -1;
  const QModelIndex selected = itemHome->lvDir->currentIndex();
  const TRadio* picked = itemHome->StationAt(selected);
  if (picked != nullptr && picked->Url() == FLive->currentUrl()) {
    current = selected.row();
  } else {
    for (int i = 0; i < count && current < 0; ++i) {
      if (radioList[static_cast<size_t>(i)]->Url() == FLive->currentUrl()) current = i;
    }
  }
  const int next = current < 0 ? (step > 0 ? 0 : count - 1) : (current + step % count + count) % count;
  lvDirItemClick(itemHome->lvDir->model()->index(next, 0));
}

void TFormMain::EditStations() {
  auto* editor = new TStationEditor(kStationFile, ".", this);
  editor->setAttribute(Qt::WA_DeleteOnClose);
  editor->OnSaved = [this] { itemHome->LoadStations(kStationFile); };
  editor->open();
}

void TFormMain::plyRadioConnectionError(const std::string& message) {
  TPlayerPage& page = *itemHome->itemPlay;
  std::string text = message;
  const std::string detail = FLive->plyRadio.LastErrorMessage();
  if (!detail.empty() && text.find(detail) == std::string::npos) text += "\n" + detail;
  page.aiLoading->SetRunning(false);
  lblOpenError->setText(QString::fromStdString(text));
  lblOpenError->show();
  FStationFailed = true;
  StationStatus(PickedStationName() + " could not be opened");
  ReconnectFailed(text);
}

void TFormMain::StationPicked(const TRadio& station) {
  FStationFailed = false;
  lblOpenError->hide();
  pnlHistory->Model().StartStation(station.Name(), Now());
  FMprisBridge->StationOpened(station.Name(), station.Url(), std::string());
}

// The online directory's page, made when first shown (no network before the user asks).
void TFormMain::ShowOnlineDirectory() {
  if (pgOnline == nullptr) {
    pgOnline = new TOnlineDirectoryPage(DirectoryBaseAddress(Preferences()), kDataFolder);
    itemHome->tbcRadio->addWidget(pgOnline);
    pgOnline->OnBack = [this] { itemHome->tbcRadio->setCurrentWidget(itemHome->itemRadio); };
    pgOnline->OnPlay = [this](const TStation& station) {
      RunGuarded([&] {
        // The directory's data is untrusted: its station's readers open network protocols only.
        TRadio radio(station.name, station.picture, station.url);
        radio.SetProtocolWhitelist(kDirectoryProtocolWhitelist);
        PlayStation(radio);
        itemHome->tbcRadio->setCurrentWidget(itemHome->itemPlay);
      });
    };
    pgOnline->OnAdd = [this](const TStation& station) { AddOnlineStation(station); };
  }
  itemHome->tbcRadio->setCurrentWidget(pgOnline);
  pgOnline->edtSearch->setFocus();
  if (pgOnline->Results().stations.empty() && !pgOnline->Searching()) pgOnline->SearchNow();
}

// A directory station joins the user's list through the directory file's one writer; its picture
// is the cached one, or the built-in picture saved beside the list.
void TFormMain::AddOnlineStation(const TStation& station) {
  std::string image = std::string(kDataFolder) + "station-" + station.id + ".png";
  try {
    if (station.id.empty() || !std::filesystem::is_regular_file(image)) {
      image = std::string(kDataFolder) + "station-builtin.png";
      if (!std::filesystem::is_regular_file(image) &&
          !BuiltInCoverPicture().scaled(256, 144).save(QString::fromStdString(image), "PNG")) {
        throw EStationEditError("Cannot write the station picture " + image);
      }
    }
    TStationDirectory directory = TStationDirectory::Load(kStationFile, ".");
    directory.Add({station.name, image, station.url});
    directory.Save();
  } catch (const std::exception& error) {
    pgOnline->lblState->setText(QString::fromStdString(error.what()));
    return;
  }
  itemHome->LoadStations(kStationFile);
  pgOnline->lblState->setText(QStringLiteral("%1 is now one of your stations.").arg(QString::fromStdString(station.name)));
}

}  // namespace lumenote
