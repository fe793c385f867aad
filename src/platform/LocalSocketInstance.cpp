#include "platform/LocalSocketInstance.h"

#include "platform/Diagnostics.h"
#include "platform/Paths.h"
#include "platform/ScriptRequest.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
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
// A script's request is one line; a pasted private key fits many times over.
constexpr qint64 maxScriptBytes = 1 << 20;
const QString peerTimerName = QStringLiteral("peerTimeout");

QByteArray requestBytes()
{
    return QByteArray(SingleInstance::showRequest.data(), SingleInstance::showRequest.size());
}

enum class Reach { none, ours, stranger };

// Connects `socket` to the listener at `path` when it is this user's.
Reach reach(const QString& path, QLocalSocket& socket)
{
    // Only a socket of this user's is one of our copies; anything else at the
    // path is told nothing.
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return Reach::none;
    if (info.st_uid != ::geteuid())
        return Reach::stranger;
    if (!S_ISSOCK(info.st_mode))
        return Reach::none;
    socket.connectToServer(path);
    if (!socket.waitForConnected(connectMs))
        return Reach::none;
    // The file may have changed hands since: the listener itself must be us.
    struct ucred peer {};
    socklen_t size = sizeof peer;
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
        peer.uid != ::geteuid()) {
        socket.abort();
        return Reach::stranger;
    }
    return Reach::ours;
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
    QLocalSocket socket;
    switch (reach(m_path, socket)) {
    case Reach::none:
        return Answer::none;
    case Reach::stranger:
        return Answer::stranger;
    case Reach::ours:
        break;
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
        auto* timer = new QTimer(peer);
        timer->setObjectName(peerTimerName);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, peer, [peer] {
            peer->abort();
            peer->deleteLater();
        });
        timer->start(peerMs);
        readRequest(peer);
    }
}

std::unique_ptr<QLocalSocket> LocalSocketInstance::connectToRunningCopy(const QString& path)
{
    auto socket = std::make_unique<QLocalSocket>();
    if (reach(path.isEmpty() ? defaultPath() : path, *socket) != Reach::ours)
        return nullptr;
    return socket;
}

void LocalSocketInstance::readRequest(QLocalSocket* peer)
{
    // A script's command is one line of JSON; anything else is a later
    // copy's show request.
    if (peer->bytesAvailable() > 0 && peer->peek(1) == "{") {
        if (!peer->canReadLine()) {
            if (peer->bytesAvailable() > maxScriptBytes) {
                QObject::disconnect(peer, nullptr, this, nullptr);
                peer->abort();
            }
            return;
        }
        const QByteArray line = peer->readLine(maxScriptBytes + 1);
        QObject::disconnect(peer, nullptr, this, nullptr);
        startScript(peer, line);
        return;
    }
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

void LocalSocketInstance::startScript(QLocalSocket* peer, const QByteArray& line)
{
    const QJsonDocument document = QJsonDocument::fromJson(line);
    if (!document.isObject()) {
        peer->disconnectFromServer();
        return;
    }
    // A wait may take as long as the script likes.
    delete peer->findChild<QTimer*>(peerTimerName, Qt::FindDirectChildrenOnly);
    auto* request = new ScriptRequest(document.object(), peer);
    connect(request, &ScriptRequest::line, peer,
            [peer](const QByteArray& bytes) { peer->write(bytes); });
    connect(request, &ScriptRequest::done, peer, [peer] { peer->disconnectFromServer(); });
    Q_EMIT scriptRequested(request);
}

} // namespace corvane
