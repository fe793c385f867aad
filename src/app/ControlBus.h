#pragma once

#include "app/AppModel.h"
#include "app/Control.h"
#include "platform/BusObject.h"

#include <QDBusConnection>
#include <QObject>
#include <functional>
#include <optional>

namespace corvane {

// The Control on the user's session bus, for scripts, status bars and
// launchers: io.github.corvane.Corvane1 on /io/github/corvane/Corvane under
// the name io.github.corvane.Corvane. Main thread only.
class ControlBus : public QObject {
    Q_OBJECT
public:
    static const QString service;
    static const QString path;
    static const QString interface;

    ControlBus(AppModel& model, Control& control, QObject* parent = nullptr);

    // Brings the window forward; empty when there is none, and Show then
    // answers NoWindow.
    std::function<void()> showWindow;

    // False, with the reason in problem(), when the name or the object
    // cannot be had.
    bool publish(const QDBusConnection& bus);
    QString problem() const { return m_object->problem(); }

    // The interface as the object describes itself; the installed
    // introspection file must say the same.
    static QString introspection();

private:
    std::optional<BusObject::Answer> answer(const BusObject::Call& call);
    BusObject::Answer onEntry(const BusObject::Call& call,
                              const std::function<BusObject::Answer(const QUuid&)>& act);
    QList<QVariantMap> tunnels() const;

    AppModel& m_model;
    Control& m_control;
    BusObject* m_object;
};

} // namespace corvane
