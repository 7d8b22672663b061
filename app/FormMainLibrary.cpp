// The Recordings and My Clips pages.
#include "app/FormMain.h"

#include "app/SecondaryWindows.h"
#include "store/DataModule.h"

#include <QVBoxLayout>

namespace lumenote {
namespace {

// A list view of recordings or clips with a pop-up menu holding one Refresh entry.
QListView* CreateRecordView(QWidget* page, TRecordingListModel* model,
                            TRecordItemDelegate* delegate, QMenu* menu) {
  // Sets up a read-only list with single selection and smooth pixel scrolling, and with the given
  // item delegate for drawing.
  auto* view = new QListView(page);
  view->setModel(model);
  view->setItemDelegate(delegate);
  view->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  view->setContextMenuPolicy(Qt::CustomContextMenu);
  // CustomContextMenu makes a right click emit customContextMenuRequested. The point arrives
  // relative to the viewport, so it is mapped to screen coordinates before the menu pops up. The
  // view is the connection's context, so the connection ends when the view is destroyed.
  QObject::connect(view, &QWidget::customContextMenuRequested, view,
                   [view, menu](const QPoint& at) { menu->popup(view->viewport()->mapToGlobal(at)); });
  // Installs the page's only layout, so the view fills the page.
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view);
  return view;
}

}  // namespace

// Builds two tabs the same way, each with its own model, delegate and Refresh menu. Only the
// delegate's button text and click handler differ. The delegate passes the clicked row number, and
// each handler runs through Guarded.
void TFormMain::CreateLibraryPages() {
  itemRecordings = new QWidget;
  tbcMain->addTab(itemRecordings, QStringLiteral("Recordings"));
  pmRecording = new QMenu(this);
  pmRecording->addAction(actRefreshRecording);
  // The model reads recordingList, so every change to that list must be followed by Reset.
  FRecordingModel = new TRecordingListModel(recordingList, this);
  auto* recordingDelegate = new TRecordItemDelegate(QStringLiteral("Make Memento"), this);
  recordingDelegate->OnButtonClick = [this](int row) {
    Guarded([=, this] { lvRecordingsButtonClick(row); });
  };
  lvRecordings = CreateRecordView(itemRecordings, FRecordingModel, recordingDelegate, pmRecording);

  itemClips = new QWidget;
  tbcMain->addTab(itemClips, QStringLiteral("My Clips"));
  pmClip = new QMenu(this);
  pmClip->addAction(actRefreshClip);
  FClipModel = new TRecordingListModel(clipList, this);
  auto* clipDelegate = new TRecordItemDelegate(QStringLiteral("Play"), this);
  clipDelegate->OnButtonClick = [this](int row) { Guarded([=, this] { lvClipsButtonClick(row); }); };
  lvClips = CreateRecordView(itemClips, FClipModel, clipDelegate, pmClip);
}

float TFormMain::ProbeAudioDuration(const std::string&) const {
  // The media probe measures each file when it joins the application; until then every entry
  // shows the length of a probe that has opened nothing.
  return 0.0f;
}

// Reset is called right after clear and again after the refill. This way the view never works from
// rows that clear has just destroyed. Each row's duration comes from ProbeAudioDuration.
void TFormMain::LoadRecordings() {
  recordingList.clear();
  FRecordingModel->Reset();
  for (const auto& row : dmApp().QueryRecordings()) {
    recordingList.push_back(std::make_unique<TRecording>(
        row.radio, row.timestamp, ProbeAudioDuration(row.filename), row.filename));
  }
  FRecordingModel->Reset();
}

// Follows the same clear, reset, refill, reset order as LoadRecordings, and also keeps each row's
// clip value.
void TFormMain::LoadClips() {
  clipList.clear();
  FClipModel->Reset();
  for (const auto& row : dmApp().QueryClips()) {
    clipList.push_back(std::make_unique<TClip>(row.radio, row.timestamp,
                                               ProbeAudioDuration(row.filename), row.filename,
                                               row.clip));
  }
  FClipModel->Reset();
}

void TFormMain::actRefreshRecordingExecute() { LoadRecordings(); }

void TFormMain::actRefreshClipExecute() { LoadClips(); }

// at() throws std::out_of_range for a row that is not in the list.
void TFormMain::lvRecordingsButtonClick(int row) {
  ShowMemento(*recordingList.at(static_cast<size_t>(row)), this);
}

// The player window receives only the clip's file name.
void TFormMain::lvClipsButtonClick(int row) {
  ShowPlayer(clipList.at(static_cast<size_t>(row))->FileName(), this);
}

}  // namespace lumenote
