#pragma once
// Qt's overflow button of a tool bar (shown when the bar is too narrow for its buttons) carries
// an arrow only: it is named in words for assistive technology.
//
// UI thread only.

#include <QToolBar>
#include <QToolButton>

namespace lumenote {

inline void NameOverflowButton(QToolBar& bar) {
  if (auto* more = bar.findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"))) {
    more->setAccessibleName(QStringLiteral("More"));
    more->setToolTip(QStringLiteral("More"));
  }
}

}  // namespace lumenote
