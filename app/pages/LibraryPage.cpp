#include "app/pages/LibraryPage.h"

#include <QGridLayout>

#include <algorithm>

namespace lumenote {

TLibraryPage::TLibraryPage(const TRecordingList& list, const QString& buttonCaption,
                           QAction* actRefresh, QWidget* parent)
    : QWidget(parent) {
  FModel = new TRecordingListModel(list, buttonCaption, this);
  FDelegate = new TRecordItemDelegate(buttonCaption, this);
  FDelegate->OnButtonClick = [this](int row) {
    if (OnButtonClick) OnButtonClick(row);
  };
  FItemAction = new QAction(buttonCaption, this);
  connect(FItemAction, &QAction::triggered, this, [this] { ItemActionTriggered(); });
  FMenu = new QMenu(this);
  FMenu->addAction(actRefresh);
  FMenu->addAction(FItemAction);

  FView = new QListView(this);
  FView->setModel(FModel);
  FView->setItemDelegate(FDelegate);
  FView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FView->setSelectionMode(QAbstractItemView::SingleSelection);
  FView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  FView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(FView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { PopUpMenu(at); });
  connect(FView, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
    if (OnButtonClick) OnButtonClick(index.row());
  });

  FEmptyHint = new QLabel(this);
  FEmptyHint->setObjectName(QStringLiteral("lblEmptyHint"));
  FEmptyHint->setAlignment(Qt::AlignCenter);
  FEmptyHint->setStyleSheet(QStringLiteral("color: gray;"));
  FEmptyHint->setAttribute(Qt::WA_TransparentForMouseEvents);  // the list's menu still opens under it
  FEmptyHint->hide();
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { ShowEmptyHint(); });
  connect(FModel, &QAbstractItemModel::rowsInserted, this, [this] { ShowEmptyHint(); });
  connect(FModel, &QAbstractItemModel::rowsRemoved, this, [this] { ShowEmptyHint(); });

  // The hint shares the list's cell and lies above it.
  auto* layout = new QGridLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(FView, 0, 0);
  layout->addWidget(FEmptyHint, 0, 0, Qt::AlignCenter);
}

void TLibraryPage::BeginReload() {
  FReloadRow = FView->currentIndex().row();
  FModel->BeginReset();
}

// A reload keeps the keyboard's place (the same row, or the last one), and gives a list that had
// none its first item, so that Enter and the menu act on an item at once.
void TLibraryPage::EndReload() {
  FModel->EndReset();
  const int rows = FModel->rowCount();
  if (rows > 0) FView->setCurrentIndex(FModel->index(std::clamp(FReloadRow, 0, rows - 1), 0));
}

void TLibraryPage::SetEmptyHint(const QString& text) {
  FEmptyHint->setText(text);
  ShowEmptyHint();
}

void TLibraryPage::ShowEmptyHint() {
  const bool empty = FModel->rowCount() == 0;
  FEmptyHint->setVisible(empty && !FEmptyHint->text().isEmpty());
  // Whoever reaches the empty list from the keyboard hears the hint with it.
  FView->setAccessibleDescription(empty ? FEmptyHint->text() : QString());
}

// `at` is in the viewport's coordinates. From the keyboard it is the centre of the current item.
void TLibraryPage::PopUpMenu(const QPoint& at) {
  QModelIndex item = FView->indexAt(at);
  if (item.isValid()) {
    FView->setCurrentIndex(item);
  } else {
    item = FView->currentIndex();
  }
  FMenuItem = item;
  FItemAction->setEnabled(item.isValid());
  FMenu->popup(FView->viewport()->mapToGlobal(at));
}

void TLibraryPage::ItemActionTriggered() {
  // The menu has closed before its entry acts; the list may have been reloaded meanwhile.
  if (!FMenuItem.isValid() || !OnButtonClick) return;
  OnButtonClick(FMenuItem.row());
}

}  // namespace lumenote
