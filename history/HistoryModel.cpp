#include "history/HistoryModel.h"

namespace lumenote {

THistoryModel::THistoryModel(QObject* parent) : QAbstractListModel(parent) {}

template <typename Add>
size_t THistoryModel::Append(Add add) {
  const int row = static_cast<int>(FHistory.Count());
  beginInsertRows(QModelIndex(), row, row);
  const size_t index = add();
  endInsertRows();
  return index;
}

void THistoryModel::StartStation(const std::string& station, TDateTime wallClock) {
  FHistory.StartStation(station, wallClock);
}

size_t THistoryModel::AddTranscript(TDateTime wallClock, TDateTime chunkStart, TDateTime from,
                                    TDateTime to, std::string text) {
  return Append([&] { return FHistory.AddTranscript(wallClock, chunkStart, from, to, std::move(text)); });
}

size_t THistoryModel::AddTranslation(TDateTime wallClock, size_t firstTranscript,
                                     size_t lastTranscript, std::string text) {
  FHistory.CheckTranslationSpan(firstTranscript, lastTranscript);  // before any row is announced
  return Append([&] {
    return FHistory.AddTranslation(wallClock, firstTranscript, lastTranscript, std::move(text));
  });
}

void THistoryModel::Clear() {
  beginResetModel();
  FHistory.Clear();
  endResetModel();
}

int THistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FHistory.Count());
}

QVariant THistoryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || static_cast<size_t>(index.row()) >= FHistory.Count()) {
    return {};
  }
  const size_t row = static_cast<size_t>(index.row());
  const THistoryLine& line = FHistory.Line(row);
  switch (role) {
    case Qt::DisplayRole: {
      QString text = QLatin1Char('[') + FormatDateTime(QStringLiteral("HH:mm:ss"), line.wallClock) +
                     QStringLiteral("] ");
      if (line.kind == THistoryKind::hkTranslation) text += QStringLiteral("Translation: ");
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
