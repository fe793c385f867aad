/*
 * Runs a private sshd on the loopback address and controls its life for tests. The constructor
 * picks the port and prepares the folder, a host key and an empty authorized_keys; start() writes
 * the configuration from the current settings and polls the port until it answers. The port and
 * folder stay the same across restarts, so clients can come back to the same address. Sessions are
 * not tracked: killSessions(), pause() and resume() look them up in /proc each time, starting from
 * the listener's process id.
 */
#include "support/SshServer.h"

#include "support/Programs.h"

#include <QDir>
#include <QFile>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace corvane::test {

bool acceptsConnections(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Only the TCP connection is tried; no SSH data is exchanged before it is closed again.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

namespace {

void writeText(const QString& path, const QString& text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    file.write(text.toUtf8());
}

QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left at 0, which makes bind() choose a free one; getsockname() then reads back
    // which it was.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

QString makeKeyFile(const QString& path, const QString& comment)
{
    // ssh-keygen asks before overwriting an existing key, so the old pair goes first. This lets
    // makeHostKey() run again for a restart with a new key.
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".pub"));
    const Ran ran = runProgram(QStringLiteral("/usr/bin/ssh-keygen"),
                               {QStringLiteral("-q"), QStringLiteral("-t"),
                                QStringLiteral("ed25519"), QStringLiteral("-N"), QString(),
                                QStringLiteral("-C"), comment, QStringLiteral("-f"), path});
    if (ran.status != 0)
        throw std::runtime_error("ssh-keygen failed: " + ran.err.toStdString());
    return readText(path);
}

SshServer::SshServer(const QString& folder) : m_folder(folder), m_port(freePort())
{
    QDir().mkpath(m_folder);
    makeHostKey();
    // Starts with an empty file, so no key is accepted until authorize() is called with one.
    authorize({});
}

SshServer::~SshServer()
{
    // A stopped process does not act on SIGTERM until it is continued, so a paused server has to
    // be thawed before stop() can end it in the normal way.
    resume();
    stop();
}

QString SshServer::user() const
{
    const passwd* entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

void SshServer::makeHostKey()
{
    makeKeyFile(m_folder + QStringLiteral("/host_key"), QStringLiteral("host"));
}

QString SshServer::hostKeyLine() const
{
    // The public key file holds "algorithm base64 comment"; fields 0 to 1 drop the comment, so
    // "ssh-ed25519 AAAA host" gives "ssh-ed25519 AAAA".
    return readText(m_folder + QStringLiteral("/host_key.pub")).section(QLatin1Char(' '), 0, 1);
}

QString SshServer::hostKeyAlgorithm() const
{
    return hostKeyLine().section(QLatin1Char(' '), 0, 0);
}
QString SshServer::hostKeyBase64() const
{
    return hostKeyLine().section(QLatin1Char(' '), 1, 1);
}

void SshServer::authorize(const QStringList& lines)
{
    writeText(m_folder + QStringLiteral("/authorized_keys"),
              lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void SshServer::writeConfig()
{
    // StrictModes is off because sshd would otherwise refuse authorized_keys when the permissions
    // of the test folder or its parents are too open.
    QStringList config{
        QStringLiteral("Port ") + QString::number(m_port),
        QStringLiteral("ListenAddress 127.0.0.1"),
        QStringLiteral("HostKey ") + m_folder + QStringLiteral("/host_key"),
        QStringLiteral("AuthorizedKeysFile ") + m_folder + QStringLiteral("/authorized_keys"),
        QStringLiteral("PidFile none"),
        QStringLiteral("StrictModes no"),
        QStringLiteral("UsePAM no"),
        QStringLiteral("PermitRootLogin prohibit-password"),
        QStringLiteral("PasswordAuthentication no"),
        QStringLiteral("KbdInteractiveAuthentication no"),
        QStringLiteral("PubkeyAuthentication yes"),
        QStringLiteral("AllowTcpForwarding yes"),
        QStringLiteral("AllowAgentForwarding no"),
        QStringLiteral("X11Forwarding no"),
        QStringLiteral("PrintMotd no"),
        QStringLiteral("LogLevel VERBOSE"),
        QStringLiteral("MaxStartups 100"),
    };
    // sshd takes the first value it reads for a keyword: the extra lines go first.
    config = m_extra + config;
    writeText(m_folder + QStringLiteral("/sshd_config"),
              config.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

bool SshServer::start()
{
    // When started as root, sshd wants its privilege separation directory to exist.
    if (::geteuid() == 0)
        QDir().mkpath(QStringLiteral("/run/sshd"));
    writeConfig();
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setProgram(QStringLiteral("/usr/sbin/sshd"));
    // With -D sshd stays in the foreground, so m_process is the listener itself and its id can
    // serve as the root for sessionProcesses(). With -e it logs to standard error, where m_process
    // can collect it.
    m_process->setArguments({QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"),
                             m_folder + QStringLiteral("/sshd_config")});
    m_process->start();
    if (!m_process->waitForStarted(10000)) {
        m_log = m_process->errorString();
        return false;
    }
    // Up to 500 tries with 10 ms between them, so about five seconds of waiting.
    for (int i = 0; i < 500; ++i) {
        if (acceptsConnections(m_port))
            return true;
        if (m_process->state() != QProcess::Running)
            break;
        QThread::msleep(10);
    }
    m_process->waitForFinished(100);
    m_log = QString::fromLocal8Bit(m_process->readAll());
    return false;
}

void SshServer::stop()
{
    if (!m_process)
        return;
    // Must come before the listener ends: sessions are found as its descendants, and that link is
    // lost once it has gone.
    killSessions();
    m_process->terminate();
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
    // Appended, so output from before a restart is kept. A running server's output is not in log()
    // until this point.
    m_log += QString::fromLocal8Bit(m_process->readAll());
    m_process.reset();
}

bool SshServer::restart(bool newHostKey)
{
    stop();
    // Done between stop and start because sshd loads its host key when it starts.
    if (newHostKey)
        makeHostKey();
    return start();
}

qint64 SshServer::processId() const
{
    return m_process ? m_process->processId() : 0;
}

QList<qint64> SshServer::sessionProcesses() const
{
    // Every descendant of the listener, found through /proc.
    QList<qint64> found;
    const qint64 root = processId();
    if (root <= 0)
        return found;
    // A breadth-first walk: each process found joins the queue, so its own children are looked for
    // in turn.
    QList<qint64> frontier{root};
    // The names are listed once, so a process started during the walk is missed.
    const QStringList all =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    while (!frontier.isEmpty()) {
        const qint64 parent = frontier.takeFirst();
        for (const QString& name : all) {
            bool ok = false;
            const qint64 pid = name.toLongLong(&ok);
            if (!ok)
                continue;
            const QString stat =
                readText(QStringLiteral("/proc/") + name + QStringLiteral("/stat"));
            // The command name stands in parentheses and may itself contain spaces or parentheses,
            // so fields are counted from the last one. "812 (sshd: a b) S 640 1" leaves "S 640 1",
            // where field 1 is the parent, 640. A process that has ended meanwhile reads as empty
            // text and is skipped.
            const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
            if (close < 0)
                continue;
            const QStringList fields = stat.mid(close + 2).split(QLatin1Char(' '));
            if (fields.size() > 1 && fields.at(1).toLongLong() == parent && !found.contains(pid)) {
                found.append(pid);
                frontier.append(pid);
            }
        }
    }
    return found;
}

void SshServer::killSessions()
{
    for (qint64 pid : sessionProcesses())
        ::kill(pid_t(pid), SIGTERM);
}

void SshServer::pause()
{
    // The listener is frozen first so that it forks no new session while the existing ones are
    // being listed.
    if (processId() > 0)
        ::kill(pid_t(processId()), SIGSTOP);
    for (qint64 pid : sessionProcesses())
        ::kill(pid_t(pid), SIGSTOP);
}

void SshServer::resume()
{
    // The reverse of pause(): sessions are thawed before the listener can accept new ones.
    for (qint64 pid : sessionProcesses())
        ::kill(pid_t(pid), SIGCONT);
    if (processId() > 0)
        ::kill(pid_t(processId()), SIGCONT);
}

} // namespace corvane::test
