#include "platform/LocalSocketInstance.h"

#include "platform/Paths.h"
#include "platform/Diagnostics.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

// A live copy accepts at once (the kernel queues the connection even while
// its event loop is busy); these only bound a peer that misbehaves.
constexpr int connectMs = 1000;
constexpr int writeMs = 1000;
// A connection that has not sent its request by then is dropped.
constexpr int peerMs = 5000;

QByteArray requestBytes()
{
    return QByteArray(SingleInstance::showRequest.data(), SingleInstance::showRequest.size());
}

} // namespace

LocalSocketInstance::LocalSocketInstance(const QString& path, QObject* parent)
    : SingleInstance(parent), m_path(path.isEmpty() ? defaultPath() : path),
      m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &LocalSocketInstance::acceptPending);
}

LocalSocketInstance::~LocalSocketInstance()
{
    // Closing removes our socket file, so the next start finds nothing to clean up.
    m_server->close();
}

QString LocalSocketInstance::defaultPath()
{
    const QString name = QStringLiteral("corvane.Corvane");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime))
        return QDir::cleanPath(runtime) + QLatin1Char('/') + name;
    return paths::runtimeBase() + QLatin1Char('/') + name + QLatin1Char('.') +
           QString::number(::getuid());
}

bool LocalSocketInstance::listening() const
{
    return m_server->isListening();
}

SingleInstance::Claim LocalSocketInstance::claim()
{
    if (m_server->isListening())
        return Claim::first;
    // Two rounds cover a copy that starts listening between our failed
    // connect and our own listen.
    for (int round = 0; round < 2; ++round) {
        const Answer answer = askRunningCopy();
        if (answer == Answer::copy)
            return Claim::another;
        if (answer == Answer::stranger) {
            // Another user holds our name in a shared folder. Leaving would let
            // them keep us from starting, and their file is not ours to remove:
            // this copy runs, without the check for other copies.
            Diagnostics::log(QStringLiteral("another user holds ") + m_path +
                             QStringLiteral("; running without the check for other copies"));
            return Claim::first;
        }
        // Nobody answered: whatever sits at the path was left by a copy that died.
        QLocalServer::removeServer(m_path);
        if (m_server->listen(m_path))
            return Claim::first;
    }
    // Better to run without the check than not at all.
    Diagnostics::log(QStringLiteral("cannot listen for other copies at ") + m_path +
                     QStringLiteral(": ") + m_server->errorString());
    return Claim::first;
}

LocalSocketInstance::Answer LocalSocketInstance::askRunningCopy() const
{
    // Only a socket of this user's is one of our copies; anything else at the
    // path is told nothing.
    struct stat info;
    if (::lstat(QFile::encodeName(m_path).constData(), &info) != 0)
        return Answer::none;
    if (info.st_uid != ::geteuid())
        return Answer::stranger;
    if (!S_ISSOCK(info.st_mode))
        return Answer::none;
    QLocalSocket socket;
    socket.connectToServer(m_path);
    if (!socket.waitForConnected(connectMs))
        return Answer::none;
    // The file may have changed hands since: the listener itself must be us.
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid()) {
        socket.abort();
        return Answer::stranger;
    }
    socket.write(requestBytes());
    socket.waitForBytesWritten(writeMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(writeMs);
    // Someone is listening, so a copy runs even if the request got lost.
    return Answer::copy;
}

void LocalSocketInstance::acceptPending()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { readRequest(peer); });
        connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        QTimer::singleShot(peerMs, peer, [peer] {
            peer->abort();
            peer->deleteLater();
        });
        readRequest(peer);
    }
}

void LocalSocketInstance::readRequest(QLocalSocket* peer)
{
    const QByteArray expected = requestBytes();
    if (peer->bytesAvailable() < expected.size())
        return;
    const QByteArray got = peer->read(expected.size());
    // One request per connection: whatever follows is not read.
    QObject::disconnect(peer, nullptr, this, nullptr);
    peer->disconnectFromServer();
    if (got == expected)
        Q_EMIT showRequested();
}

} // namespace corvane
