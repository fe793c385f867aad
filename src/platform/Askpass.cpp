/*
 * Carries a question from a helper process to the running program over a Unix socket, and the
 * answer back. ask() is the helper's side: it sends a token, a kind and a prompt, reads until the
 * connection ends and prints the answer. On the server's side read() gathers the question and
 * hands it to the listener that expect() registered for the token; answer(), cancel() or forget()
 * then settles it. m_open holds the questions still waiting, and its entry is removed both by
 * close() and when the peer disconnects, so whichever comes first settles the question.
 */
#include "platform/Askpass.h"

#include "platform/FileSystemError.h"

#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace corvane {

namespace {

// A question is a token, a kind and a prompt, each ended by a NUL byte.
constexpr qsizetype kMostBytes = 64 * 1024;

// Asks the kernel which user is at the other end; a failed call counts as a stranger. The server
// checks this on accepting, and ask() before it sends the token.
bool isOwnPeer(int fd)
{
    struct ucred peer {};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

void wipe(QByteArray& bytes)
{
    if (!bytes.isEmpty())
        std::memset(bytes.data(), 0, size_t(bytes.size()));
    bytes.clear();
}

// Goes on after a partial write or an interruption by a signal. MSG_NOSIGNAL turns a vanished peer
// into a plain failure instead of SIGPIPE; standard output need not be a socket, so it goes
// through write().
bool writeAll(int fd, const char* data, size_t size, bool socket)
{
    while (size > 0) {
        const ssize_t n = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

AskpassServer::AskpassServer(QString path, QObject* parent)
    : QObject(parent), m_path(std::move(path))
{
}

AskpassServer::~AskpassServer()
{
    for (auto it = m_open.begin(); it != m_open.end(); ++it)
        it->peer->abort();
    if (m_server)
        m_server->close();
}

void AskpassServer::listen()
{
    // A folder emptied under us took the socket file with it.
    if (isListening() && QFile::exists(m_path))
        return;
    // A socket file left at the path would make listen() fail because the address is in use.
    QFile::remove(m_path);
    delete m_server;
    m_server = new QLocalServer(this);
    // Takes effect only when set before listen().
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_path))
        throw FileSystemError(QStringLiteral("Could not listen on \u201C") + m_path +
                              QStringLiteral("\u201D: ") + m_server->errorString());
    connect(m_server, &QLocalServer::newConnection, this, &AskpassServer::accept);
}

bool AskpassServer::isListening() const
{
    return m_server && m_server->isListening();
}

// Register the token before its question can arrive: read() turns an unknown one down at once. A
// second call with the same token replaces the listener.
void AskpassServer::expect(const QString& token, Listener listener)
{
    m_listeners.insert(token, std::move(listener));
}

void AskpassServer::forget(const QString& token)
{
    m_listeners.remove(token);
    // The numbers are collected first because close() erases from m_open, which must not happen
    // during the loop over it.
    QList<quint64> ids;
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        if (it->token == token)
            ids.append(it.key());
    }
    for (quint64 id : ids)
        close(id, '0');
}

void AskpassServer::accept()
{
    while (QLocalSocket* peer = m_server->nextPendingConnection()) {
        if (!isOwnPeer(int(peer->socketDescriptor()))) {
            peer->abort();
            peer->deleteLater();
            continue;
        }
        connect(peer, &QLocalSocket::readyRead, this, [this, peer] { read(peer); });
        // Finds an entry only if the peer left before a verdict, as close() erases it first. The
        // listener then learns through `gone` that nobody waits any more.
        connect(peer, &QLocalSocket::disconnected, this, [this, peer] {
            for (auto it = m_open.begin(); it != m_open.end(); ++it) {
                if (it->peer != peer)
                    continue;
                // Both are copied before erase() makes `it` invalid.
                const quint64 id = it.key();
                const QString token = it->token;
                m_open.erase(it);
                if (const auto listener = m_listeners.constFind(token);
                    listener != m_listeners.cend() && listener->gone)
                    listener->gone(id);
                break;
            }
            peer->deleteLater();
        });
    }
}

void AskpassServer::read(QLocalSocket* peer)
{
    // One question per connection; anything after it is ignored.
    if (peer->property("asked").toBool()) {
        peer->readAll();
        return;
    }
    // A question may arrive in several pieces; what has come so far is kept as a property of the
    // socket.
    QByteArray buffer = peer->property("buffer").toByteArray() + peer->readAll();
    if (buffer.size() > kMostBytes) {
        peer->abort();
        return;
    }
    // Three NUL bytes mean that all three fields are complete, so split() yields at least the
    // three parts read below.
    if (buffer.count('\0') < 3) {
        peer->setProperty("buffer", buffer);
        return;
    }
    peer->setProperty("buffer", QVariant());
    peer->setProperty("asked", true);
    const QList<QByteArray> parts = buffer.split('\0');
    Question question;
    question.id = ++m_next;
    question.token = QString::fromUtf8(parts.at(0));
    // Any kind other than "none" and "confirm", the empty one included, asks for a secret.
    question.kind = parts.at(1) == "none"      ? Question::Kind::notice
                    : parts.at(1) == "confirm" ? Question::Kind::confirm
                                               : Question::Kind::secret;
    question.prompt = QString::fromUtf8(parts.at(2));
    const auto listener = m_listeners.constFind(question.token);
    if (listener == m_listeners.cend() || !listener->asked) {
        peer->write("0");
        peer->disconnectFromServer();
        return;
    }
    // Entered before the listener is called, since it may answer at once and close() looks the
    // number up here.
    m_open.insert(question.id, Open{peer, question.token});
    listener->asked(question);
}

// An unknown or already settled number does nothing. The reply is the verdict byte followed by the
// text, and its end is the end of the connection.
void AskpassServer::close(quint64 id, char verdict, const QByteArray& text)
{
    const auto found = m_open.find(id);
    if (found == m_open.end())
        return;
    QLocalSocket* peer = found->peer;
    m_open.erase(found);
    peer->write(&verdict, 1);
    if (!text.isEmpty())
        peer->write(text);
    peer->flush();
    peer->disconnectFromServer();
}

// Empties the caller's array too, even when the question was already settled.
void AskpassServer::answer(quint64 id, QByteArray& text)
{
    close(id, '1', text);
    wipe(text);
}

void AskpassServer::cancel(quint64 id)
{
    close(id, '0');
}

// The result serves as an exit status: 0 once the answer is printed, 1 for a refusal or a failure.
int AskpassServer::ask(const QByteArray& socketPath, const QByteArray& prompt)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as the field is refused as well, which leaves room for the closing zero byte.
    if (fd < 0 || size_t(socketPath.size()) >= sizeof address.sun_path) {
        std::fputs("corvane: cannot ask: no socket\n", stderr);
        return 1;
    }
    std::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !isOwnPeer(fd)) {
        std::fputs("corvane: cannot ask: Corvane is not listening\n", stderr);
        ::close(fd);
        return 1;
    }
    const char* token = std::getenv("CORVANE_RUN_TOKEN");
    const char* kind = std::getenv("SSH_ASKPASS_PROMPT");
    // An unset variable becomes an empty field, so the three NUL bytes that read() waits for are
    // still sent.
    QByteArray question =
        QByteArray(token ? token : "") + '\0' + QByteArray(kind ? kind : "") + '\0' + prompt + '\0';
    if (!writeAll(fd, question.constData(), size_t(question.size()), true)) {
        ::close(fd);
        return 1;
    }
    QByteArray reply;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        reply.append(chunk, n);
    }
    std::memset(chunk, 0, sizeof chunk);
    ::close(fd);
    // A connection that ended without a reply leaves this empty and counts as a refusal.
    if (!reply.startsWith('1')) {
        wipe(reply);
        return 1;
    }
    // Drops the verdict byte, so that "1abc" is printed as "abc" and a line feed.
    reply.remove(0, 1);
    reply.append('\n');
    const bool written = writeAll(STDOUT_FILENO, reply.constData(), size_t(reply.size()), false);
    wipe(reply);
    return written ? 0 : 1;
}

} // namespace corvane
