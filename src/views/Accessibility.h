#pragma once

#include <QAccessible>

class QWidget;

namespace corvane::accessibility {

// Puts the window's own accessibility interfaces in front of Qt's: the entry
// list and its rows as a list of items, roles the widgets' classes do not
// tell (the window, the direction's radio buttons and their group, the
// title row), and containers that leave decorative children out of the
// tree. Safe to call any number of times; the first call must come before a
// screen reader asks about any of these widgets.
void install();

// `widget` is shown to screen readers in `role` instead of the one its
// class gives. Only Window, Grouping, ToolBar, RadioButton and StaticText
// are known; set it right after making the widget.
void setRole(QWidget* widget, QAccessible::Role role);

// A decorative widget is left out of its parent's children in the tree
// (its parent must have a role set above, or be a list row).
void setDecorative(QWidget* widget, bool decorative = true);
bool isDecorative(const QWidget* widget);

} // namespace corvane::accessibility
