// Single instance between real processes, plus the server's handling of
// requests in-process.
#include "platform/LocalSocketInstance.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// One run of the probe program, with the test's own HOME and XDG folders.
class Probe {
public:
    // start() does not wait for the program; callers learn how it went through waitForLines() or
    // waitForFinished(). The default environment is read at each call, so it includes what the
    // fixture has set by then.
    explicit Probe(const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        m_process.setProgram(QStringLiteral(CORVANE_SINGLE_INSTANCE_PROBE));
        m_process.setProcessEnvironment(environment);
        m_process.start();
    }
    // A first copy keeps running until it is killed, so a test may simply let its Probe go out of
    // scope.
    ~Probe()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }

    QProcess& process() { return m_process; }

    // Every line printed so far.
    QList<QByteArray> lines()
    {
        // Reading drains the process's buffer, so the output is gathered in m_out and split afresh
        // each time. "first\nshow\n" splits into "first", "show" and an empty piece, which is
        // dropped.
        m_out += m_process.readAllStandardOutput();
        QList<QByteArray> all = m_out.split('\n');
        all.removeAll(QByteArray());
        return all;
    }

    bool waitForLines(qsizetype count)
    {
        // waitForReadyRead takes in new output for up to 20 ms a round. Its result is ignored
        // because the line count decides.
        return waitFor([&] {
            m_process.waitForReadyRead(20);
            return lines().size() >= count;
        });
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

QString socketPath(const IsolatedHome& home)
{
    return home.runtimeDir() + QStringLiteral("/corvane.Corvane");
}

// Serves as the group id too, in setgid and chown.
constexpr uid_t kNobody = 65534;

// A listener at a path that is not a copy of ours: its own process, which
// listens as `listenerUid` and, once told to stop, hands back everything any
// connection sent it. The socket file is then given to `fileUid`.
class Stranger {
public:
    // Any failure on the way leaves m_listening false, so a test must check listening() before it
    // relies on the holder.
    Stranger(const QString& path, uid_t listenerUid, uid_t fileUid)
    {
        int ready[2];
        // Not inherited by programs the test starts, which would hold them open.
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(m_stop, O_CLOEXEC) != 0 ||
            ::pipe2(m_report, O_CLOEXEC) != 0)
            return;
        // Encoded before the fork, so the child has the bytes ready and needs no Qt call.
        const QByteArray native = QFile::encodeName(path);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Plain system calls only: this copy must never return into the test runner.
            ::close(ready[0]);
            ::close(m_stop[1]);
            ::close(m_report[0]);
            // Zeroed first, so the copied path is terminated. The check uses >= to keep room for
            // that zero: a path of exactly sizeof sun_path bytes is refused.
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            if (size_t(native.size()) >= sizeof address.sun_path)
                ::_exit(2);
            std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
            // The order matters. bind() runs as the starting user, so the file belongs to that
            // user until the parent's chown. setgid comes before setuid, since a process that has
            // given up root may no longer change its group. The ready byte goes last, when
            // connections can already queue.
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // The peer's credentials are taken at listen(), after the change of user.
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                (listenerUid != ::geteuid() &&
                 (::setgid(gid_t(listenerUid)) != 0 || ::setuid(listenerUid) != 0)) ||
                ::listen(fd, 8) != 0 || ::write(ready[1], "r", 1) != 1)
                ::_exit(3);
            // Blocks until the parent closes its end of m_stop, when read returns 0; only an
            // interrupted read is repeated. Until then connections wait in the listen queue, and
            // what they sent stays readable even if the peer has closed.
            char stop = 0;
            while (::read(m_stop[0], &stop, 1) < 0 && errno == EINTR) {
            }
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            // The socket is non-blocking by now, so accept fails once the queue is empty and the
            // loop ends.
            for (int peer; (peer = ::accept(fd, nullptr, nullptr)) >= 0;) {
                char buffer[256];
                ssize_t got;
                // MSG_DONTWAIT keeps a peer that is still connected but silent from holding up the
                // loop.
                while ((got = ::recv(peer, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
                    if (::write(m_report[1], buffer, size_t(got)) != got)
                        ::_exit(4);
                }
                ::close(peer);
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_stop[0]);
        ::close(m_report[1]);
        // If the child exits early, read returns 0 instead of hanging, because the parent has
        // closed its own copy of the write end. A group of -1 leaves the file's group as it is.
        char c = 0;
        m_listening = m_pid > 0 && ::read(ready[0], &c, 1) == 1 &&
                      ::chown(native.constData(), fileUid,
                              fileUid == ::geteuid() ? gid_t(-1) : gid_t(fileUid)) == 0;
        ::close(ready[0]);
    }
    ~Stranger()
    {
        // Zero after received(), which has already reaped the child; signalling the old number
        // could hit an unrelated process.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would kill and reap the same child a second time.
    Stranger(const Stranger&) = delete;
    Stranger& operator=(const Stranger&) = delete;

    bool listening() const { return m_listening; }

    // Ends the listener; what was sent to it, all connections together.
    QByteArray received()
    {
        ::close(m_stop[1]);
        // Reads to the end of the pipe, which comes when the child exits, as the parent kept no
        // write end. Call this once only: it closes both descriptors and reaps the child. An exit
        // status of 4 means that passing on the bytes failed.
        QByteArray all;
        char buffer[256];
        ssize_t got;
        while ((got = ::read(m_report[0], buffer, sizeof buffer)) > 0)
            all.append(buffer, got);
        ::close(m_report[0]);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = 0;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        return all;
    }

private:
    pid_t m_pid = 0;
    // The parent keeps the write end of m_stop and the read end of m_report; the child uses the
    // opposite ends.
    int m_stop[2] = {-1, -1};
    int m_report[2] = {-1, -1};
    bool m_listening = false;
};

// A folder every user may write to, the way /tmp is.
QString sharedFolder(const IsolatedHome& home)
{
    const QString folder = home.root() + QStringLiteral("/shared");
    // The mode is set separately because mkpath's result is subject to the umask, which usually
    // removes write access for others.
    QDir().mkpath(folder);
    ::chmod(QFile::encodeName(folder).constData(), 01777);
    return folder;
}

uid_t ownUid()
{
    // The effective id is the one that new files and a listener's credentials carry.
    return ::geteuid();
}

} // namespace

class SingleInstanceTest : public HomeTest {};

TEST_F(SingleInstanceTest, theSocketLivesInTheRuntimeFolder)
{
    EXPECT_EQ(LocalSocketInstance::defaultPath(), socketPath(home));
}

TEST_F(SingleInstanceTest, aSecondCopyAsksTheFirstToShowAndExitsWithStatusZero)
{
    Probe first;
    ASSERT_TRUE(first.waitForLines(1));
    ASSERT_EQ(first.lines(), QList<QByteArray>{"first"});

    // Only the owner may connect to the socket.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(socketPath(home)).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 077, 0u);

    // Two rounds show that the first copy still serves after one request. Its output grows by one
    // line each time: "first" and "show" after copy 1, another "show" after copy 2.
    for (int copy = 1; copy <= 2; ++copy) {
        Probe second;
        ASSERT_TRUE(second.process().waitForFinished(10000));
        EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(second.process().exitCode(), 0);
        EXPECT_EQ(second.lines(), QList<QByteArray>{"another"});
        ASSERT_TRUE(first.waitForLines(1 + copy)) << "copy " << copy;
        EXPECT_EQ(first.lines().last(), "show");
    }
    EXPECT_EQ(first.process().state(), QProcess::Running);
}

TEST_F(SingleInstanceTest, aSocketLeftByACrashedCopyDoesNotBlockStartUp)
{
    {
        Probe crashed;
        ASSERT_TRUE(crashed.waitForLines(1));
        // kill() gives the process no chance to clean up, and waiting for its end makes sure
        // nobody is listening when the next copy starts.
        crashed.process().kill();
        ASSERT_TRUE(crashed.process().waitForFinished(10000));
    }
    // Without the leftover file the rest would pass without testing anything.
    ASSERT_TRUE(QFileInfo::exists(socketPath(home))) << "the killed copy left no socket behind";

    Probe next;
    ASSERT_TRUE(next.waitForLines(1));
    EXPECT_EQ(next.lines(), QList<QByteArray>{"first"});

    // The next copy must also have put a working socket in place of the dead one, so that a
    // further copy can reach it.
    Probe second;
    ASSERT_TRUE(second.process().waitForFinished(10000));
    EXPECT_EQ(second.process().exitCode(), 0);
    EXPECT_EQ(second.lines(), QList<QByteArray>{"another"});
    ASSERT_TRUE(next.waitForLines(2));
    EXPECT_EQ(next.lines().last(), "show");
}

TEST_F(SingleInstanceTest, claimingInOneProcessAndAnotherObject)
{
    LocalSocketInstance running(socketPath(home));
    int shows = 0;
    QObject::connect(&running, &SingleInstance::showRequested, &running, [&] { ++shows; });
    ASSERT_EQ(running.claim(), SingleInstance::Claim::first);
    EXPECT_TRUE(running.listening());

    LocalSocketInstance later(socketPath(home));
    EXPECT_EQ(later.claim(), SingleInstance::Claim::another);
    EXPECT_FALSE(later.listening());
    // The request travels through the socket, so the count is waited for instead of being read
    // right after claim().
    ASSERT_TRUE(waitFor([&] { return shows == 1; }));
}

TEST_F(SingleInstanceTest, onlyTheExactRequestAsksToShow)
{
    LocalSocketInstance running(socketPath(home));
    int shows = 0;
    QObject::connect(&running, &SingleInstance::showRequested, &running, [&] { ++shows; });
    ASSERT_EQ(running.claim(), SingleInstance::Claim::first);

    // Each call opens its own connection, so the three texts arrive as separate requests and are
    // never joined.
    const auto send = [&](const QByteArray& bytes) {
        QLocalSocket peer;
        peer.connectToServer(running.path());
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(bytes);
        ASSERT_TRUE(peer.waitForBytesWritten(5000));
        peer.disconnectFromServer();
    };
    // One text differs at the end, one is only the start of the request, and the last is exact.
    // Accepting a wrong one as well would bring the count to 2 or 3.
    send("corvane.Corvane.hide and more");
    send("corvane");
    send("corvane.Corvane.show");
    ASSERT_TRUE(waitFor([&] { return shows >= 1; }));
    // Give any wrongly accepted request the same chance to arrive.
    const QDeadlineTimer settle(300);
    // The result is not needed; the call lets events arrive until the 300 ms are over.
    waitFor([&] { return settle.hasExpired(); });
    EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstanceTest, closingRemovesTheSocket)
{
    {
        LocalSocketInstance running(socketPath(home));
        ASSERT_EQ(running.claim(), SingleInstance::Claim::first);
        EXPECT_TRUE(QFileInfo::exists(socketPath(home)));
    }
    // The object's destructor has run at the end of the block, and it has to take the file with
    // it.
    EXPECT_FALSE(QFileInfo::exists(socketPath(home)));
}

// --- a path held by another user ---------------------------------------------------------

struct HolderRow {
    // Becomes part of the test's name, so it may hold only letters and digits.
    const char* what;
    bool listenerIsUs;
    bool fileIsUs;
};

class SingleInstanceHolderTest : public SingleInstanceTest,
                                 public ::testing::WithParamInterface<HolderRow> {};

TEST_P(SingleInstanceHolderTest, onlyAListenerOfThisUserAtASocketOfThisUserIsBelieved)
{
    const HolderRow& row = GetParam();
    // Both owners must match. The row where they do needs no change of user, so it runs without
    // root as well.
    const bool believed = row.listenerIsUs && row.fileIsUs;
    if (!believed && ::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const QString path = sharedFolder(home) + QStringLiteral("/corvane.Corvane.") +
                         QString::number(::getuid());
    Stranger holder(path, row.listenerIsUs ? ownUid() : kNobody,
                    row.fileIsUs ? ownUid() : kNobody);
    ASSERT_TRUE(holder.listening());

    LocalSocketInstance instance(path);
    // claim() must come before received(): the connection and its bytes wait in the holder's queue
    // until the holder is told to stop and collects them.
    const SingleInstance::Claim claim = instance.claim();

    const QByteArray sent = holder.received();
    struct stat info {};
    // lstat looks at the entry itself and follows no link. Together with the owner check below it
    // shows that claim() neither removed nor replaced the file, whichever way it decided.
    ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &info), 0) << "the file was removed";
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_uid, row.fileIsUs ? ownUid() : kNobody);
    EXPECT_FALSE(instance.listening());
    if (believed) {
        EXPECT_EQ(claim, SingleInstance::Claim::another);
        EXPECT_EQ(sent, QByteArray("corvane.Corvane.show"));
    } else {
        // Told nothing, and this copy goes on running.
        EXPECT_EQ(claim, SingleInstance::Claim::first);
        EXPECT_EQ(sent, QByteArray());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SingleInstanceHolderTest,
    ::testing::Values(HolderRow{"aCopyOfOurs", true, true},
                      HolderRow{"ourListenerAtAFileOfAnotherUser", true, false},
                      HolderRow{"anotherUsersListenerAtAFileOfOurs", false, true},
                      HolderRow{"anotherUsersListenerAndFile", false, false}),
    [](const ::testing::TestParamInfo<HolderRow>& info) { return std::string(info.param.what); });

TEST_F(SingleInstanceTest, withoutARuntimeFolderAnotherUsersSocketDoesNotStopTheProgram)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    const QString shared = sharedFolder(home);
    // Only the probe gets this changed environment; the test's own variables stay as they are.
    // With no runtime folder, the socket's place is under TMPDIR, with the user's id at the end of
    // its name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    environment.insert(QStringLiteral("TMPDIR"), shared);
    Stranger holder(shared + QStringLiteral("/corvane.Corvane.") + QString::number(::getuid()),
                    kNobody, kNobody);
    ASSERT_TRUE(holder.listening());

    Probe probe(environment);
    // The probe must report "first" and keep running although the path is taken, and the holder
    // must have received nothing.
    ASSERT_TRUE(probe.waitForLines(1));
    EXPECT_EQ(probe.lines(), QList<QByteArray>{"first"});
    EXPECT_EQ(probe.process().state(), QProcess::Running);
    EXPECT_EQ(holder.received(), QByteArray());
}
