#pragma once
// Item models over the main window's owned lists, and the item painter of the recordings and
// clips views.

#include "store/Records.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace lumenote {

using TRadioList = std::vector<std::unique_ptr<TRadio>>;
// Recordings and clips (TClip is a TRecording whose Radio names the clip).
using TRecordingList = std::vector<std::unique_ptr<TRecording>>;

// The station list: text from Name, picture from Image (72 x 72), value (UrlRole) from Url.
// When the directory could not be read to its end, one more row after the stations says why; it
// cannot be selected and has no value.
class TRadioListModel : public QAbstractListModel {
 public:
  static constexpr int UrlRole = Qt::UserRole + 1;
  explicit TRadioListModel(const TRadioList& list, QObject* parent = nullptr)
      : QAbstractListModel(parent), FList(list) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  void Reset() { beginResetModel(); endResetModel(); }

  // The line shown after the stations; empty for none.
  const QString& Fault() const { return FFault; }
  void SetFault(const QString& text);
  bool IsFaultRow(const QModelIndex& index) const;

 private:
  QVariant FaultData(int role) const;

  const TRadioList& FList;
  QString FFault;
};

// Recordings or clips: the roles carry the texts of the four objects of an item. Assistive
// technology reads an item as its three texts, and its description names the item's action
// (the caption of its button), which Enter runs.
class TRecordingListModel : public QAbstractListModel {
 public:
  enum Roles { RadioRole = Qt::UserRole + 1, DateTimeRole, DurationRole };
  TRecordingListModel(const TRecordingList& list, QString actionCaption, QObject* parent = nullptr)
      : QAbstractListModel(parent), FList(list), FActionCaption(std::move(actionCaption)) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Around a change of the list: the view lets go of the old rows before it changes.
  void BeginReset() { beginResetModel(); }
  void EndReset() { endResetModel(); }

 private:
  const TRecordingList& FList;
  QString FActionCaption;
};

// Paints an item as four objects top to bottom: "Radio" (font size 18), "DateTime",
// "Duration" and a text button; a click on the button calls OnButtonClick with the item's row.
class TRecordItemDelegate : public QStyledItemDelegate {
 public:
  explicit TRecordItemDelegate(QString buttonCaption, QObject* parent = nullptr)
      : QStyledItemDelegate(parent), FButtonCaption(std::move(buttonCaption)) {}

  std::function<void(int row)> OnButtonClick;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

  // Where the button of an item lies within the item's rectangle.
  QRect ButtonRect(const QRect& item) const;

 private:
  QString FButtonCaption;
};

}  // namespace lumenote
