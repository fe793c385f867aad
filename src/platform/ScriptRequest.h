#pragma once

#include <QJsonObject>
#include <QObject>

namespace corvane {

// One command from a script that reached the running copy: the request it
// sent and the way back to it. Answers go out as lines of JSON; the last
// carries the exit status. The request is deleted when the script goes
// away, so whoever answers later holds it in a QPointer. Main thread.
class ScriptRequest : public QObject {
    Q_OBJECT
public:
    explicit ScriptRequest(QJsonObject body, QObject* parent = nullptr)
        : QObject(parent), m_body(std::move(body))
    {
    }

    const QJsonObject& body() const { return m_body; }

    // Text for the script's standard output or its standard error.
    void out(const QString& text);
    void err(const QString& text);
    // The last answer; nothing is sent after it.
    void finish(int status);
    bool finished() const { return m_finished; }

Q_SIGNALS:
    // One line to send, newline included.
    void line(const QByteArray& bytes);
    void done();

private:
    void send(const QJsonObject& object);

    QJsonObject m_body;
    bool m_finished = false;
};

} // namespace corvane
