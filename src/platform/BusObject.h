#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

namespace corvane {

// One object with one interface, published under a well-known name on a
// bus. Calls whose sender runs as another user are refused before they
// reach the handler: the interface drives this user's tunnels. Main thread
// only.
class BusObject : public QDBusVirtualObject {
    Q_OBJECT
public:
    // A method call on the interface. `signature` is D-Bus's, "s" for one
    // string.
    struct Call {
        QString method;
        QString signature;
        QVariantList arguments;
    };
    // What a call answers: its values, or an error by name with a sentence.
    // A value may be a QList<QVariantMap>, sent as aa{sv}.
    struct Answer {
        QVariantList values;
        QString error;
        QString message;

        static Answer of(QVariantList values = {}) { return {std::move(values), {}, {}}; }
        static Answer failure(QString error, QString message)
        {
            return {{}, std::move(error), std::move(message)};
        }
    };
    // Nothing: no such method; the caller gets UnknownMethod with
    // unknownMethod's sentence.
    using Handler = std::function<std::optional<Answer>(const Call&)>;

    // `introspection` is the interface's <interface> element.
    BusObject(QString path, QString interface, QString introspection, Handler handler,
              QObject* parent = nullptr);
    ~BusObject() override;

    // Registers the object and takes `service`; false, with the reason in
    // problem() and nothing left registered, when either fails.
    bool publish(const QDBusConnection& bus, const QString& service);
    bool published() const { return !m_service.isEmpty(); }
    QString problem() const { return m_problem; }

    // Sends the interface's signal `name` to everyone listening.
    void emitSignal(const QString& name, const QVariantList& arguments);

    // The sentences a caller of another user is refused with, and one
    // calling a method the interface lacks.
    std::function<QString()> refusal;
    std::function<QString(const QString& method)> unknownMethod;

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString m_path;
    QString m_interface;
    QString m_introspection;
    Handler m_handler;
    QDBusConnection m_bus;
    QString m_service;
    QString m_problem;
};

} // namespace corvane
