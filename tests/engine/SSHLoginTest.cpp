// Entries that log in with the user's own ssh setup, against a real sshd on
// loopback: certificates, the user's agent, a ProxyCommand from the user's
// configuration, forwards of that configuration left closed, host keys the
// user's files know, and questions asked through our asker program.
#include "engine/TunnelRunner.h"
#include "ssh/Agent.h"
#include "ssh/KnownHosts.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/Programs.h"
#include "support/SshServer.h"
#include "support/Waiting.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace corvane;
using namespace corvane::test;
using Case = TunnelState::Case;

namespace {

// ssh refuses a configuration file that others may write.
void writeFile(const QString& path, const QString& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    f.write(text.toUtf8());
    f.close();
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

Ran run(const QString& program, const QStringList& arguments, const QByteArray& input = {})
{
    return runProgram(program, arguments, input);
}

// A throwaway account with a password, for the prompts' tests; needs root.
class Account {
public:
    Account()
        : m_name(QStringLiteral("corvane-t%1").arg(::getpid())),
          m_password(QStringLiteral("pw-%1").arg(QRandomGenerator::global()->generate64(), 0, 36))
    {
        if (::geteuid() != 0)
            return;
        run(QStringLiteral("/usr/sbin/userdel"), {m_name});
        m_made = run(QStringLiteral("/usr/sbin/useradd"),
                     {QStringLiteral("-M"), QStringLiteral("-d"), QStringLiteral("/nonexistent"),
                      QStringLiteral("-s"), QStringLiteral("/bin/sh"), m_name})
                         .status == 0 &&
                 run(QStringLiteral("/usr/sbin/chpasswd"), {},
                     (m_name + u':' + m_password + u'\n').toUtf8())
                         .status == 0;
    }
    ~Account()
    {
        if (m_made)
            run(QStringLiteral("/usr/sbin/userdel"), {m_name});
    }
    bool made() const { return m_made; }
    const QString& name() const { return m_name; }
    const QString& password() const { return m_password; }

private:
    QString m_name;
    QString m_password;
    bool m_made = false;
};

class SSHLoginTest : public HomeTest {
protected:
    void SetUp() override
    {
        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
        agent = std::make_unique<Agent>(home.runtimeDir());
        agent->setAskpassProgram(QStringLiteral(CORVANE_PROGRAM));
        ssh = home.root() + QStringLiteral("/dot-ssh");
        QDir().mkpath(ssh);
        userKnownHosts = ssh + QStringLiteral("/known_hosts");
        configFile = ssh + QStringLiteral("/config");
        services.agent = agent.get();
        services.knownHosts.file = home.dataHome() + QStringLiteral("/Corvane/known_hosts");
        services.sshConfig = configFile;
        userKey = ssh + QStringLiteral("/id_ed25519");
        makeKeyFile(userKey, QStringLiteral("user@test"));

        entry.id = QUuid::createUuid();
        entry.login = Login::ssh;
        entry.server = QStringLiteral("tunnelhost");
        entry.direction = Direction::forward;
        entry.localPort = freePort();
        entry.remotePort = echo.port();
        // The server is an alias the user's configuration resolves.
        hostBlock = {QStringLiteral("Host tunnelhost"),
                     QStringLiteral("  HostName 127.0.0.1"),
                     QStringLiteral("  Port ") + QString::number(server->port()),
                     QStringLiteral("  User ") + server->user(),
                     QStringLiteral("  IdentityFile ") + userKey,
                     QStringLiteral("  UserKnownHostsFile ") + userKnownHosts};
        writeConfig({});
    }

    void TearDown() override
    {
        for (auto& runner : runners)
            runner->stop();
        runners.clear();
        agent->stop();
    }

    void writeConfig(const QStringList& extra)
    {
        writeFile(configFile, (hostBlock + extra).join(u'\n') + u'\n');
    }

    QString publicKey(const QString& file) const
    {
        return readText(file + QStringLiteral(".pub")).trimmed();
    }

    TunnelRunner& makeRunner(const Entry& e)
    {
        runners.push_back(std::make_unique<TunnelRunner>(e, services, TunnelClock::system()));
        TunnelRunner& r = *runners.back();
        r.onChange = [this](const TunnelState& s) { states.append(s); };
        r.onQuestion = [this](const AskpassServer::Question& q) { questions.append(q); };
        return r;
    }

    bool reaches(TunnelRunner& r, Case c, int ms = 20000)
    {
        return waitFor([&] { return r.state().is(c); }, ms);
    }

    static QString reasonOf(const TunnelRunner& r)
    {
        return r.state().reason ? r.state().reason->english() : QString();
    }

    bool carries(int port)
    {
        TcpClient client(port);
        return client.roundTrip("through the user's login") == "through the user's login";
    }

    EchoServer echo;
    std::unique_ptr<SshServer> server;
    std::unique_ptr<Agent> agent;
    QString ssh;
    QString configFile;
    QString userKnownHosts;
    QString userKey;
    QStringList hostBlock;
    TunnelServices services;
    Entry entry;
    std::vector<std::unique_ptr<TunnelRunner>> runners;
    QList<TunnelState> states;
    QList<AskpassServer::Question> questions;
};

// Only a certificate signed by the server's trusted CA opens it; the key
// alone is in no authorized_keys. The user's configuration names the
// certificate, and nothing of ours does.
TEST_F(SSHLoginTest, certificateNamedInTheUsersConfigurationLogsIn)
{
    const QString ca = home.root() + QStringLiteral("/ca");
    makeKeyFile(ca, QStringLiteral("ca@test"));
    const Ran signedKey = run(QStringLiteral("/usr/bin/ssh-keygen"),
                              {QStringLiteral("-q"), QStringLiteral("-s"), ca, QStringLiteral("-I"),
                               QStringLiteral("tunnel"), QStringLiteral("-n"), server->user(),
                               userKey + QStringLiteral(".pub")});
    ASSERT_EQ(signedKey.status, 0) << signedKey.err.toStdString();
    const QString certificate = home.root() + QStringLiteral("/elsewhere-cert.pub");
    ASSERT_TRUE(QFile::rename(userKey + QStringLiteral("-cert.pub"), certificate));
    writeConfig({QStringLiteral("  CertificateFile ") + certificate});
    server->setExtraConfig({QStringLiteral("TrustedUserCAKeys ") + ca + QStringLiteral(".pub")});
    ASSERT_TRUE(server->start()) << server->log().toStdString();

    TunnelRunner& r = makeRunner(entry);
    r.start(entry);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    EXPECT_TRUE(carries(*entry.localPort));
    // Nothing else could have opened it: authorized_keys is empty.
    EXPECT_TRUE(readText(server->folder() + QStringLiteral("/authorized_keys")).isEmpty());
    EXPECT_TRUE(questions.isEmpty());
}

// The key lives only in the user's own agent: no file names it.
TEST_F(SSHLoginTest, keyHeldOnlyInTheUsersAgentLogsIn)
{
    server->authorize({publicKey(userKey)});
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    const QString socket = home.root() + QStringLiteral("/user-agent.sock");
    const Ran started = run(QStringLiteral("/usr/bin/ssh-agent"),
                            {QStringLiteral("-a"), socket, QStringLiteral("-s")});
    ASSERT_EQ(started.status, 0) << started.err.toStdString();
    const qint64 agentPid = QString::fromUtf8(started.out)
                                .section(QStringLiteral("SSH_AGENT_PID="), 1)
                                .section(u';', 0, 0)
                                .toLongLong();
    struct AgentEnd {
        qint64 pid;
        ~AgentEnd() { ::kill(pid_t(pid), SIGTERM); }
    } end{agentPid};
    const QByteArray previous = qgetenv("SSH_AUTH_SOCK");
    qputenv("SSH_AUTH_SOCK", socket.toUtf8());
    struct Restore {
        QByteArray value;
        ~Restore()
        {
            value.isEmpty() ? qunsetenv("SSH_AUTH_SOCK") : qputenv("SSH_AUTH_SOCK", value);
        }
    } restore{previous};
    const Ran added = run(QStringLiteral("/usr/bin/ssh-add"), {QStringLiteral("-q"), userKey});
    ASSERT_EQ(added.status, 0) << added.err.toStdString();
    ASSERT_TRUE(QFile::remove(userKey));
    ASSERT_TRUE(QFile::remove(userKey + QStringLiteral(".pub")));

    TunnelRunner& r = makeRunner(entry);
    r.start(entry);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    EXPECT_TRUE(carries(*entry.localPort));
}

// Port and ProxyCommand come from the user's configuration; its own
// LocalForward for the same host is not opened by the entry's ssh.
TEST_F(SSHLoginTest, proxyCommandAndPortFromTheConfigurationAndItsForwardsLeftClosed)
{
    server->authorize({publicKey(userKey)});
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    const QString marker = home.root() + QStringLiteral("/proxy-used");
    const int configForward = freePort();
    writeConfig({QStringLiteral("  ProxyCommand /bin/bash -c 'echo %h:%p > ") + marker +
                     QStringLiteral("; exec 3<>/dev/tcp/%h/%p; cat <&3 & exec cat >&3'"),
                 QStringLiteral("  LocalForward ") + QString::number(configForward) +
                     QStringLiteral(" localhost:") + QString::number(echo.port()),
                 QStringLiteral("  DynamicForward ") + QString::number(freePort())});

    TunnelRunner& r = makeRunner(entry);
    r.start(entry);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    EXPECT_TRUE(carries(*entry.localPort));
    EXPECT_EQ(readText(marker).trimmed(),
              QStringLiteral("127.0.0.1:") + QString::number(server->port()));
    EXPECT_FALSE(acceptsConnections(configForward)) << "the configuration's LocalForward opened";
    const QString written = readText(agent->loginConfigFile(entry.id));
    EXPECT_FALSE(written.contains(QStringLiteral("localforward"))) << written.toStdString();
    EXPECT_FALSE(written.contains(QStringLiteral("dynamicforward"))) << written.toStdString();
}

// A host the user's own (hashed) known_hosts knows is not new to us: nothing
// is added to our file. A key there that no longer matches stops the tunnel
// with the change shown, and no question is asked.
TEST_F(SSHLoginTest, hostKeysTheUsersFilesHoldAreTrustedAndAChangeStops)
{
    server->authorize({publicKey(userKey)});
    ASSERT_TRUE(server->start()) << server->log().toStdString();
    const QString name = KnownHosts::hostName(QStringLiteral("127.0.0.1"), server->port());
    writeFile(userKnownHosts, name + u' ' + server->hostKeyLine() + u'\n');
    ASSERT_EQ(
        run(QStringLiteral("/usr/bin/ssh-keygen"),
            {QStringLiteral("-q"), QStringLiteral("-H"), QStringLiteral("-f"), userKnownHosts})
            .status,
        0);
    ASSERT_FALSE(readText(userKnownHosts).contains(QStringLiteral("127.0.0.1")));

    TunnelRunner& r = makeRunner(entry);
    r.start(entry);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    EXPECT_TRUE(KnownHosts{services.knownHosts.file}
                    .keys(QStringLiteral("127.0.0.1"), server->port())
                    .isEmpty());
    r.stop();
    ASSERT_TRUE(reaches(r, Case::off));

    const QString before = server->hostKeyBase64();
    ASSERT_TRUE(server->restart(true)) << server->log().toStdString();
    r.start(entry);
    ASSERT_TRUE(reaches(r, Case::failed)) << reasonOf(r).toStdString();
    ASSERT_TRUE(r.state().hostKey.has_value()) << reasonOf(r).toStdString();
    EXPECT_EQ(r.state().hostKey->remembered,
              HostKeyChange::rememberedFingerprint(HostKey{server->hostKeyAlgorithm(), before}));
    EXPECT_TRUE(questions.isEmpty());

    // Trusting the new key puts it in our file; the user's stays as it was.
    const QString userFile = readText(userKnownHosts);
    r.trust(r.state().hostKey->presented);
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    EXPECT_EQ(readText(userKnownHosts), userFile);
    EXPECT_EQ(
        KnownHosts{services.knownHosts.file}.keys(QStringLiteral("127.0.0.1"), server->port()),
        QList<HostKey>{(HostKey{server->hostKeyAlgorithm(), server->hostKeyBase64()})});
}

// Password and keyboard-interactive prompts reach us through the asker; the
// answer logs in. Cancelling one stops the tunnel, and a tunnel that must
// ask again while reconnecting waits for the user without counting failures.
class SSHPromptTest : public SSHLoginTest {
protected:
    void SetUp() override
    {
        if (!account.made())
            GTEST_SKIP() << "needs root to make a throwaway account";
        SSHLoginTest::SetUp();
        hostBlock = {QStringLiteral("Host tunnelhost"),
                     QStringLiteral("  HostName 127.0.0.1"),
                     QStringLiteral("  Port ") + QString::number(server->port()),
                     QStringLiteral("  User ") + account.name(),
                     QStringLiteral("  PubkeyAuthentication no"),
                     QStringLiteral("  UserKnownHostsFile ") + userKnownHosts};
        writeConfig({});
    }

    // A server that takes the account's password and nothing else.
    bool startPasswordServer()
    {
        server->setExtraConfig({QStringLiteral("UsePAM no"),
                                QStringLiteral("PasswordAuthentication yes"),
                                QStringLiteral("PubkeyAuthentication no")});
        return server->start();
    }

    bool asked(TunnelRunner& r, qsizetype count)
    {
        return waitFor([&] { return questions.size() >= count && r.state().is(Case::waiting); });
    }

    void answer(TunnelRunner& r, const QString& text)
    {
        QByteArray bytes = text.toUtf8();
        r.answer(questions.last().id, bytes);
        EXPECT_TRUE(bytes.isEmpty());
    }

    Account account;
};

struct PromptCase {
    const char* name;
    QStringList server;
    const char* prompt;
};

TEST_F(SSHPromptTest, passwordAndKeyboardInteractiveAnswersLogIn)
{
    const PromptCase cases[] = {
        {"password",
         {QStringLiteral("UsePAM no"), QStringLiteral("PasswordAuthentication yes"),
          QStringLiteral("KbdInteractiveAuthentication no"),
          QStringLiteral("PubkeyAuthentication no")},
         "password:"},
        {"keyboard-interactive",
         {QStringLiteral("UsePAM yes"), QStringLiteral("PasswordAuthentication no"),
          QStringLiteral("KbdInteractiveAuthentication yes"),
          QStringLiteral("PubkeyAuthentication no")},
         "Password:"},
    };
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.name);
        questions.clear();
        server->setExtraConfig(c.server);
        ASSERT_TRUE(server->restart(false)) << server->log().toStdString();
        Entry e = entry;
        e.id = QUuid::createUuid();
        e.localPort = freePort();
        TunnelRunner& r = makeRunner(e);
        r.start(e);
        ASSERT_TRUE(asked(r, 1)) << reasonOf(r).toStdString();
        EXPECT_EQ(questions.last().kind, AskpassServer::Question::Kind::secret);
        EXPECT_TRUE(questions.last().prompt.contains(QLatin1String(c.prompt)))
            << questions.last().prompt.toStdString();
        EXPECT_TRUE(reasonOf(r).contains(QLatin1String(c.prompt))) << reasonOf(r).toStdString();
        answer(r, account.password());
        ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
        EXPECT_TRUE(carries(*e.localPort));
        EXPECT_FALSE(home.log().contains(account.password())) << "the answer reached the log";
        r.stop();
        ASSERT_TRUE(reaches(r, Case::off));
    }
}

TEST_F(SSHPromptTest, cancellingTheQuestionStopsTheTunnelWithASentence)
{
    ASSERT_TRUE(startPasswordServer()) << server->log().toStdString();
    TunnelRunner& r = makeRunner(entry);
    r.start(entry);
    ASSERT_TRUE(asked(r, 1)) << reasonOf(r).toStdString();
    const qint64 sshPid = r.childProcessId();
    r.cancelQuestion(questions.last().id);
    EXPECT_TRUE(r.state().is(Case::failed));
    EXPECT_TRUE(reasonOf(r).startsWith(QStringLiteral("You cancelled the login to tunnelhost")))
        << reasonOf(r).toStdString();
    EXPECT_FALSE(r.wanted());
    ASSERT_TRUE(waitFor([&] { return !r.hasChild(); }));
    EXPECT_NE(::kill(pid_t(sshPid), 0), 0) << "ssh still runs";
    // Its end does not turn the sentence into "off" or a retry.
    EXPECT_TRUE(r.state().is(Case::failed));
    EXPECT_EQ(r.pendingRetryMs(), -1);
    EXPECT_EQ(questions.size(), 1);
}

TEST_F(SSHPromptTest, reconnectingTunnelWaitsForTheAnswerThenConnects)
{
    ASSERT_TRUE(startPasswordServer()) << server->log().toStdString();
    TunnelRunner& r = makeRunner(entry);
    r.start(entry);
    ASSERT_TRUE(asked(r, 1));
    answer(r, account.password());
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();

    server->killSessions();
    ASSERT_TRUE(reaches(r, Case::reconnecting)) << reasonOf(r).toStdString();
    ASSERT_TRUE(r.hurryRetry());
    ASSERT_TRUE(asked(r, 2)) << reasonOf(r).toStdString();
    const int failures = r.failures();
    const qsizetype seen = states.size();
    // While it waits nothing retries and no watchdog ends ssh.
    EXPECT_FALSE(r.hurryWatchdog());
    EXPECT_EQ(r.pendingRetryMs(), -1);
    EXPECT_FALSE(waitFor([&] { return states.size() > seen; }, 1500))
        << "the state moved while waiting: " << states.last().word().toStdString();
    EXPECT_EQ(r.failures(), failures);
    answer(r, account.password());
    ASSERT_TRUE(reaches(r, Case::connected)) << reasonOf(r).toStdString();
    EXPECT_TRUE(carries(*entry.localPort));
    EXPECT_EQ(r.failures(), 0);
}

// A wrong answer three times is a refused login, told as one.
TEST_F(SSHPromptTest, refusedAnswersFailWithTheLoginSentence)
{
    ASSERT_TRUE(startPasswordServer()) << server->log().toStdString();
    TunnelRunner& r = makeRunner(entry);
    r.start(entry);
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(asked(r, i)) << i << ' ' << reasonOf(r).toStdString();
        answer(r, QStringLiteral("not the password"));
    }
    ASSERT_TRUE(reaches(r, Case::failed)) << reasonOf(r).toStdString();
    EXPECT_TRUE(reasonOf(r).startsWith(QStringLiteral("tunnelhost refused the login")))
        << reasonOf(r).toStdString();
}

} // namespace
