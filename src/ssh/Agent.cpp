#include "ssh/Agent.h"

#include "language/Trimmed.h"
#include "platform/Diagnostics.h"
#include "platform/FileSystemError.h"
#include "platform/Files.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/Command.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

const QString kSshAdd = QStringLiteral("/usr/bin/ssh-add");

ChildProcess::Environment agentEnvironment(const QString& socket)
{
    ChildProcess::Environment env = ChildProcess::environment();
    env.insert(QStringLiteral("SSH_AUTH_SOCK"), socket);
    return env;
}

QString trimSpacesAndBreaks(const QString& text)
{
    const auto blank = [](QChar c) {
        return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\n') ||
               c == QLatin1Char('\r') || c == QLatin1Char('\v') || c == QLatin1Char('\f') ||
               c.category() == QChar::Separator_Space || c == QChar(0x85) || c == QChar(0x2028) ||
               c == QChar(0x2029);
    };
    return trimmedBy(text, blank);
}

QByteArray publicLineBytes(const SSHKey& key)
{
    return (key.publicLine() + QLatin1Char('\n')).toUtf8();
}

} // namespace

Phrase Agent::Failure::phrase() const
{
    const QString key = m_case == cannotStart
                            ? QStringLiteral("Corvane's key agent would not start: {error}")
                            : QStringLiteral("The key agent would not take the key: {error}");
    return Phrase::piece(key, {{QStringLiteral("error"), Phrase::said(m_text)}});
}

// Both scripts mark their lines with the run's token, which ssh hands them in
// CORVANE_RUN_TOKEN, so that text the server sends cannot pass for them.
const QByteArray& Agent::hostKeyScriptText()
{
    static const QByteArray text = QByteArrayLiteral(
        "#!/bin/sh\n"
        "[ \"$1\" != NONE ] && echo \"Corvane-hostkey $CORVANE_RUN_TOKEN $1 $2\" >&2\n"
        "exit 0\n");
    return text;
}

const QByteArray& Agent::hopScriptText()
{
    static const QByteArray text = QByteArrayLiteral(
        "#!/bin/sh\n"
        "token=$CORVANE_RUN_TOKEN\n"
        "unset CORVANE_RUN_TOKEN\n"
        "{ \"$@\" 2>&1 1>&3 3>&- | while IFS= read -r line; do printf 'Corvane-hop %s %s\\n' "
        "\"$token\" \"$line\" >&2; done; } 3>&1\n");
    return text;
}

QByteArray Agent::askpassScriptText(const QString& program, const QString& socket)
{
    const auto quoted = [](const QString& word) -> QByteArray {
        QByteArray text = QFile::encodeName(word);
        text.replace("'", "'\\''");
        return "'" + text + "'";
    };
    QByteArray script("#!/bin/sh\nexec ");
    script += quoted(program);
    script += " --askpass ";
    script += quoted(socket);
    script += " \"$@\"\n";
    return script;
}

Agent::Agent(const QString& base, QObject* parent)
    : QObject(parent), m_directory(QDir::cleanPath(base) + QStringLiteral("/Corvane-") +
                                   QString::number(QCoreApplication::applicationPid())),
      m_askpass(m_directory + QStringLiteral("/ask"))
{
}

Agent::~Agent()
{
    // An agent nobody stopped must not outlive us; its folder is stop()'s business.
    if (m_child) {
        m_child->onExit = nullptr;
        m_child->onLine = nullptr;
        if (m_child->isRunning())
            m_child->stop();
    }
}

QString Agent::socketPath() const
{
    return m_directory + QStringLiteral("/agent");
}
QString Agent::hostKeyScript() const
{
    return m_directory + QStringLiteral("/hostkey");
}
QString Agent::hopScript() const
{
    return m_directory + QStringLiteral("/hop");
}

QString Agent::askpassScript() const
{
    return m_directory + QStringLiteral("/askpass");
}
QString Agent::askpassSocket() const
{
    return m_askpass.path();
}
QString Agent::loginConfigFile(const QUuid& id) const
{
    return m_directory + QLatin1Char('/') + id.toString(QUuid::WithoutBraces).toUpper() +
           QStringLiteral(".config");
}

void Agent::writeLoginConfig(const QUuid& id, const QByteArray& text)
{
    start();
    // ssh refuses a configuration file others may write; ours is for us alone.
    files::writeFile(loginConfigFile(id), text);
    if (::chmod(QFile::encodeName(loginConfigFile(id)).constData(), 0600) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Could not set the permissions of"),
                                         loginConfigFile(id), errno);
}

QString Agent::publicKeyFile(const QUuid& id) const
{
    return m_directory + QLatin1Char('/') + id.toString(QUuid::WithoutBraces).toUpper() +
           QStringLiteral(".pub");
}

bool Agent::isRunning() const
{
    return m_child && m_child->isRunning();
}

qint64 Agent::agentProcessId() const
{
    return m_child ? m_child->processId() : 0;
}

// In a shared temporary folder the name is predictable, so a folder made by
// someone else could swap the scripts ssh runs as this user: only a real
// directory of ours that nobody else may enter is used.
void Agent::prepareFolder()
{
    files::makeFolders(QFileInfo(m_directory).absolutePath());
    const QByteArray native = QFile::encodeName(m_directory);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        throw FileSystemError::fromErrno(QStringLiteral("Could not create the folder"), m_directory,
                                         errno);
    struct stat info;
    if (::lstat(native.constData(), &info) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Could not read the folder"), m_directory,
                                         errno);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0) {
        throw FileSystemError(QStringLiteral("The folder \u201C") + m_directory +
                              QStringLiteral("\u201D is not safe to use: it must be a folder of "
                                             "this user that nobody else can open."));
    }
}

void Agent::writeScript(const QString& path, const QByteArray& text)
{
    files::writeFile(path, text);
    if (::chmod(QFile::encodeName(path).constData(), 0700) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Could not set the permissions of"), path,
                                         errno);
}

void Agent::start()
{
    if (m_child && m_child->isRunning())
        return;
    prepareFolder();
    QFile::remove(socketPath());
    writeScript(hostKeyScript(), hostKeyScriptText());
    writeScript(hopScript(), hopScriptText());
    if (asks()) {
        writeScript(askpassScript(), askpassScriptText(m_askpassProgram, askpassSocket()));
        m_askpass.listen();
    }

    auto child = ChildProcess::create(QStringLiteral("/usr/bin/ssh-agent"),
                                      {QStringLiteral("-D"), QStringLiteral("-a"), socketPath()},
                                      ChildProcess::environment());
    QPointer<Agent> self(this);
    std::weak_ptr<ChildProcess> weakChild = child;
    child->onExit = [self, weakChild](int status) {
        Diagnostics::log(QStringLiteral("agent exited ") + QString::number(status));
        if (!self)
            return;
        // A later start may already have replaced this child.
        if (self->m_child && self->m_child == weakChild.lock()) {
            self->m_child.reset();
            self->m_loaded.clear();
        }
    };
    if (const auto error = child->run())
        throw Failure(Failure::cannotStart, error->description);
    m_child = child;
    ++m_generation;

    const QByteArray socket = QFile::encodeName(socketPath());
    for (int i = 0; i < 100; ++i) {
        if (::access(socket.constData(), F_OK) == 0)
            break;
        QThread::msleep(10);
    }
    if (::access(socket.constData(), F_OK) != 0)
        throw Failure(Failure::cannotStart, QStringLiteral("no socket"));
    m_loaded.clear();
}

void Agent::ensure(const SSHKey& key, const QUuid& id, std::function<void(Ensured)> done)
{
    const QString pub = publicKeyFile(id);
    // Answers always come from the event loop, never from inside this call.
    const auto answerLater = [this, done](Ensured answer) {
        QTimer::singleShot(0, this, [done, answer] { done(answer); });
    };
    try {
        start();
        files::writeFile(pub, publicLineBytes(key));
    } catch (const std::exception& error) {
        answerLater(Phrase::of(error));
        return;
    }
    if (m_loaded.contains(key.publicBlob)) {
        answerLater(pub);
        return;
    }
    // One ssh-add per key: launches of entries sharing a key wait for it.
    const QByteArray blob = key.publicBlob;
    const bool adding = m_adding.contains(blob);
    m_adding[blob].append({pub, std::move(done)});
    if (adding)
        return;
    const quint64 generation = m_generation;
    Command::run(kSshAdd, {QStringLiteral("-q"), QStringLiteral("-")},
                 agentEnvironment(socketPath()), key.pem.toUtf8(), this,
                 [this, blob, generation](Command::Result result) {
                     const QList<Adding> waiting = m_adding.take(blob);
                     if (result.status != 0) {
                         const Phrase failure =
                             Failure(Failure::refused, trimSpacesAndBreaks(result.errors)).phrase();
                         for (const Adding& w : waiting)
                             w.done(failure);
                         return;
                     }
                     if (generation == m_generation && isRunning())
                         m_loaded.insert(blob);
                     for (const Adding& w : waiting)
                         w.done(w.pub);
                 });
}

void Agent::forget(const SSHKey& key, const QUuid& id, std::function<void()> done)
{
    const QString pub = publicKeyFile(id);
    const auto finish = [pub, done] {
        QFile::remove(pub);
        if (done)
            done();
    };
    if (!m_loaded.contains(key.publicBlob)) {
        QTimer::singleShot(0, this, finish);
        return;
    }
    try {
        files::writeFile(pub, publicLineBytes(key));
    } catch (const std::exception&) {
    }
    m_loaded.remove(key.publicBlob);
    Command::run(kSshAdd, {QStringLiteral("-q"), QStringLiteral("-d"), pub},
                 agentEnvironment(socketPath()), std::nullopt, this,
                 [finish](const Command::Result&) { finish(); });
}

void Agent::stop()
{
    if (m_child && m_child->isRunning())
        m_child->stop();
    m_child.reset();
    m_loaded.clear();
    // ssh-agent unlinks its socket as it ends, which can race the first
    // pass; a failed entry makes that pass keep the folder.
    QDir folder(m_directory);
    if (!folder.removeRecursively() && folder.exists())
        folder.removeRecursively();
}

namespace {

// The names in an open folder, read through a copy of its handle.
QList<QByteArray> namesIn(int folderFd)
{
    QList<QByteArray> names;
    const int copy = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return names;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    return names;
}

// A real folder below `parentFd`, or -1 with errno ENOTDIR or ELOOP for
// anything else, a link to a folder included.
int openFolderAt(int parentFd, const QByteArray& name)
{
    return ::openat(parentFd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Deletes everything in the open folder; whether it is now empty. Links are
// removed as names and never followed; nothing on another file system is
// entered, so a mount inside the folder keeps its files.
bool emptyFolder(int folderFd, dev_t device)
{
    bool empty = true;
    for (const QByteArray& name : namesIn(folderFd)) {
        const int fd = openFolderAt(folderFd, name);
        if (fd < 0) {
            if ((errno != ENOTDIR && errno != ELOOP) ||
                ::unlinkat(folderFd, name.constData(), 0) != 0)
                empty = false;
            continue;
        }
        struct stat info;
        const bool emptied =
            ::fstat(fd, &info) == 0 && info.st_dev == device && emptyFolder(fd, device);
        ::close(fd);
        if (!emptied || ::unlinkat(folderFd, name.constData(), AT_REMOVEDIR) != 0)
            empty = false;
    }
    return empty;
}

} // namespace

void Agent::endOrphans()
{
    const QString own = QFileInfo(m_directory).fileName();
    const QString base = QFileInfo(m_directory).absolutePath();
    const QString marker = base + QStringLiteral("/Corvane-");

    const Command::Result ps = Command::runBlocking(
        QStringLiteral("/bin/ps"),
        {QStringLiteral("-x"), QStringLiteral("-o"), QStringLiteral("pid=,command=")},
        ChildProcess::environment());
    if (ps.status == -1)
        return;
    for (const QString& raw : ps.output.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QString line = raw.trimmed();
        const qsizetype space = line.indexOf(QLatin1Char(' '));
        if (space <= 0)
            continue;
        const QString command = line.mid(space).trimmed();
        if (command.isEmpty())
            continue;
        bool ok = false;
        const int pid = line.left(space).toInt(&ok);
        if (!ok || pid <= 0)
            continue;
        if (!command.startsWith(QLatin1String("/usr/bin/ssh ")) &&
            !command.startsWith(QLatin1String("/usr/bin/ssh-agent ")))
            continue;
        // Our own folder followed by "/", so that run 4711 does not pass for run 47110.
        if (!command.contains(marker) || command.contains(m_directory + QLatin1Char('/')))
            continue;
        Diagnostics::log(QStringLiteral("ended an ssh left by an earlier Corvane (pid ") +
                         QString::number(pid) + QLatin1Char(')'));
        ::kill(pid_t(pid), SIGTERM);
    }

    // The base may be shared with other users, who can put anything under a
    // "Corvane-" name and swap entries while we work: everything below goes
    // through open handles and never follows a link.
    const int baseFd = ::open(QFile::encodeName(base).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (baseFd < 0)
        return;
    const QByteArray ownName = QFile::encodeName(own);
    for (const QByteArray& name : namesIn(baseFd)) {
        if (!name.startsWith("Corvane-") || name == ownName)
            continue;
        const int fd = openFolderAt(baseFd, name);
        if (fd < 0) {
            // Not a folder: a stray file or link of ours goes as a name, anyone
            // else's stays.
            struct stat info;
            if ((errno == ENOTDIR || errno == ELOOP) &&
                ::fstatat(baseFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                !S_ISDIR(info.st_mode) && info.st_uid == ::geteuid())
                ::unlinkat(baseFd, name.constData(), 0);
            continue;
        }
        // The same test as our own folder, made on what was actually opened.
        struct stat info;
        const bool ours = ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) &&
                          info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
        const bool emptied = ours && emptyFolder(fd, info.st_dev);
        ::close(fd);
        if (emptied)
            ::unlinkat(baseFd, name.constData(), AT_REMOVEDIR);
    }
    ::close(baseFd);
}

} // namespace corvane
