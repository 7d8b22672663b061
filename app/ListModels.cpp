/*
 * Exposes the station and recording lists to Qt views and paints each recording row. The models
 * only reference the window's lists. TRadioListModel serves one row per station, plus one
 * unselectable row after them while a fault text is set; FaultData supplies that row's data.
 * TRecordingListModel hands out its texts by role. TRecordItemDelegate reads those roles back to
 * draw three lines and a painted push button, and editorEvent hit-tests clicks against the same
 * ButtonRect that paint uses.
 */
#include "app/ListModels.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace lumenote {
namespace {

// The recording item's height. The three text lines reach 89 px and the button spans 85 to 120 px,
// so the item ends 5 px below the button.
constexpr int kRecordItemHeight = 125;
// The station row's height; the fault row uses half of it, 40 px.
constexpr int kRadioItemHeight = 80;
constexpr int kRadioPictureSize = 72;
constexpr int kButtonWidth = 140;

QString ToQString(const std::string& text) { return QString::fromStdString(text); }

// A length the probe could not measure is not a number and reads as unknown.
QString DurationText(const TRecording& record) {
  if (std::isnan(record.AudioDuration())) return QStringLiteral("Duration:unknown");
  return ToQString(record.Duration());
}

}  // namespace

// The fault text serves as both display and tooltip, in a 16-pixel application font and at half a
// station row's height. Every other role, UrlRole included, gives an empty variant.
QVariant TRadioListModel::FaultData(int role) const {
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return FFault;
    case Qt::FontRole: {
      QFont font = QApplication::font();  // a plain line, not the stations' large text
      font.setPixelSize(16);
      return font;
    }
    case Qt::SizeHintRole: return QSize(kRadioPictureSize, kRadioItemHeight / 2);
    default: return {};
  }
}

// Child indexes have no rows. The fault row adds one only while FFault is non-empty: 10 stations
// and a fault give 11 rows, with the fault at row 10.
int TRadioListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(FList.size()) + (FFault.isEmpty() ? 0 : 1);
}

// A full reset covers both the appearance and the disappearance of the extra row, and views drop
// their cached rows.
void TRadioListModel::SetFault(const QString& text) {
  beginResetModel();
  FFault = text;
  endResetModel();
}

bool TRadioListModel::IsFaultRow(const QModelIndex& index) const {
  // The fault row is the row just past the stations, so a row equal to FList.size() counts only
  // while a fault is set.
  return index.isValid() && !FFault.isEmpty() && index.row() == static_cast<int>(FList.size());
}

Qt::ItemFlags TRadioListModel::flags(const QModelIndex& index) const {
  // Without ItemIsSelectable the row can be shown but never selected.
  if (IsFaultRow(index)) return Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;  // readable, not selectable
  return QAbstractListModel::flags(index);
}

QVariant TRadioListModel::data(const QModelIndex& index, int role) const {
  // Rejects rows past the current count, which keeps the station lookup below inside FList.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (IsFaultRow(index)) return FaultData(role);
  const TRadio& radio = *FList[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole: return ToQString(radio.Name());
    case Qt::DecorationRole:
      // A null image gives no decoration. Otherwise the picture is scaled to fit 72 x 72 keeping
      // its aspect, so 144 x 96 becomes 72 x 48; this happens on every call.
      return radio.Image().isNull()
                 ? QVariant()
                 : QVariant(radio.Image().scaled(kRadioPictureSize, kRadioPictureSize,
                                                 Qt::KeepAspectRatio, Qt::SmoothTransformation));
    case Qt::SizeHintRole: return QSize(kRadioPictureSize, kRadioItemHeight);
    case UrlRole: return ToQString(radio.Url());
    default: return {};
  }
}

int TRecordingListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(FList.size());
}

QVariant TRecordingListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const TRecording& record = *FList[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    // DisplayRole falls through to RadioRole, so plain views also show the station or clip name.
    case RadioRole: return ToQString(record.Radio());
    case DateTimeRole: return FormatDateTime("yyyy-MM-dd HH:mm:ss", record.Timestamp());
    case DurationRole: return DurationText(record);
    case Qt::AccessibleTextRole:
      // Joins the same three texts the delegate paints, reusing the DateTimeRole formatting
      // through a call to data.
      return QStringList{ToQString(record.Radio()), data(index, DateTimeRole).toString(), DurationText(record)}
          .join(QStringLiteral(", "));
    // With the action caption "Play" this reads "Enter: Play".
    case Qt::AccessibleDescriptionRole: return QStringLiteral("Enter: %1").arg(FActionCaption);
    default: return {};
  }
}

QRect TRecordItemDelegate::ButtonRect(const QRect& item) const {
  // The button sits 8 px in and 85 px down and is 140 x 35. Both paint and editorEvent use this
  // rectangle, so the drawn button and the clickable area match.
  return {item.left() + 8, item.top() + 85, kButtonWidth, 35};
}

QSize TRecordItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex&) const {
  return {option.rect.width(), kRecordItemHeight};
}

void TRecordItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // Draws the style's item background (selection, hover, focus) with the text cleared, so the
  // style paints no text under the custom lines.
  QStyleOptionViewItem background = option;
  initStyleOption(&background, index);
  background.text.clear();
  // Falls back to the application style when the option carries no widget.
  QStyle* style = option.widget != nullptr ? option.widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &background, painter, option.widget);

  // save and restore bracket the font changes, so the button below is drawn with the painter's
  // state as it was received.
  painter->save();
  const QRect item = option.rect;
  // An 8 px margin on each side.
  const int left = item.left() + 8, width = item.width() - 16;
  QFont radioFont = option.font;
  radioFont.setPixelSize(18);
  painter->setFont(radioFont);
  painter->drawText(QRect(left, item.top(), width, 35), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(TRecordingListModel::RadioRole).toString());
  painter->setFont(option.font);
  painter->drawText(QRect(left, item.top() + 36, width, 25), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(TRecordingListModel::DateTimeRole).toString());
  painter->drawText(QRect(left, item.top() + 64, width, 25), Qt::AlignLeft | Qt::AlignVCenter,
                    index.data(TRecordingListModel::DurationRole).toString());
  painter->restore();

  // Only a picture of a button: it is always enabled and raised and never shows a pressed state.
  QStyleOptionButton button;
  button.rect = ButtonRect(item);
  button.text = FButtonCaption;
  button.state = QStyle::State_Enabled | QStyle::State_Raised;
  style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

bool TRecordItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                      const QStyleOptionViewItem& option,
                                      const QModelIndex& index) {
  // Only a release counts as a click.
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton &&
        ButtonRect(option.rect).contains(mouse->position().toPoint()) && OnButtonClick) {
      OnButtonClick(index.row());
      // Returning true consumes the release.
      return true;
    }
  }
  return QStyledItemDelegate::editorEvent(event, model, option, index);
}

}  // namespace lumenote
