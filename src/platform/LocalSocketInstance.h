#pragma once

#include "platform/SingleInstance.h"

#include <QString>
#include <memory>

class QLocalServer;
class QLocalSocket;

namespace corvane {

// Single instance through a local socket that only its owner may connect to.
// A socket file left behind by a copy that died answers nobody, so it is
// removed and taken over instead of blocking start-up. A path held by another
// user is neither believed nor removed: that copy runs unchecked.
class LocalSocketInstance : public SingleInstance {
    Q_OBJECT
public:
    // `path` is the socket's file; empty means defaultPath().
    explicit LocalSocketInstance(const QString& path = {}, QObject* parent = nullptr);
    ~LocalSocketInstance() override;

    Claim claim() override;

    QString path() const { return m_path; }
    bool listening() const;

    // "corvane.Corvane" in the user's runtime folder. Without XDG_RUNTIME_DIR
    // the fallback folder may be shared, so the user id is added to the name.
    static QString defaultPath();

    // A connection to the copy of ours listening at `path`, for a script's
    // command: nothing when none listens there or the listener is another
    // user's.
    static std::unique_ptr<QLocalSocket> connectToRunningCopy(const QString& path);

private:
    enum class Answer {
        none,     // nothing that answers: the path is free to take over
        copy,     // a copy of ours, now asked to show itself
        stranger, // the path belongs to another user
    };
    Answer askRunningCopy() const;
    void acceptPending();
    void readRequest(QLocalSocket* peer);
    void startScript(QLocalSocket* peer, const QByteArray& line);

    QString m_path;
    QLocalServer* m_server = nullptr;
};

} // namespace corvane
