#pragma once
// A window as a keyboard user and assistive technology meet it: input handed to the window's
// platform window, which delivers it to the focus widget as it does a real key press, and the
// window read through Qt's accessibility interfaces rather than from the widgets' properties.

#include <QAccessible>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QRegularExpression>
#include <QWheelEvent>
#include <QWidget>
#include <QWindow>

#include <string>
#include <vector>

namespace lumenote::test {

// A press and a release of key, delivered by window's platform window to its focus widget.
inline void PressKey(QWidget& window, int key, const QString& text = {}) {
  QWindow* handle = window.window()->windowHandle();
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
  QGuiApplication::sendEvent(handle, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
  QGuiApplication::sendEvent(handle, &release);
}

// The Menu key: the platform asks for the focus widget's context menu.
inline void PressMenuKey(QWidget& window) {
  QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(), QPoint());
  QGuiApplication::sendEvent(window.window()->windowHandle(), &event);
}

// One notch of the wheel (positive turns away from the user) over the middle of widget.
inline void TurnWheel(QWidget& widget, int notches) {
  QWidget* window = widget.window();
  const QPointF at = widget.mapTo(window, widget.rect().center());
  QWheelEvent event(at, QPointF(widget.mapToGlobal(widget.rect().center())), QPoint(), QPoint(0, 120 * notches),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QGuiApplication::sendEvent(window->windowHandle(), &event);
}

struct TAccessibleNode {
  QAccessible::Role role;
  QString name;
  QString description;
  bool invisible;
  QObject* object;  // null for the items of a list
};

// root and everything under it, as assistive technology walks it.
inline std::vector<TAccessibleNode> AccessibleTree(QObject& root) {
  std::vector<TAccessibleNode> nodes;
  const auto walk = [&nodes](auto& self, QAccessibleInterface* node, int depth) -> void {
    if (node == nullptr || !node->isValid() || depth > 64) return;
    nodes.push_back({node->role(), node->text(QAccessible::Name), node->text(QAccessible::Description),
                     node->state().invisible != 0, node->object()});
    for (int i = 0; i < node->childCount(); ++i) self(self, node->child(i), depth + 1);
  };
  walk(walk, QAccessible::queryAccessibleInterface(&root), 0);
  return nodes;
}

inline bool IsButton(QAccessible::Role role) {
  switch (role) {
    case QAccessible::PushButton:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::PageTab: return true;
    default: return false;
  }
}

// A name in words: words of letters, each lower case after a first capital, spaces between, an
// ellipsis or a colon at the end at most. "actBack", "btnBack", "" and "\u25B6" are not.
inline bool IsWords(const QString& name) {
  static const QRegularExpression words(QStringLiteral(R"(^\p{L}\p{Ll}*( \p{L}\p{Ll}*)*[\x{2026}:]?$)"));
  return words.match(name).hasMatch();
}

// What a node is, for a failure message.
inline std::string Describe(const TAccessibleNode& node) {
  QString text = QStringLiteral("role %1 \"%2\"").arg(node.role).arg(node.name);
  if (node.object != nullptr) {
    text += QStringLiteral(" (%1 %2)").arg(QString::fromLatin1(node.object->metaObject()->className()),
                                           node.object->objectName());
  }
  return text.toStdString();
}

}  // namespace lumenote::test
