// The asker as ssh runs it: the real program with "--askpass", talking to
// our server over its socket. What it prints is what ssh reads as the
// answer; its exit status tells ssh whether there was one.
#include "platform/Askpass.h"

#include "support/IsolatedHome.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using Kind = AskpassServer::Question::Kind;

namespace {

class AskpassTest : public HomeTest {
protected:
    void SetUp() override
    {
        folder = home.runtimeDir() + QStringLiteral("/asking");
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ExeOwner);
        server = std::make_unique<AskpassServer>(folder + QStringLiteral("/ask"));
        server->listen();
        server->expect(QStringLiteral("token-1"),
                       {[this](const AskpassServer::Question& q) { asked.append(q); },
                        [this](quint64 id) { gone.append(id); }});
    }

    // Starts the asker as ssh would, with the run's token and prompt kind.
    std::unique_ptr<QProcess> ask(const QString& prompt,
                                  const QString& token = QStringLiteral("token-1"),
                                  const QString& kind = {}, const QStringList& as = {})
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANE_RUN_TOKEN"), token);
        if (!kind.isEmpty())
            env.insert(QStringLiteral("SSH_ASKPASS_PROMPT"), kind);
        process->setProcessEnvironment(env);
        const QStringList arguments{QStringLiteral("--askpass"), server->path(), prompt};
        if (as.isEmpty())
            process->start(QStringLiteral(CORVANE_PROGRAM), arguments);
        else
            process->start(as.first(),
                           as.mid(1) + QStringList{QStringLiteral(CORVANE_PROGRAM)} + arguments);
        return process;
    }

    static bool ended(QProcess& p)
    {
        return waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000);
    }

    QString folder;
    std::unique_ptr<AskpassServer> server;
    QList<AskpassServer::Question> asked;
    QList<quint64> gone;
};

TEST_F(AskpassTest, theAnswerIsPrintedForSshAndWipedHere)
{
    auto asker = ask(QStringLiteral("(me@db) Password: "));
    ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked.first().prompt, QStringLiteral("(me@db) Password: "));
    EXPECT_EQ(asked.first().token, QStringLiteral("token-1"));
    EXPECT_EQ(asked.first().kind, Kind::secret);
    EXPECT_TRUE(server->isOpen(asked.first().id));
    QByteArray answer("s3cret with spaces \xc3\xa9");
    server->answer(asked.first().id, answer);
    EXPECT_TRUE(answer.isEmpty());
    ASSERT_TRUE(ended(*asker));
    EXPECT_EQ(asker->exitCode(), 0);
    EXPECT_EQ(asker->readAllStandardOutput(), QByteArray("s3cret with spaces \xc3\xa9\n"));
    EXPECT_FALSE(server->isOpen(asked.first().id));
    EXPECT_TRUE(gone.isEmpty());
}

// A refusal, a question nobody expects and a token forgotten meanwhile all
// end the asker with nothing printed and a failing status.
TEST_F(AskpassTest, refusedUnknownAndForgottenQuestionsPrintNothing)
{
    auto cancelled = ask(QStringLiteral("Verification code: "));
    ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
    server->cancel(asked.first().id);
    ASSERT_TRUE(ended(*cancelled));
    EXPECT_EQ(cancelled->exitCode(), 1);
    EXPECT_TRUE(cancelled->readAllStandardOutput().isEmpty());

    auto stranger = ask(QStringLiteral("Password: "), QStringLiteral("someone-else"));
    ASSERT_TRUE(ended(*stranger));
    EXPECT_EQ(stranger->exitCode(), 1);
    EXPECT_TRUE(stranger->readAllStandardOutput().isEmpty());
    EXPECT_EQ(asked.size(), 1);

    auto forgotten = ask(QStringLiteral("Password: "));
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
    server->forget(QStringLiteral("token-1"));
    ASSERT_TRUE(ended(*forgotten));
    EXPECT_EQ(forgotten->exitCode(), 1);
    EXPECT_TRUE(forgotten->readAllStandardOutput().isEmpty());
}

// ssh's notice ("touch your key") is a question without an answer that ssh
// ends by killing the asker: that is told as gone.
TEST_F(AskpassTest, aNoticeEndedBySshIsToldAsGone)
{
    auto notice = ask(QStringLiteral("Confirm user presence for key ED25519-SK SHA256:abc"),
                      QStringLiteral("token-1"), QStringLiteral("none"));
    ASSERT_TRUE(waitFor([&] { return !asked.isEmpty(); }));
    EXPECT_EQ(asked.first().kind, Kind::notice);
    auto confirm = ask(QStringLiteral("Allow use of key?"), QStringLiteral("token-1"),
                       QStringLiteral("confirm"));
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
    EXPECT_EQ(asked.at(1).kind, Kind::confirm);
    notice->terminate();
    ASSERT_TRUE(ended(*notice));
    ASSERT_TRUE(waitFor([&] { return !gone.isEmpty(); }));
    EXPECT_EQ(gone, QList<quint64>{asked.first().id});
    EXPECT_FALSE(server->isOpen(asked.first().id));
    EXPECT_TRUE(server->isOpen(asked.at(1).id));
    server->cancel(asked.at(1).id);
    ASSERT_TRUE(ended(*confirm));
}

// Another account's process is not heard, even where it can reach the
// socket; and our asker will not talk to a listener that is not its user.
TEST_F(AskpassTest, anotherUsersProcessIsNotHeardNorHeeded)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a process as another user";
    // Open the way to the socket for the test alone.
    for (QString dir = folder; dir.startsWith(home.root()); dir = QFileInfo(dir).path())
        QFile::setPermissions(dir, QFileDevice::Permissions(0x7755));
    QFile::setPermissions(server->path(), QFileDevice::Permissions(0x6666));
    const QStringList asNobody{QStringLiteral("/usr/sbin/runuser"), QStringLiteral("-u"),
                               QStringLiteral("nobody"), QStringLiteral("--")};

    // A client that asks without checking anything: the server hangs up.
    QProcess raw;
    raw.start(asNobody.first(),
              asNobody.mid(1) +
                  QStringList{QStringLiteral("/usr/bin/python3"), QStringLiteral("-c"),
                              QStringLiteral("import socket,sys\n"
                                             "s=socket.socket(socket.AF_UNIX)\n"
                                             "s.connect(sys.argv[1])\n"
                                             "s.sendall(b'token-1\\0\\0Password: \\0')\n"
                                             "try:\n"
                                             "    got=s.recv(16)\n"
                                             "except ConnectionResetError:\n"
                                             "    got=b''\n"
                                             "print(repr(got))\n"),
                              server->path()});
    ASSERT_TRUE(ended(raw));
    EXPECT_EQ(raw.exitCode(), 0) << raw.readAllStandardError().toStdString();
    EXPECT_EQ(raw.readAllStandardOutput().trimmed(), QByteArray("b''"));
    EXPECT_TRUE(asked.isEmpty());

    // Our asker run by another user finds a listener that is not its own.
    auto asker = ask(QStringLiteral("Password: "), QStringLiteral("token-1"), {}, asNobody);
    ASSERT_TRUE(ended(*asker));
    EXPECT_EQ(asker->exitCode(), 1) << asker->readAllStandardError().toStdString();
    EXPECT_TRUE(asker->readAllStandardError().contains("not listening"));
    EXPECT_TRUE(asker->readAllStandardOutput().isEmpty());
    EXPECT_TRUE(asked.isEmpty());
}

} // namespace
