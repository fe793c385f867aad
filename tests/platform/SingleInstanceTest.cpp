// Single instance between real processes, plus the server's handling of
// requests in-process.
#include "platform/LocalSocketInstance.h"
#include "support/IsolatedHome.h"
#include "support/Waiting.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// One run of the probe program, with the test's own HOME and XDG folders.
class Probe {
public:
    Probe()
    {
        m_process.setProgram(QStringLiteral(CORVANE_SINGLE_INSTANCE_PROBE));
        m_process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        m_process.start();
    }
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
        m_out += m_process.readAllStandardOutput();
        QList<QByteArray> all = m_out.split('\n');
        all.removeAll(QByteArray());
        return all;
    }

    bool waitForLines(qsizetype count)
    {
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
        crashed.process().kill();
        ASSERT_TRUE(crashed.process().waitForFinished(10000));
    }
    ASSERT_TRUE(QFileInfo::exists(socketPath(home))) << "the killed copy left no socket behind";

    Probe next;
    ASSERT_TRUE(next.waitForLines(1));
    EXPECT_EQ(next.lines(), QList<QByteArray>{"first"});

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
    ASSERT_TRUE(waitFor([&] { return shows == 1; }));
}

TEST_F(SingleInstanceTest, onlyTheExactRequestAsksToShow)
{
    LocalSocketInstance running(socketPath(home));
    int shows = 0;
    QObject::connect(&running, &SingleInstance::showRequested, &running, [&] { ++shows; });
    ASSERT_EQ(running.claim(), SingleInstance::Claim::first);

    const auto send = [&](const QByteArray& bytes) {
        QLocalSocket peer;
        peer.connectToServer(running.path());
        ASSERT_TRUE(peer.waitForConnected(5000));
        peer.write(bytes);
        ASSERT_TRUE(peer.waitForBytesWritten(5000));
        peer.disconnectFromServer();
    };
    send("corvane.Corvane.hide and more");
    send("corvane");
    send("corvane.Corvane.show");
    ASSERT_TRUE(waitFor([&] { return shows >= 1; }));
    // Give any wrongly accepted request the same chance to arrive.
    const QDeadlineTimer settle(300);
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
    EXPECT_FALSE(QFileInfo::exists(socketPath(home)));
}
