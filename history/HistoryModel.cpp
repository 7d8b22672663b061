/*
 * Wraps a TTranscriptHistory in a Qt list model, where row n is line n of the history. Adding and
 * clearing go through the model, so the history's change is bracketed by the insert or reset
 * notifications that views rely on. data() reads rows back by role from the history's lines and
 * their station runs.
 */
#include "history/HistoryModel.h"

namespace lumenote {

THistoryModel::THistoryModel(QObject* parent) : QAbstractListModel(parent) {}

void THistoryModel::StartStation(const std::string& station, TDateTime wallClock) {
  // A new run adds no row, so views are not notified.
  FHistory.StartStation(station, wallClock);
}

size_t THistoryModel::AddLine(THistoryKind kind, TDateTime wallClock, TDateTime from, TDateTime to,
                              std::string text) {
  // Checking first means a throw never leaves a beginInsertRows without its endInsertRows.
  TTranscriptHistory::CheckBounds(from, to);  // before any row is announced
  // Lines are only appended, so the new row is the current count: with 5 lines the new one is row
  // 5.
  const int row = static_cast<int>(FHistory.Count());
  beginInsertRows(QModelIndex(), row, row);
  const size_t index = FHistory.AddLine(kind, wallClock, from, to, std::move(text));
  endInsertRows();
  return index;
}

void THistoryModel::Clear() {
  beginResetModel();
  // A reset rather than a row removal, since the whole list goes at once.
  FHistory.Clear();
  endResetModel();
}

int THistoryModel::rowCount(const QModelIndex& parent) const {
  // A flat list: only the invisible root has children.
  return parent.isValid() ? 0 : static_cast<int>(FHistory.Count());
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const {
  // Rows out of range give an empty QVariant instead of reaching Line, which would throw.
  if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= FHistory.Count()) {
    return {};
  }
  const size_t row = static_cast<size_t>(index.row());
  const THistoryLine& line = FHistory.Line(row);
  switch (role) {
    case Qt::DisplayRole: {
      // For example "[14:03:07] Translation: hello" for a translation line.
      QString text = QLatin1Char('[') + FormatDateTime(QStringLiteral("HH:mm:ss"), line.wallClock) +
                     QStringLiteral("] ");
      if (line.kind == THistoryKind::hkTranslation) text += QStringLiteral("Translation: ");
      if (line.kind == THistoryKind::hkOnAir) text += QStringLiteral("On air: ");
      return text + QString::fromStdString(CleanLineText(line.text));
    }
    case Qt::ToolTipRole:
      return QString::fromStdString(FHistory.Station(row)) + QStringLiteral(", ") +
             FormatDateTime(QStringLiteral("yyyy-MM-dd HH:mm:ss"), line.wallClock);
    case TextRole:
      return QString::fromStdString(CleanLineText(line.text));
    case StationRole:
      return QString::fromStdString(FHistory.Station(row));
    case KindRole:
      return static_cast<int>(line.kind);
    case WallClockRole:
      // A TDateTime, handed out as its plain day count.
      return line.wallClock;
    case FromRole:
      return line.from;
    case ToRole:
      return line.to;
    default:
      return {};
  }
}

QHash<int, QByteArray> THistoryModel::roleNames() const {
  // Keeps the default names such as display and adds each custom role under the name views look it
  // up by.
  QHash<int, QByteArray> names = QAbstractListModel::roleNames();
  names.insert(TextRole, "text");
  names.insert(StationRole, "station");
  names.insert(KindRole, "kind");
  names.insert(WallClockRole, "wallClock");
  names.insert(FromRole, "from");
  names.insert(ToRole, "to");
  return names;
}

}  // namespace lumenote
