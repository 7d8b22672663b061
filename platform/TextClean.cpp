/*
 * CleanLine decodes the bytes, then walks the code points. It folds control, separator, invisible
 * and space characters into one pending space, emitted only between kept characters. It counts
 * code points against maxChars, and when cut it drops characters until the ellipsis fits.
 */
#include "platform/TextClean.h"

#include <QList>
#include <QString>
#include <QStringDecoder>

namespace lumenote {
namespace {

QString Decode(std::string_view raw) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QByteArrayView bytes(raw.data(), static_cast<qsizetype>(raw.size()));
  QString text = utf8.decode(bytes);
  // On any invalid UTF-8 sequence, the whole input is read as Latin-1 instead.
  if (!utf8.hasError()) return text;
  return QString::fromLatin1(bytes);
}

bool IsBreakOrInvisible(char32_t c) {
  switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string CleanLine(std::string_view raw, size_t maxChars) {
  const QString text = Decode(raw);
  QString line;
  bool pendingSpace = false;
  size_t chars = 0;
  bool cut = false;
  for (const uint c32 : text.toUcs4()) {
    const auto c = static_cast<char32_t>(c32);
    if (IsBreakOrInvisible(c) || QChar::isSpace(c)) {
      // A space is only pending after a kept character, so leading and trailing white space never
      // appears.
      pendingSpace = !line.isEmpty();
      continue;
    }
    // Example: with maxChars 5, "ab cdef" keeps a, b, " c" and d (5 characters), and e is cut. The
    // loop below then chops d and appends the ellipsis, giving "ab c…".
    if (chars + (pendingSpace ? 1 : 0) + 1 > maxChars) {
      cut = true;
      break;
    }
    if (pendingSpace) {
      line += QLatin1Char(' ');
      ++chars;
      pendingSpace = false;
    }
    line += QString::fromUcs4(&c, 1);
    ++chars;
  }
  // With maxChars 0 nothing is kept and no ellipsis is added.
  if (cut && maxChars > 0) {
    while (chars + 1 > maxChars && !line.isEmpty()) {
      // A low surrogate ends a pair, so both halves go together and no code point is split.
      line.chop(line.back().isLowSurrogate() ? 2 : 1);
      --chars;
    }
    line = line.trimmed() + QChar(0x2026);
  }
  return line.toStdString();
}

}  // namespace lumenote
