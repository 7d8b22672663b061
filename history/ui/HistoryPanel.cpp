/*
 * Builds the history panel: a search box and an export button above a list view, with a status
 * line below. The view shows a case-insensitive fixed-string filter over the panel's own
 * THistoryModel, painted one row per line by a delegate. Insert signals keep the view at its end
 * if it was there before the row came, and they refresh the status count. Export gets a file name
 * through a replaceable provider and writes SRT or plain text from the model's history.
 */
#include "history/ui/HistoryPanel.h"

#include "platform/DateTime.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>

namespace lumenote {

const QString THistoryPanel::SrtFilter = QStringLiteral("SubRip subtitles (*.srt)");
const QString THistoryPanel::TextFilter = QStringLiteral("Plain text (*.txt)");

namespace {

// Paints a line as "time  station  text" on one row: time and station muted (the station in a
// column of a fifth of the width), the text with its line breaks as spaces, elided at the right.
class THistoryLineDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    // Draws the background and selection through the style with the text cleared, so the style
    // paints no text under the columns drawn below.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    base.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : nullptr;
    if (style != nullptr) style->drawControl(QStyle::CE_ItemViewItem, &base, painter, widget);

    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorRole textRole = selected ? QPalette::HighlightedText : QPalette::Text;
    QColor muted = option.palette.color(textRole);
    // Selected rows keep the full highlighted colour; other rows draw the time and station at 60 %
    // opacity.
    if (!selected) muted.setAlphaF(0.6f);

    // A 4-pixel margin on each side.
    QRect rect = option.rect.adjusted(4, 0, -4, 0);
    const QFontMetrics& metrics = option.fontMetrics;
    const QString time = FormatDateTime(QStringLiteral("HH:mm:ss"),
                                        index.data(THistoryModel::WallClockRole).toDouble());
    const int stationWidth = rect.width() / 5;  // one column for every row, so the texts align
    const QString station = metrics.elidedText(
        index.data(THistoryModel::StationRole).toString(), Qt::ElideRight, stationWidth);
    QString text = index.data(THistoryModel::TextRole).toString();
    // Turns the CR LF joins made by CleanLineText into spaces, so a line holding several display
    // lines fits one row.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    if (index.data(THistoryModel::KindRole).toInt() ==
        static_cast<int>(THistoryKind::hkTranslation)) {
      text = QStringLiteral("\u2192 ") + text;  // a translation follows the lines it translates
    }

    painter->save();
    painter->setPen(muted);
    // The time column is the time's width plus two spaces.
    const int timeWidth = metrics.horizontalAdvance(time) + metrics.horizontalAdvance(QLatin1Char(' ')) * 2;
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, time);
    rect.setLeft(rect.left() + timeWidth);
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter, station);
    // The text starts after the station column and two more spaces, and takes the rest of the row,
    // elided at the right.
    rect.setLeft(rect.left() + stationWidth + metrics.horizontalAdvance(QLatin1Char(' ')) * 2);
    painter->setPen(option.palette.color(textRole));
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter,
                      metrics.elidedText(text, Qt::ElideRight, rect.width()));
    painter->restore();
  }
};

// The default export file name provider: a save dialog offering both filters, which reports the
// chosen filter through selectedFilter.
QString AskForExportFile(QWidget* parent, const QString& suggestedName, QString* selectedFilter) {
  return QFileDialog::getSaveFileName(parent, QStringLiteral("Export"), suggestedName,
                                      THistoryPanel::SrtFilter + QStringLiteral(";;") +
                                          THistoryPanel::TextFilter,
                                      selectedFilter);
}

}  // namespace

THistoryPanel::THistoryPanel(QWidget* parent)
    : QWidget(parent),
      edtSearch(new QLineEdit(this)),
      lvLines(new QListView(this)),
      btnExport(new QPushButton(QStringLiteral("Export"), this)),
      lblStatus(new QLabel(this)),
      FModel(new THistoryModel(this)),
      FFilter(new QSortFilterProxyModel(this)),
      FFileNameProvider(AskForExportFile) {
  setObjectName(QStringLiteral("HistoryPanel"));
  edtSearch->setObjectName(QStringLiteral("edtSearch"));
  lvLines->setObjectName(QStringLiteral("lvLines"));
  btnExport->setObjectName(QStringLiteral("btnExport"));
  lblStatus->setObjectName(QStringLiteral("lblStatus"));

  FFilter->setSourceModel(FModel);
  FFilter->setFilterRole(THistoryModel::TextRole);
  FFilter->setFilterCaseSensitivity(Qt::CaseInsensitive);

  lvLines->setModel(FFilter);
  lvLines->setItemDelegate(new THistoryLineDelegate(lvLines));
  // Every row is one line of text, so the view can size them all alike.
  lvLines->setUniformItemSizes(true);
  lvLines->setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvLines->setSelectionMode(QAbstractItemView::ExtendedSelection);
  lvLines->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

  edtSearch->setPlaceholderText(QStringLiteral("Search"));
  edtSearch->setClearButtonEnabled(true);
  // The clear button shows a cross only: it is named in words.
  for (auto* clear : edtSearch->findChildren<QToolButton*>()) clear->setAccessibleName(QStringLiteral("Clear search"));
  BuildLayout();

  connect(edtSearch, &QLineEdit::textChanged, this, [this](const QString& text) { ApplySearch(text); });
  connect(btnExport, &QPushButton::clicked, this, [this] { Export(); });
  // Whether the view sat at its end is known only before the row arrives.
  connect(FModel, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] { FFollowEnd = AtEnd(); });
  // The view's rows come from the filter, so scrolling reacts to the filter's inserts, using
  // FFollowEnd as read from the source model beforehand.
  connect(FFilter, &QAbstractItemModel::rowsInserted, this, [this] {
    KeepEndInView(FFollowEnd);
    UpdateStatus();
  });
  // Clear resets the model, so the status shows that there are no lines and export is disabled.
  connect(FModel, &QAbstractItemModel::modelReset, this, [this] { UpdateStatus(); });
  UpdateStatus();
}

void THistoryPanel::BuildLayout() {
  auto* bar = new QHBoxLayout;
  bar->setContentsMargins(0, 0, 0, 0);
  bar->addWidget(edtSearch, 1);
  bar->addWidget(btnExport);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->addLayout(bar);
  layout->addWidget(lvLines, 1);
  layout->addWidget(lblStatus);
}

void THistoryPanel::SetExportFileNameProvider(TExportFileNameProvider provider) {
  // An empty provider brings the dialog back, so FFileNameProvider always holds a callable when
  // Export calls it.
  FFileNameProvider = provider ? std::move(provider) : TExportFileNameProvider(AskForExportFile);
}

void THistoryPanel::ApplySearch(const QString& text) {
  // Spaces around the search don't count; an empty string shows every line.
  FFilter->setFilterFixedString(text.trimmed());
  UpdateStatus();
  // When the search is cleared, the view goes back to the newest line.
  if (text.trimmed().isEmpty()) lvLines->scrollToBottom();
}

bool THistoryPanel::AtEnd() const {
  const QScrollBar* bar = lvLines->verticalScrollBar();
  // When the list fits without scrolling the maximum is 0, so the view counts as at its end.
  return bar->value() >= bar->maximum();
}

void THistoryPanel::KeepEndInView(bool wasAtEnd) {
  if (wasAtEnd) lvLines->scrollToBottom();
}

void THistoryPanel::UpdateStatus() {
  const int all = FModel->rowCount();
  const int shown = FFilter->rowCount();
  // For example, 12 lines with 3 matching the search read "3 of 12 lines".
  if (all == 0) {
    lblStatus->setText(QStringLiteral("No lines yet"));
  } else if (shown == all) {
    lblStatus->setText(QStringLiteral("%1 lines").arg(all));
  } else {
    lblStatus->setText(QStringLiteral("%1 of %2 lines").arg(shown).arg(all));
  }
  // An empty history has nothing to export.
  btnExport->setEnabled(all > 0);
}

QString THistoryPanel::Export() {
  const QString suggested = QStringLiteral("Transcript_") +
                            FormatDateTime(QStringLiteral("yyyyMMdd_HHmmss"), Now()) +
                            QStringLiteral(".srt");
  // SRT is preselected; the provider may overwrite this to report the user's choice.
  QString filter = SrtFilter;
  QString fileName = FFileNameProvider(this, suggested, &filter);
  // An empty name means the user cancelled: nothing is written and an empty name is returned.
  if (fileName.isEmpty()) return {};

  const QString suffix = QFileInfo(fileName).suffix().toLower();
  bool srt = suffix == QStringLiteral("srt");
  // Any suffix other than srt or txt, case ignored, is decided by the chosen filter and gets that
  // suffix appended: "notes" with the text filter becomes "notes.txt", and "notes.md" with the SRT
  // filter becomes "notes.md.srt".
  if (suffix != QStringLiteral("srt") && suffix != QStringLiteral("txt")) {
    srt = filter != TextFilter;
    fileName += srt ? QStringLiteral(".srt") : QStringLiteral(".txt");
  }
  // Built from UTF-16 so the path keeps every character of the chosen name.
  const std::filesystem::path file(fileName.toStdU16String());
  try {
    if (srt) {
      FModel->History().ExportSrt(file);
    } else {
      FModel->History().ExportText(file);
    }
  } catch (const std::exception& e) {
    // Any exception from the export shows in the status line and gives an empty return, the same
    // as a cancelled export.
    lblStatus->setText(QStringLiteral("Export failed: ") + QString::fromStdString(e.what()));
    return {};
  }
  // On success the full name is returned, including any suffix that was appended.
  lblStatus->setText(QStringLiteral("Exported to ") + QFileInfo(fileName).fileName());
  return fileName;
}

}  // namespace lumenote
