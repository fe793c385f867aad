#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QVariantMap>

class QAction;
class QMenu;

namespace corvane {

// Publishes a QMenu as com.canonical.dbusmenu, the menu protocol of
// StatusNotifierItem hosts. Hosts read the layout before, or without, asking
// for AboutToShow and keep the ids they saw, so the layout is the menu as it
// stands at every moment and an action keeps its id for as long as it lives.
// Changes to the menu are announced once per burst: LayoutUpdated when
// actions come or go, ItemsPropertiesUpdated when only their looks change.
// Main thread only.
class DBusMenuExporter : public QDBusVirtualObject {
    Q_OBJECT
public:
    static constexpr int protocolVersion = 3;

    explicit DBusMenuExporter(QMenu* menu, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    // Exports the menu at `path` on `bus`; false when the path is taken.
    bool publish(const QDBusConnection& bus, const QString& path);
    void withdraw();
    QString path() const { return m_path; }

    // The id hosts know `action` by; 0 is the menu itself, -1 an unknown action.
    int idOf(QAction* action);
    // Bumped whenever actions come or go.
    uint revision() const { return m_revision; }

    // The properties a host sees for `action`, in dbusmenu's names.
    static QVariantMap propertiesOf(const QAction& action);
    // Qt's "&File" mnemonics in dbusmenu's "_File" form.
    static QString labelOf(const QString& text);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void watch(QMenu* menu);
    QMenu* menuOf(int id);
    QAction* actionOf(int id) const;
    QVariantMap itemProperties(int id, const QStringList& names);
    void layoutChanged();
    void propertiesChanged(QAction* action);
    void announce();
    // Runs a host's event; false for an unknown id.
    bool deliver(int id, const QString& event);

    QPointer<QMenu> m_menu;
    QDBusConnection m_bus;
    QString m_path;
    QHash<QAction*, int> m_ids;
    QHash<int, QPointer<QAction>> m_actions;
    QSet<QObject*> m_watched;
    int m_nextId = 1;
    uint m_revision = 1;
    bool m_layoutDirty = false;
    QSet<int> m_changed;
    bool m_announcing = false;
};

} // namespace corvane
