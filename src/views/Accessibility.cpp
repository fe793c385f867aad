/*
 * Supplies the accessibility interfaces that a screen reader gets for this program's widgets.
 * setRole and setDecorative store their settings as dynamic properties on the widget; the factory
 * and shownChildren read them back later. The factory picks an interface by widget class first,
 * then by the stored role, and returns null to leave a widget to Qt. RowList and RowItem work as a
 * pair: the list names the rows as its direct children, and each row names the list as its parent.
 */
#include "views/Accessibility.h"

#include "views/EntryList.h"
#include "views/EntryRow.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QFocusFrame>
#include <QMenu>
#include <QWidget>

namespace corvane::accessibility {

namespace {

// Property names shared by the setters and the code that reads them; a widget without the property
// gives an invalid QVariant.
constexpr const char* roleProperty = "corvaneAccessibleRole";
constexpr const char* decorativeProperty = "corvaneDecorative";

// Drops the shortcut markers from a button's text but keeps literal ampersands. The doubled ones
// are parked as a control character first, because removing single ones would take them too: "Save
// && &Quit" becomes "Save & Quit".
QString withoutMnemonic(QString text)
{
    return text.replace(QStringLiteral("&&"), QStringLiteral("\x01"))
        .remove(QLatin1Char('&'))
        .replace(QLatin1Char('\x01'), QLatin1Char('&'));
}

// The children Qt's own interfaces would list, less the decorative ones.
QList<QWidget*> shownChildren(const QWidget* widget)
{
    QList<QWidget*> shown;
    for (QObject* object : widget->children()) {
        auto* child = qobject_cast<QWidget*>(object);
        // Windows, menus and focus frames may be QObject children without being part of this
        // widget's content.
        if (child && !child->isWindow() && !qobject_cast<QMenu*>(child) &&
            !qobject_cast<QFocusFrame*>(child) && !isDecorative(child))
            shown.append(child);
    }
    return shown;
}

// A widget in a role of its owner's choosing, without its decorative children.
class Container : public QAccessibleWidget {
public:
    Container(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

    int childCount() const override { return int(shownChildren(widget()).size()); }
    QAccessibleInterface* child(int index) const override
    {
        // The list is built afresh for each call, so childCount, child and indexOfChild follow the
        // same filter and order, and an index stays valid just as long as the children and their
        // decorative flags do not change.
        const QList<QWidget*> children = shownChildren(widget());
        return index >= 0 && index < children.size()
                   ? QAccessible::queryAccessibleInterface(children.at(index))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        // A child that is not a widget casts to null, which is not in the list, so the result is
        // -1.
        return int(shownChildren(widget()).indexOf(qobject_cast<QWidget*>(child->object())));
    }
};

// One choice of several, of which exactly one is checked.
class Radio : public QAccessibleWidget {
public:
    explicit Radio(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::RadioButton) {}

    QString text(QAccessible::Text t) const override
    {
        // An accessible name set on the widget wins; the button's own text is the fallback.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return withoutMnemonic(button()->text());
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.checkable = true;
        s.checked = button()->isChecked();
        return s;
    }
    QStringList actionNames() const override
    {
        return QStringList{pressAction()} + QAccessibleWidget::actionNames();
    }
    void doAction(const QString& action) override
    {
        // click() takes the same path as a mouse click, so the button's signals and exclusive
        // group still apply, and a disabled button does nothing.
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

private:
    QAbstractButton* button() const { return static_cast<QAbstractButton*>(widget()); }
};

// The entry list: its children are the rows and nothing else.
class RowList : public QAccessibleWidget {
public:
    explicit RowList(EntryRows* rows) : QAccessibleWidget(rows, QAccessible::List) {}

    int childCount() const override { return int(list().rows().size()); }
    QAccessibleInterface* child(int index) const override
    {
        // Rows come from the list's own record and not from the widget tree, so the widgets
        // between list and row stay out of the count.
        const QList<EntryRowView*>& rows = list().rows();
        return index >= 0 && index < rows.size()
                   ? QAccessible::queryAccessibleInterface(rows.at(index))
                   : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        if (!child)
            return -1;
        return int(list().rows().indexOf(qobject_cast<EntryRowView*>(child->object())));
    }
    QAccessibleInterface* focusChild() const override
    {
        // Keyboard focus sits on the EntryRows widget, not on a row, so the selected row is
        // reported in its place. With no selection the index is negative and Qt's answer is used.
        if (widget()->hasFocus()) {
            if (const int selected = list().selectedIndex(); selected >= 0)
                return child(selected);
        }
        return QAccessibleWidget::focusChild();
    }

private:
    EntryList& list() const { return static_cast<EntryRows*>(widget())->list(); }
};

// One row: read as its title, then ports, direction and state. What it is
// drawn with (the state dot, the labels) is not read separately.
class RowItem : public QAccessibleWidget {
public:
    explicit RowItem(EntryRowView* row) : QAccessibleWidget(row, QAccessible::ListItem) {}

    QAccessibleInterface* parent() const override
    {
        // Climbs past any widgets in between, so that the row's parent is the same interface that
        // lists it as a child. A row outside an EntryRows falls back to Qt's parent.
        for (QWidget* up = widget()->parentWidget(); up; up = up->parentWidget()) {
            if (qobject_cast<EntryRows*>(up))
                return QAccessible::queryAccessibleInterface(up);
        }
        return QAccessibleWidget::parent();
    }
    // These four overrides have to agree: the row is a leaf, and its labels cannot be reached by
    // index or by screen position.
    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        switch (t) {
        case QAccessible::Name:
            return row()->row().title();
        case QAccessible::Description:
            return row()->row().spoken();
        default:
            return QAccessibleWidget::text(t);
        }
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const bool selected = row()->row().selected;
        s.selectable = true;
        s.selected = selected;
        s.focusable = true;
        // Matches RowList::focusChild: a row counts as focused when it is selected and the
        // EntryRows around it holds the keyboard focus.
        s.focused = selected && rows() && rows()->hasFocus();
        return s;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override
    {
        // Emits the row's signal directly, so whatever is connected to a click runs without a
        // mouse event.
        if (action == pressAction())
            Q_EMIT row()->clicked();
    }

private:
    EntryRowView* row() const { return static_cast<EntryRowView*>(widget()); }
    QWidget* rows() const
    {
        for (QWidget* up = widget()->parentWidget(); up; up = up->parentWidget()) {
            if (qobject_cast<EntryRows*>(up))
                return up;
        }
        return nullptr;
    }
};

// The class name goes unused because the casts below test the object itself, which also catches
// subclasses. Returning null lets Qt try its other factories and then its own interfaces.
QAccessibleInterface* factory(const QString&, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    // Rows and their list are matched before the stored role is read, so a role set on them has no
    // effect here.
    if (auto* rows = qobject_cast<EntryRows*>(widget))
        return new RowList(rows);
    if (auto* row = qobject_cast<EntryRowView*>(widget))
        return new RowItem(row);
    const QVariant role = widget->property(roleProperty);
    if (!role.isValid())
        return nullptr;
    if (role.toInt() == QAccessible::RadioButton) {
        auto* button = qobject_cast<QAbstractButton*>(widget);
        // The radio role needs a button to read the checked state from; on another kind of widget
        // it is passed over.
        return button ? new Radio(button) : nullptr;
    }
    return new Container(widget, QAccessible::Role(role.toInt()));
}

} // namespace

void install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    // Qt would keep a second entry for the same factory, hence the flag.
    QAccessible::installFactory(factory);
}

void setRole(QWidget* widget, QAccessible::Role role)
{
    install();
    // Stored as an int, which is how the factory reads it. Qt keeps the interface it has made for
    // an object, so a role set after the first query does not change that one.
    widget->setProperty(roleProperty, int(role));
}

void setDecorative(QWidget* widget, bool decorative)
{
    widget->setProperty(decorativeProperty, decorative);
}

bool isDecorative(const QWidget* widget)
{
    return widget->property(decorativeProperty).toBool();
}

} // namespace corvane::accessibility
