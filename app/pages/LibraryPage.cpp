#include "app/pages/LibraryPage.h"

#include <QVBoxLayout>

namespace lumenote {

TLibraryPage::TLibraryPage(const TRecordingList& list, const QString& buttonCaption,
                           QAction* actRefresh, QWidget* parent)
    : QWidget(parent) {
  FModel = new TRecordingListModel(list, this);
  FDelegate = new TRecordItemDelegate(buttonCaption, this);
  FDelegate->OnButtonClick = [this](int row) {
    if (OnButtonClick) OnButtonClick(row);
  };
  FMenu = new QMenu(this);
  FMenu->addAction(actRefresh);

  FView = new QListView(this);
  FView->setModel(FModel);
  FView->setItemDelegate(FDelegate);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  FView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FView, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { FMenu->popup(FView->viewport()->mapToGlobal(at)); });

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FView);
}

void TLibraryPage::BeginReload() { FModel->BeginReset(); }

void TLibraryPage::EndReload() { FModel->EndReset(); }

}  // namespace lumenote
