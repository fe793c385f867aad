/*
 * Runs a real dropbear process for tests, under a system account whose home is a folder below
 * /tmp. The constructor does the privileged setup and puts the first obstacle it meets into
 * m_reason; start() refuses while that text is set. start() launches the process and waits until
 * its port answers, stop() ends it, and restart() does both, over a fresh host key if asked. The
 * port is picked once, at construction, so it outlives restarts.
 */
#include "support/DropbearServer.h"

#include "support/Programs.h"
#include "support/SshServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::test {

DropbearServer::DropbearServer(const QString& folder) : m_folder(folder), m_port(freePort())
{
    if (!QFile::exists(QStringLiteral("/usr/sbin/dropbear"))) {
        m_reason = QStringLiteral("dropbear is not installed (dropbear-bin)");
        return;
    }
    if (::geteuid() != 0) {
        m_reason = QStringLiteral("Dropbear reads the keys from an account's home: the test needs "
                                  "root to make an account of its own");
        return;
    }
    // The folders above the home must be open to the account (the test's own
    // temporary folder is not); the home its own.
    const QByteArray base = QFile::encodeName(QStringLiteral("/tmp/corvane-dropbear-XXXXXX"));
    // mkdtemp writes the name it picks over the XXXXXX in this buffer and makes the folder 0700,
    // hence the chmod that lets the account pass through.
    QByteArray made = base;
    if (!::mkdtemp(made.data()) || ::chmod(made.constData(), 0755) != 0) {
        m_reason = QStringLiteral("no folder for the account's home");
        return;
    }
    // Set only once the folder exists: an empty m_home tells authorize() and the destructor that
    // there is nothing to work on.
    m_home = QFile::decodeName(made) + QStringLiteral("/home");
    QDir().mkpath(m_folder);
    QDir().mkpath(m_home + QStringLiteral("/.ssh"));
    // The destructor leaves the account in place, so an earlier run's may still be here. usermod
    // below therefore runs either way and moves it to this run's home.
    if (!::getpwnam(account)) {
        const Ran added = runProgram(QStringLiteral("useradd"),
                                     {QStringLiteral("--system"), QStringLiteral("--shell"),
                                      QStringLiteral("/bin/sh"), QStringLiteral("--no-create-home"),
                                      QLatin1String(account)});
        // Another process may add the account between the lookup and useradd; the failure counts
        // only if the account is still missing.
        if (added.status != 0 && !::getpwnam(account)) {
            m_reason = QStringLiteral("useradd failed: ") + QString::fromUtf8(added.err);
            return;
        }
    }
    // A locked password ("!") makes Dropbear refuse even key logins; "*" only
    // means there is no password.
    const Ran moved =
        runProgram(QStringLiteral("usermod"), {QStringLiteral("-d"), m_home, QStringLiteral("-p"),
                                               QStringLiteral("*"), QLatin1String(account)});
    if (moved.status != 0) {
        m_reason = QStringLiteral("usermod failed: ") + QString::fromUtf8(moved.err);
        return;
    }
    makeHostKey();
    // With no lines this still creates the file and hands the home to the account, so no key is
    // accepted until a test adds one.
    authorize({});
}

DropbearServer::~DropbearServer()
{
    stop();
    // For /tmp/corvane-dropbear-abc123/home, path() is /tmp/corvane-dropbear-abc123, so the folder
    // from mkdtemp goes together with the home inside it.
    if (!m_home.isEmpty())
        QDir(QFileInfo(m_home).path()).removeRecursively();
}

void DropbearServer::makeHostKey()
{
    QFile::remove(m_folder + QStringLiteral("/host_key"));
    runProgram(QStringLiteral("/usr/bin/dropbearkey"),
               {QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-f"),
                m_folder + QStringLiteral("/host_key")});
}

void DropbearServer::authorize(const QStringList& lines)
{
    if (m_home.isEmpty())
        return;
    const QString file = m_home + QStringLiteral("/.ssh/authorized_keys");
    QFile f(file);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        f.write((lines.join(u'\n') + u'\n').toUtf8());
    f.close();
    const passwd* entry = ::getpwnam(account);
    if (!entry)
        return;
    // All three were created by root. Dropbear refuses a key file when it, .ssh or the home is
    // writable by group or others, and folders need the execute bit to be entered.
    for (const QString& path : QStringList{m_home, m_home + QStringLiteral("/.ssh"), file}) {
        ::chown(QFile::encodeName(path).constData(), entry->pw_uid, entry->pw_gid);
        ::chmod(QFile::encodeName(path).constData(), path == file ? 0600 : 0700);
    }
}

bool DropbearServer::start()
{
    if (!m_reason.isEmpty())
        return false;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // -F: in the foreground, -E: log to standard error, -s: no passwords.
    m_process->start(QStringLiteral("/usr/sbin/dropbear"),
                     {QStringLiteral("-F"), QStringLiteral("-E"), QStringLiteral("-s"),
                      QStringLiteral("-p"), QStringLiteral("127.0.0.1:") + QString::number(m_port),
                      QStringLiteral("-r"), m_folder + QStringLiteral("/host_key"),
                      QStringLiteral("-P"), m_folder + QStringLiteral("/pid")});
    if (!m_process->waitForStarted(5000))
        return false;
    // waitForStarted() only says that the program was launched, so a connection is the proof that
    // it listens. 100 tries 50 ms apart give it about five seconds.
    for (int i = 0; i < 100; ++i) {
        if (acceptsConnections(m_port))
            return true;
        if (m_process->state() != QProcess::Running)
            return false;
        QThread::msleep(50);
    }
    return false;
}

void DropbearServer::stop()
{
    if (!m_process)
        return;
    m_process->terminate();
    // The QProcess object stays after the process has ended, so log() can still read its last
    // output.
    if (!m_process->waitForFinished(5000)) {
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

bool DropbearServer::restart(bool newHostKey)
{
    stop();
    if (newHostKey)
        makeHostKey();
    return start();
}

QString DropbearServer::log() const
{
    // readAll() consumes what it returns: a second call gives only the output that came after the
    // first.
    return m_process ? QString::fromUtf8(m_process->readAll()) : QString();
}

} // namespace corvane::test
