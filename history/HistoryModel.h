#pragma once
// A list model over the transcript history for the history panel: one row per line, newest last.
// The panel adds lines through the model so that views hear of them; a QSortFilterProxyModel on
// TextRole (case-insensitive) gives the panel's search.
//
// Thread safety: none; UI thread only.

#include "history/TranscriptHistory.h"

#include <QAbstractListModel>

namespace lumenote {

class THistoryModel : public QAbstractListModel {
 public:
  enum TRole {
    TextRole = Qt::UserRole + 1,  // the line's text, trimmed (QString)
    StationRole,                  // the station's name (QString)
    KindRole,                     // THistoryKind as int
    WallClockRole,                // TDateTime (double)
    FromRole,                     // timeline bounds, TDateTime (double)
    ToRole,
  };

  explicit THistoryModel(QObject* parent = nullptr);

  const TTranscriptHistory& History() const { return FHistory; }

  void StartStation(const std::string& station, TDateTime wallClock);
  size_t AddLine(THistoryKind kind, TDateTime wallClock, TDateTime from, TDateTime to, std::string text);
  void Clear();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // DisplayRole: "[HH:mm:ss] text", translations marked; ToolTipRole: station and date.
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QHash<int, QByteArray> roleNames() const override;

 private:
  TTranscriptHistory FHistory;
};

}  // namespace lumenote
