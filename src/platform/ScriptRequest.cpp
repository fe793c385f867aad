/*
 * Packs a script's answers into one-key JSON lines, all passing through send(), which drops them
 * once m_finished is set.
 */
#include "platform/ScriptRequest.h"

#include <QJsonDocument>

namespace corvane {

void ScriptRequest::out(const QString& text)
{
    send({{QStringLiteral("out"), text}});
}

void ScriptRequest::err(const QString& text)
{
    send({{QStringLiteral("err"), text}});
}

void ScriptRequest::finish(int status)
{
    // Must precede setting m_finished, or send() would drop the exit line.
    send({{QStringLiteral("exit"), status}});
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT done();
}

void ScriptRequest::send(const QJsonObject& object)
{
    if (m_finished)
        return;
    Q_EMIT line(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
}

} // namespace corvane
