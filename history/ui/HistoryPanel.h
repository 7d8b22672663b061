#pragma once
// The transcript history panel of the player page: every line of the live session with its
// wall-clock time and station, newest last, a search field that narrows the list, and "Export",
// which writes the session as SRT or plain text to a file the user picks.
//
// The panel owns the session's history; the window adds lines through Model(). The list uses
// uniform row heights (one line per row, the whole text in the tool tip), so hours of lines
// cost no layout work. While the list is scrolled to its end, new lines keep it there.
//
// Thread safety: none; UI thread only.

#include "history/HistoryModel.h"

#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QSortFilterProxyModel;

namespace lumenote {

// Asks for the export's file name; selectedFilter receives the filter the user chose. An empty
// name means the user cancelled.
using TExportFileNameProvider =
    std::function<QString(QWidget* parent, const QString& suggestedName, QString* selectedFilter)>;

class THistoryPanel : public QWidget {
 public:
  static const QString SrtFilter;   // "SubRip subtitles (*.srt)"
  static const QString TextFilter;  // "Plain text (*.txt)"

  explicit THistoryPanel(QWidget* parent = nullptr);

  THistoryModel& Model() { return *FModel; }
  // The rows the list shows, after the search.
  QSortFilterProxyModel& Filtered() { return *FFilter; }

  // Replaces the file dialog (tests, other front ends).
  void SetExportFileNameProvider(TExportFileNameProvider provider);

  // Asks for a file and writes the session to it: SRT for a ".srt" name, plain text for ".txt";
  // a name without either suffix takes the chosen filter's format and suffix. Returns the file
  // written, empty when cancelled or failed (the reason is shown in lblStatus).
  QString Export();

  QLineEdit* edtSearch;
  QListView* lvLines;
  QPushButton* btnExport;
  QLabel* lblStatus;

 private:
  void BuildLayout();
  void ApplySearch(const QString& text);
  void KeepEndInView(bool wasAtEnd);
  bool AtEnd() const;
  void UpdateStatus();

  THistoryModel* FModel;
  QSortFilterProxyModel* FFilter;
  TExportFileNameProvider FFileNameProvider;
  bool FFollowEnd = true;
};

}  // namespace lumenote
