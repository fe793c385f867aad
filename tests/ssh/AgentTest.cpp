// The key agent against the real /usr/bin/ssh-agent and /usr/bin/ssh-add. Every
// test gives the agent its own base folder, and ends every process it starts.
#include "ssh/Agent.h"

#include "platform/process/ProcessTesting.h"
#include "platform/FileSystemError.h"
#include "platform/Diagnostics.h"
#include "support/IsolatedHome.h"
#include "support/Programs.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvane;
using corvane::test::HomeTest;
using corvane::test::Ran;
using corvane::test::runProgram;
using corvane::test::waitUntil;

namespace {

// The two scripts exactly as ssh must find them.
const QByteArray kHostKeyScript = QByteArrayLiteral(R"script(#!/bin/sh
[ "$1" != NONE ] && echo "Corvane-hostkey $CORVANE_RUN_TOKEN $1 $2" >&2
exit 0
)script");

const QByteArray kHopScript = QByteArrayLiteral(R"script(#!/bin/sh
token=$CORVANE_RUN_TOKEN
unset CORVANE_RUN_TOKEN
{ "$@" 2>&1 1>&3 3>&- | while IFS= read -r line; do printf 'Corvane-hop %s %s\n' "$token" "$line" >&2; done; } 3>&1
)script");

// The run's token, as the runner hands it to ssh and ssh to the scripts.
QProcessEnvironment withToken(QProcessEnvironment env)
{
    env.insert(QStringLiteral("CORVANE_RUN_TOKEN"), QStringLiteral("t0k"));
    return env;
}

const QUuid kEntryA = QUuid::fromString(QStringLiteral("6f1c2a34-1b2c-4d5e-8f90-0123456789ab"));
const QUuid kEntryB = QUuid::fromString(QStringLiteral("a0b1c2d3-e4f5-4a6b-8c7d-9e0f1a2b3c4d"));

QByteArray readBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

int modeOf(const QString& path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

bool isSocket(const QString& path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// The public line written independently of the key's own formatting.
QByteArray expectedPublicFile(const SSHKey& key)
{
    QByteArray line = key.algorithm.toUtf8() + ' ' + key.publicBlob.toBase64();
    if (!key.comment.isEmpty())
        line += ' ' + key.comment.toUtf8();
    return line + '\n';
}

QString uppercaseName(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".pub");
}

QStringList entriesOf(const QString& folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                               QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

QProcessEnvironment plainEnvironment(const QString& home)
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

// A process the test starts itself, in a process group of its own so that
// whatever it started goes with it. Never reaped behind the test's back.
class Spawned {
public:
    Spawned(const QString& program, const QStringList& arguments, const QString& home,
            const QString& argumentZero = {})
    {
        std::vector<QByteArray> args{
            QFile::encodeName(argumentZero.isEmpty() ? program : argumentZero)};
        for (const QString& a : arguments)
            args.push_back(a.toLocal8Bit());
        std::vector<char*> argv;
        for (QByteArray& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        QByteArray path = "PATH=/usr/bin:/bin";
        QByteArray homeVar = "HOME=" + QFile::encodeName(home);
        char* envp[] = {path.data(), homeVar.data(), nullptr};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY,
                                             0);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            sigaddset(&defaults, s);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                                  POSIX_SPAWN_SETSIGDEF);
        const QByteArray file = QFile::encodeName(program);
        if (posix_spawn(&m_pid, file.constData(), &actions, &attributes, argv.data(), envp) != 0)
            m_pid = 0;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Spawned()
    {
        if (m_pid <= 0 || m_reaped)
            return;
        // The leader is not reaped yet, so the group id still belongs to what we started.
        ::kill(-m_pid, SIGKILL);
        int status;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;

    pid_t pid() const { return m_pid; }

    // Whether it has ended, looked at without reaping it.
    bool ended() const
    {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return true;
        return info.si_pid == m_pid;
    }
    // Waits for the end and reaps; the wait status, or -1 when it does not end in time.
    int waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(20))
    {
        if (!waitUntil([this] { return ended(); }, limit))
            return -1;
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_reaped = true;
        return status;
    }

private:
    pid_t m_pid = 0;
    bool m_reaped = false;
};

// An ssh that stays up without any network: its proxy swallows what ssh sends,
// never answers but keeps the line open, and ends once ssh is gone. `agent` is
// put on its command line the way the tunnels do.
std::unique_ptr<Spawned> sshPointingAt(const QString& agent, const QString& home,
                                       const QString& argumentZero = {})
{
    return std::make_unique<Spawned>(
        QStringLiteral("/usr/bin/ssh"),
        QStringList{QStringLiteral("-F"), QStringLiteral("/dev/null"), QStringLiteral("-N"),
                    QStringLiteral("-T"), QStringLiteral("-o"), QStringLiteral("BatchMode=yes"),
                    QStringLiteral("-o"), QStringLiteral("IdentityFile=/dev/null"),
                    QStringLiteral("-o"), QStringLiteral("UserKnownHostsFile=/dev/null"),
                    QStringLiteral("-o"), QStringLiteral("ProxyCommand=sh -c 'cat >/dev/null; :'"),
                    QStringLiteral("-o"), QStringLiteral("IdentityAgent=") + agent,
                    QStringLiteral("127.0.0.1")},
        home, argumentZero);
}

class AgentTest : public HomeTest {
protected:
    void SetUp() override
    {
        agent = std::make_unique<Agent>(home.runtimeDir());
        key = SSHKey::generate(QStringLiteral("agent-test@corvane"));
        other = SSHKey::generate(QStringLiteral("other key"));
    }

    void TearDown() override
    {
        stopAndWait(*agent);
        agent.reset();
        Diagnostics::flush();
    }

    // Stops the agent and waits for its exit to be logged, so that nothing
    // of this test arrives in the next one.
    void stopAndWait(Agent& which)
    {
        const bool wasRunning = which.isRunning();
        const qsizetype before = exitLines().size();
        which.stop();
        if (wasRunning) {
            EXPECT_TRUE(waitUntil([&] { return exitLines().size() > before; }));
        }
    }

    Agent::Ensured ensure(const SSHKey& k, const QUuid& id) { return ensure(*agent, k, id); }

    static Agent::Ensured ensure(Agent& which, const SSHKey& k, const QUuid& id)
    {
        auto answer = std::make_shared<std::optional<Agent::Ensured>>();
        QEventLoop loop;
        QPointer<QEventLoop> waiting(&loop);
        which.ensure(k, id, [answer, waiting](Agent::Ensured result) {
            *answer = std::move(result);
            if (waiting)
                waiting->quit();
        });
        EXPECT_FALSE(answer->has_value()) << "answered inside the call";
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        if (!*answer)
            loop.exec();
        if (!*answer) {
            ADD_FAILURE() << "ensure gave no answer";
            return Phrase::said(QStringLiteral("no answer"));
        }
        return **answer;
    }

    // `k` with a private part our parser takes (the blob and type are fine)
    // and ssh-add will not.
    static SSHKey refusedCopyOf(const SSHKey& k)
    {
        static const char body[] = "openssh-key-v1\0garbage that is no key";
        SSHKey broken = k;
        broken.pem = QStringLiteral("-----BEGIN OPENSSH PRIVATE KEY-----\n") +
                     QString::fromLatin1(QByteArray(body, sizeof body - 1).toBase64()) +
                     QStringLiteral("\n-----END OPENSSH PRIVATE KEY-----\n");
        return broken;
    }

    // The file ensure gave back, or a failure naming the phrase it gave instead.
    QString ensureFile(const SSHKey& k, const QUuid& id)
    {
        const Agent::Ensured result = ensure(k, id);
        if (const auto* phrase = std::get_if<Phrase>(&result)) {
            ADD_FAILURE() << phrase->english().toStdString();
            return {};
        }
        return std::get<QString>(result);
    }

    void forget(const SSHKey& k, const QUuid& id)
    {
        auto finished = std::make_shared<bool>(false);
        QEventLoop loop;
        QPointer<QEventLoop> waiting(&loop);
        agent->forget(k, id, [finished, waiting] {
            *finished = true;
            if (waiting)
                waiting->quit();
        });
        EXPECT_FALSE(*finished) << "answered inside the call";
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        if (!*finished)
            loop.exec();
        EXPECT_TRUE(*finished) << "forget never finished";
    }

    Ran sshAdd(const QStringList& arguments, const QByteArray& input = {}) const
    {
        QProcessEnvironment env = plainEnvironment(home.home());
        env.insert(QStringLiteral("SSH_AUTH_SOCK"), agent->socketPath());
        return runProgram(QStringLiteral("/usr/bin/ssh-add"), arguments, input, env);
    }

    // The public blobs the agent holds, asked of the agent itself.
    QList<QByteArray> agentBlobs() const
    {
        const Ran ran = sshAdd({QStringLiteral("-L")});
        QList<QByteArray> blobs;
        if (ran.status == 1 && ran.out.contains("no identities"))
            return blobs;
        EXPECT_EQ(ran.status, 0) << ran.err.toStdString();
        for (const QByteArray& line : ran.out.split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() >= 2)
                blobs.append(QByteArray::fromBase64(fields.at(1)));
        }
        return blobs;
    }

    // The log's lines without their time stamps.
    QStringList logLines() const
    {
        Diagnostics::flush();
        QFile file(home.stateHome() + QStringLiteral("/Logs/Corvane/Corvane.log"));
        QStringList lines;
        if (!file.open(QIODevice::ReadOnly))
            return lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
            if (!line.isEmpty())
                lines.append(line.section(QLatin1Char(' '), 1));
        }
        return lines;
    }

    QStringList exitLines() const
    {
        return logLines().filter(QRegularExpression(QStringLiteral("^agent exited -?\\d+$")));
    }

    std::unique_ptr<Agent> agent;
    SSHKey key;
    SSHKey other;
};

TEST_F(AgentTest, theFolderIsTheBaseAndTheProcessIdAndNothingIsMadeBeforeStart)
{
    const QString base = home.root() + QStringLiteral("/some/base/");
    Agent fresh(base);
    const QString folder = home.root() + QStringLiteral("/some/base/Corvane-") +
                           QString::number(QCoreApplication::applicationPid());
    EXPECT_EQ(fresh.directory(), folder);
    EXPECT_EQ(fresh.socketPath(), folder + QStringLiteral("/agent"));
    EXPECT_EQ(fresh.hostKeyScript(), folder + QStringLiteral("/hostkey"));
    EXPECT_EQ(fresh.hopScript(), folder + QStringLiteral("/hop"));
    EXPECT_EQ(fresh.publicKeyFile(kEntryA),
              folder + QStringLiteral("/6F1C2A34-1B2C-4D5E-8F90-0123456789AB.pub"));
    EXPECT_FALSE(fresh.isRunning());
    EXPECT_EQ(fresh.agentProcessId(), 0);
    EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/some")));
    fresh.stop();
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST_F(AgentTest, startWritesBothScriptsByteForByteWithOwnerOnlyPermissions)
{
    // The umask must not weaken or widen what the folder and scripts get.
    for (const mode_t mask : {mode_t(0), mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        Agent one(home.root() + QStringLiteral("/umask-") + QString::number(mask, 8));
        const mode_t previous = ::umask(mask);
        try {
            one.start();
        } catch (const std::exception& error) {
            ADD_FAILURE() << error.what();
        }
        ::umask(previous);
        EXPECT_TRUE(one.isRunning());
        EXPECT_GT(one.agentProcessId(), 0);
        EXPECT_TRUE(isSocket(one.socketPath()));
        EXPECT_EQ(readBytes(one.hostKeyScript()), kHostKeyScript);
        EXPECT_EQ(readBytes(one.hopScript()), kHopScript);
        EXPECT_EQ(modeOf(one.hostKeyScript()), 0700);
        EXPECT_EQ(modeOf(one.hopScript()), 0700);
        EXPECT_EQ(modeOf(one.directory()), 0700);
        EXPECT_EQ(entriesOf(one.directory()),
                  QStringList(
                      {QStringLiteral("agent"), QStringLiteral("hop"), QStringLiteral("hostkey")}));
        // A second start finds the agent running and changes nothing.
        const qint64 pid = one.agentProcessId();
        one.start();
        EXPECT_EQ(one.agentProcessId(), pid);
        stopAndWait(one);
    }
}

TEST_F(AgentTest, startReplacesLeftoversInItsOwnFolder)
{
    ASSERT_TRUE(QDir().mkpath(agent->directory()));
    ASSERT_EQ(::chmod(QFile::encodeName(agent->directory()).constData(), 0700), 0);
    for (const QString& name :
         {QStringLiteral("agent"), QStringLiteral("hostkey"), QStringLiteral("hop")}) {
        QFile file(agent->directory() + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("left over by someone, and longer than the scripts themselves are\n"
                   "so that a write which does not truncate would show\n\n\n\n\n\n\n\n\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadOther);
    }
    agent->start();
    EXPECT_TRUE(agent->isRunning());
    EXPECT_TRUE(isSocket(agent->socketPath()));
    EXPECT_EQ(readBytes(agent->hostKeyScript()), kHostKeyScript);
    EXPECT_EQ(readBytes(agent->hopScript()), kHopScript);
    EXPECT_EQ(modeOf(agent->hostKeyScript()), 0700);
    EXPECT_EQ(modeOf(agent->hopScript()), 0700);
}

TEST_F(AgentTest, anUnsafeFolderIsRefused)
{
    struct Row {
        const char* what;
        std::function<void(const QString& folder, const QString& outside)> make;
    };
    const auto folderWithMode = [](mode_t mode) {
        return [mode](const QString& folder, const QString&) {
            ASSERT_TRUE(QDir().mkpath(folder));
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), mode), 0);
        };
    };
    std::vector<Row> rows{
        {"a link to a private folder",
         [](const QString& folder, const QString& outside) {
             ASSERT_TRUE(QDir().mkpath(outside));
             ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0700), 0);
             ASSERT_TRUE(QFile::link(outside, folder));
         }},
        {"a dangling link",
         [](const QString& folder, const QString& outside) {
             ASSERT_TRUE(QFile::link(outside + QStringLiteral("/missing"), folder));
         }},
        {"a plain file",
         [](const QString& folder, const QString&) {
             QFile file(folder);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         }},
        {"group may read", folderWithMode(0750)},
        {"group may write", folderWithMode(0730)},
        {"others may enter", folderWithMode(0701)},
        {"everyone may do anything", folderWithMode(0777)},
        {"sticky and shared", folderWithMode(01777)},
    };
    if (::geteuid() == 0) {
        rows.push_back({"a folder of another user", [](const QString& folder, const QString&) {
                            ASSERT_TRUE(QDir().mkpath(folder));
                            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
                            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, 65534),
                                      0);
                        }});
    }
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QString base = home.root() + QStringLiteral("/unsafe-") + QString::number(++n);
        const QString outside = home.root() + QStringLiteral("/outside-") + QString::number(n);
        ASSERT_TRUE(QDir().mkpath(base));
        Agent unsafe(base);
        row.make(unsafe.directory(), outside);
        const QByteArray before = readBytes(unsafe.directory());
        try {
            unsafe.start();
            ADD_FAILURE() << "started";
        } catch (const FileSystemError& error) {
            EXPECT_TRUE(error.text().contains(unsafe.directory())) << error.what();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "not a file-system error: " << error.what();
        }
        EXPECT_FALSE(unsafe.isRunning());
        // Nothing was written into the folder, nor through the link.
        EXPECT_TRUE(entriesOf(outside).isEmpty()) << entriesOf(outside).join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(unsafe.hostKeyScript()));
        EXPECT_FALSE(QFileInfo::exists(unsafe.hopScript()));
        EXPECT_EQ(readBytes(unsafe.directory()), before);

        // ensure passes the same error on as its answer.
        const Agent::Ensured result = ensure(unsafe, key, kEntryA);
        ASSERT_TRUE(std::holds_alternative<Phrase>(result));
        EXPECT_TRUE(std::get<Phrase>(result).english().contains(unsafe.directory()))
            << std::get<Phrase>(result).english().toStdString();
        EXPECT_FALSE(unsafe.isRunning());
        EXPECT_FALSE(QFileInfo::exists(unsafe.publicKeyFile(kEntryA)));
        unsafe.stop();
    }
}

TEST_F(AgentTest, ensureAddsTheKeyOnceAndWritesThePublicFile)
{
    const QString pub = ensureFile(key, kEntryA);
    EXPECT_EQ(pub, agent->directory() + QLatin1Char('/') + uppercaseName(kEntryA));
    EXPECT_EQ(readBytes(pub), expectedPublicFile(key));
    EXPECT_TRUE(agent->isLoaded(key.publicBlob));
    EXPECT_FALSE(agent->isLoaded(other.publicBlob));
    EXPECT_EQ(agentBlobs(), QList<QByteArray>{key.publicBlob});

    // Take the key out behind our back: a second ensure must not run ssh-add again.
    ASSERT_EQ(sshAdd({QStringLiteral("-q"), QStringLiteral("-D")}).status, 0);
    ASSERT_TRUE(agentBlobs().isEmpty());
    EXPECT_EQ(ensureFile(key, kEntryA), pub);
    EXPECT_TRUE(agentBlobs().isEmpty());
    EXPECT_EQ(readBytes(pub), expectedPublicFile(key));
}

TEST_F(AgentTest, entriesSharingAKeyEachGetTheirOwnPublicFile)
{
    const QString pubA = ensureFile(key, kEntryA);
    ASSERT_EQ(sshAdd({QStringLiteral("-q"), QStringLiteral("-D")}).status, 0);
    const QString pubB = ensureFile(key, kEntryB);
    EXPECT_EQ(pubB,
              agent->directory() + QStringLiteral("/A0B1C2D3-E4F5-4A6B-8C7D-9E0F1A2B3C4D.pub"));
    EXPECT_NE(pubA, pubB);
    EXPECT_EQ(readBytes(pubA), expectedPublicFile(key));
    EXPECT_EQ(readBytes(pubB), expectedPublicFile(key));
    // The second entry's ensure found the key loaded and ran no ssh-add.
    EXPECT_TRUE(agentBlobs().isEmpty());
    EXPECT_EQ(entriesOf(agent->directory()),
              QStringList({uppercaseName(kEntryA), uppercaseName(kEntryB), QStringLiteral("agent"),
                           QStringLiteral("hop"), QStringLiteral("hostkey")}));
}

// Entries sharing a key launched together share one ssh-add: each waits
// for it and gets its own public file, or the same refusal.
TEST_F(AgentTest, entriesSharingAKeyEnsuredTogetherEachGetTheirAnswer)
{
    SSHKey broken = refusedCopyOf(key);
    // The refused one first: the good one, once loaded, answers at once.
    for (const SSHKey* k : {&broken, &key}) {
        std::vector<std::optional<Agent::Ensured>> answers(3);
        const QUuid ids[] = {kEntryA, kEntryB, QUuid::createUuid()};
        for (int i = 0; i < 3; ++i)
            agent->ensure(*k, ids[i], [&answers, i](Agent::Ensured result) { answers[size_t(i)] = result; });
        ASSERT_TRUE(waitUntil([&] {
            return std::all_of(answers.begin(), answers.end(), [](const auto& a) { return a.has_value(); });
        }));
        for (int i = 0; i < 3; ++i) {
            if (k == &key) {
                ASSERT_TRUE(std::holds_alternative<QString>(*answers[size_t(i)])) << i;
                EXPECT_EQ(std::get<QString>(*answers[size_t(i)]), agent->publicKeyFile(ids[i]));
                EXPECT_EQ(readBytes(agent->publicKeyFile(ids[i])), expectedPublicFile(key));
            } else {
                ASSERT_TRUE(std::holds_alternative<Phrase>(*answers[size_t(i)])) << i;
                EXPECT_TRUE(std::get<Phrase>(*answers[size_t(i)]).english().startsWith(
                    QStringLiteral("The key agent would not take the key: ")));
            }
        }
    }
    EXPECT_TRUE(agent->isLoaded(key.publicBlob));
    EXPECT_EQ(agentBlobs(), QList<QByteArray>{key.publicBlob});
}

TEST_F(AgentTest, publicFilesFollowTheKeysComment)
{
    SSHKey bare = SSHKey::generate(QString());
    bare.comment.clear();
    const QString pub = ensureFile(bare, kEntryA);
    const QByteArray bytes = readBytes(pub);
    EXPECT_EQ(bytes, expectedPublicFile(bare));
    EXPECT_EQ(bytes.trimmed().split(' ').size(), 2);

    const QString pubB = ensureFile(other, kEntryB);
    EXPECT_EQ(readBytes(pubB),
              QByteArray("ssh-ed25519 " + other.publicBlob.toBase64() + " other key\n"));
    // ssh-add names the key by the file.
    EXPECT_EQ(agentBlobs().size(), 2);
}

TEST_F(AgentTest, forgetTakesTheKeyOutAndTheOtherEntryAddsItBack)
{
    const QString pubA = ensureFile(key, kEntryA);
    const QString pubB = ensureFile(key, kEntryB);
    const QUuid third = QUuid::createUuid();
    ensureFile(other, third);
    ASSERT_EQ(agentBlobs().size(), 2);

    forget(key, kEntryA);
    EXPECT_FALSE(QFileInfo::exists(pubA));
    EXPECT_TRUE(QFileInfo::exists(pubB));
    EXPECT_FALSE(agent->isLoaded(key.publicBlob));
    EXPECT_TRUE(agent->isLoaded(other.publicBlob));
    EXPECT_EQ(agentBlobs(), QList<QByteArray>{other.publicBlob});

    EXPECT_EQ(ensureFile(key, kEntryB), pubB);
    EXPECT_TRUE(agent->isLoaded(key.publicBlob));
    QList<QByteArray> blobs = agentBlobs();
    std::sort(blobs.begin(), blobs.end());
    QList<QByteArray> expected{key.publicBlob, other.publicBlob};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(blobs, expected);
}

TEST_F(AgentTest, forgetOfAKeyThatIsNotLoadedOnlyDeletesTheFile)
{
    ensureFile(key, kEntryA);
    const QString pub = agent->publicKeyFile(kEntryB);
    {
        QFile file(pub);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(expectedPublicFile(other));
    }
    forget(other, kEntryB);
    EXPECT_FALSE(QFileInfo::exists(pub));
    EXPECT_EQ(agentBlobs(), QList<QByteArray>{key.publicBlob});
    EXPECT_TRUE(agent->isLoaded(key.publicBlob));

    // Forgetting before anything was started is harmless too.
    Agent idle(home.root() + QStringLiteral("/idle"));
    auto finished = std::make_shared<bool>(false);
    idle.forget(key, kEntryA, [finished] { *finished = true; });
    EXPECT_FALSE(*finished);
    EXPECT_TRUE(waitUntil([&] { return *finished; }));
    EXPECT_FALSE(QFileInfo::exists(idle.directory()));
}

TEST_F(AgentTest, anAgentKilledFromOutsideIsLoggedAndTheNextEnsureStartsAnother)
{
    const QString pub = ensureFile(key, kEntryA);
    const qint64 first = agent->agentProcessId();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(agent->isLoaded(key.publicBlob));

    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    ASSERT_TRUE(waitUntil([&] { return agent->agentProcessId() == 0; }));
    EXPECT_FALSE(agent->isRunning());
    EXPECT_FALSE(agent->isLoaded(key.publicBlob));
    EXPECT_EQ(exitLines(), QStringList{QStringLiteral("agent exited 9")});

    EXPECT_EQ(ensureFile(key, kEntryA), pub);
    const qint64 second = agent->agentProcessId();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(agent->isRunning());
    EXPECT_TRUE(isSocket(agent->socketPath()));
    EXPECT_TRUE(agent->isLoaded(key.publicBlob));
    EXPECT_EQ(agentBlobs(), QList<QByteArray>{key.publicBlob});
}

TEST_F(AgentTest, aKeyTheAgentRefusesGivesSshAddsOwnMessage)
{
    const SSHKey broken = refusedCopyOf(key);
    agent->start();
    const Ran direct = sshAdd({QStringLiteral("-q"), QStringLiteral("-")}, broken.pem.toUtf8());
    ASSERT_NE(direct.status, 0);
    const QString message = QString::fromUtf8(direct.err).trimmed();
    ASSERT_FALSE(message.isEmpty());

    const Agent::Ensured result = ensure(broken, kEntryA);
    ASSERT_TRUE(std::holds_alternative<Phrase>(result));
    const Phrase phrase = std::get<Phrase>(result);
    EXPECT_EQ(phrase, Agent::Failure(Agent::Failure::refused, message).phrase());
    EXPECT_EQ(phrase.english(), QStringLiteral("The key agent would not take the key: ") + message);
    EXPECT_FALSE(agent->isLoaded(broken.publicBlob));
    EXPECT_TRUE(agentBlobs().isEmpty());

    // Not marked loaded: the next ensure for that blob runs ssh-add again.
    ensureFile(key, kEntryA);
    EXPECT_EQ(agentBlobs(), QList<QByteArray>{key.publicBlob});
}

TEST_F(AgentTest, anAgentWhoseSocketNeverAppearsCannotStart)
{
    // ssh-agent cannot listen on a socket path this long, and gives up.
    Agent deep(home.root() + QLatin1Char('/') + QString(120, QLatin1Char('d')));
    ASSERT_GT(deep.socketPath().size(), 108);
    const qsizetype before = exitLines().size();
    const Agent::Ensured result = ensure(deep, key, kEntryA);
    ASSERT_TRUE(std::holds_alternative<Phrase>(result));
    EXPECT_EQ(std::get<Phrase>(result),
              Agent::Failure(Agent::Failure::cannotStart, QStringLiteral("no socket")).phrase());
    EXPECT_FALSE(isSocket(deep.socketPath()));
    EXPECT_FALSE(deep.isLoaded(key.publicBlob));
    // The agent that gave up is logged and forgotten like any other.
    EXPECT_TRUE(waitUntil([&] { return exitLines().size() > before; }));
    EXPECT_TRUE(waitUntil([&] { return deep.agentProcessId() == 0; }));
    deep.stop();
}

TEST_F(AgentTest, failuresCarryTheirPhrases)
{
    const Agent::Failure start(Agent::Failure::cannotStart, QStringLiteral("no socket"));
    EXPECT_EQ(
        start.phrase(),
        Phrase::piece(QStringLiteral("Corvane's key agent would not start: {error}"),
                      {{QStringLiteral("error"), Phrase::said(QStringLiteral("no socket"))}}));
    EXPECT_EQ(start.phrase().english(),
              QStringLiteral("Corvane's key agent would not start: no socket"));
    const Agent::Failure refused(Agent::Failure::refused, QStringLiteral("{error} 100%"));
    EXPECT_EQ(refused.phrase().english(),
              QStringLiteral("The key agent would not take the key: {error} 100%"));
    EXPECT_FALSE(start == Agent::Failure(Agent::Failure::refused, QStringLiteral("no socket")));
}

TEST_F(AgentTest, theHostKeyReporterSpeaksOnlyOnStandardError)
{
    agent->start();
    struct Row {
        QStringList arguments;
        QByteArray errors;
    };
    const Row rows[] = {
        {{QStringLiteral("ssh-ed25519"), QStringLiteral("AAAAC3NzaC1lZDI1NTE5AAAAIOMq")},
         "Corvane-hostkey t0k ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMq\n"},
        {{QStringLiteral("ecdsa-sha2-nistp256"), QStringLiteral("AAAAE2VjZHNh+/=")},
         "Corvane-hostkey t0k ecdsa-sha2-nistp256 AAAAE2VjZHNh+/=\n"},
        {{QStringLiteral("NONE")}, ""},
        {{QStringLiteral("NONE"), QStringLiteral("AAAA")}, ""},
    };
    const QProcessEnvironment env = withToken(plainEnvironment(home.home()));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.arguments.join(u' ').toStdString());
        // As ssh runs it (directly), and through the shell.
        const Ran direct = runProgram(agent->hostKeyScript(), row.arguments, {}, env);
        const Ran viaShell =
            runProgram(QStringLiteral("/bin/sh"),
                       QStringList{agent->hostKeyScript()} + row.arguments, {}, env);
        for (const Ran& ran : {direct, viaShell}) {
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(ran.out, QByteArray());
            EXPECT_EQ(ran.err, row.errors);
        }
    }
}

TEST_F(AgentTest, theHopWrapperPassesOutputThroughAndMarksEveryErrorLine)
{
    agent->start();
    const QProcessEnvironment env = withToken(plainEnvironment(home.home()));
    // The wrapped command never sees the token: a proxy command of the
    // user's has no business with it.
    const Ran mixed = runProgram(
        agent->hopScript(),
        {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
         QStringLiteral("echo out1; echo err1 >&2; echo out2; printf '  spaced \\\\ back\\n' >&2; "
                        "echo; echo >&2; echo 'Corvane-hop already' >&2; echo \"[$CORVANE_RUN_TOKEN]\"")},
        {}, env);
    EXPECT_EQ(mixed.status, 0);
    EXPECT_EQ(mixed.out, QByteArray("out1\nout2\n\n[]\n"));
    EXPECT_EQ(mixed.err, QByteArray("Corvane-hop t0k err1\n"
                                    "Corvane-hop t0k   spaced \\ back\n"
                                    "Corvane-hop t0k \n"
                                    "Corvane-hop t0k Corvane-hop already\n"));

    // A proxy carries ssh's binary stream both ways: nothing may be changed or lost.
    QByteArray data(256 * 1024, Qt::Uninitialized);
    QRandomGenerator generator(20260101);
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
    const Ran cat = runProgram(agent->hopScript(), {QStringLiteral("/bin/cat")}, data, env);
    EXPECT_EQ(cat.status, 0);
    EXPECT_TRUE(cat.out == data) << "stdout changed: " << cat.out.size() << " bytes";
    EXPECT_EQ(cat.err, QByteArray());

    // Through the shell, as ssh starts a proxy command.
    const Ran viaShell = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec '") + agent->hopScript() +
                                   QStringLiteral("' /bin/sh -c 'echo up; echo down >&2'")},
        {}, env);
    EXPECT_EQ(viaShell.out, QByteArray("up\n"));
    EXPECT_EQ(viaShell.err, QByteArray("Corvane-hop t0k down\n"));
}

TEST_F(AgentTest, stopEndsTheAgentAndDeletesTheFolder)
{
    const QString pub = ensureFile(key, kEntryA);
    const qint64 pid = agent->agentProcessId();
    ASSERT_GT(pid, 0);
    const qsizetype exitsBefore = exitLines().size();

    agent->stop();
    EXPECT_FALSE(agent->isRunning());
    EXPECT_EQ(agent->agentProcessId(), 0);
    EXPECT_FALSE(agent->isLoaded(key.publicBlob));
    EXPECT_FALSE(QFileInfo::exists(agent->directory()));
    EXPECT_TRUE(waitUntil([&] { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }));
    EXPECT_TRUE(waitUntil([&] { return exitLines().size() == exitsBefore + 1; }));
    // Stopping again is harmless.
    agent->stop();

    // A later ensure starts from scratch.
    EXPECT_EQ(ensureFile(key, kEntryA), pub);
    EXPECT_TRUE(agent->isRunning());
    EXPECT_NE(agent->agentProcessId(), pid);
    EXPECT_EQ(readBytes(agent->hopScript()), kHopScript);
    EXPECT_EQ(agentBlobs(), QList<QByteArray>{key.publicBlob});
}

// --- what earlier runs left behind ----------------------------------------------------------

class AgentOrphansTest : public AgentTest {
protected:
    QString base() const { return home.runtimeDir(); }
    QString runFolder(qint64 pid) const
    {
        return base() + QStringLiteral("/Corvane-") + QString::number(pid);
    }
    static qint64 ownPid() { return QCoreApplication::applicationPid(); }

    QStringList endedLines() const
    {
        return logLines().filter(QStringLiteral("ended an ssh left by an earlier Corvane"));
    }
};

TEST_F(AgentOrphansTest, endsSshAndAgentsOfEarlierRunsAndLeavesEverythingElse)
{
    agent->start();
    ASSERT_TRUE(agent->isRunning());
    const qint64 ownAgent = agent->agentProcessId();

    // An earlier run's agent, still listening in its folder.
    const QString earlier = runFolder(ownPid() + 1);
    ASSERT_TRUE(QDir().mkpath(earlier));
    ASSERT_EQ(::chmod(QFile::encodeName(earlier).constData(), 0700), 0);
    Spawned orphanAgent(
        QStringLiteral("/usr/bin/ssh-agent"),
        {QStringLiteral("-D"), QStringLiteral("-a"), earlier + QStringLiteral("/agent")},
        home.home());
    ASSERT_GT(orphanAgent.pid(), 0);
    ASSERT_TRUE(waitUntil([&] { return isSocket(earlier + QStringLiteral("/agent")); }));

    // An earlier run's tunnel; and one of a run whose id begins with ours.
    const auto orphanSsh =
        sshPointingAt(runFolder(ownPid() + 2) + QStringLiteral("/agent"), home.home());
    const auto neighbourSsh =
        sshPointingAt(base() + QStringLiteral("/Corvane-") + QString::number(ownPid()) +
                          QStringLiteral("0/agent"),
                      home.home());
    // This run's own tunnel, an ssh of the user's, an ssh not started by its full path,
    // a shell that merely mentions a run's folder, and an unrelated program.
    const auto ownSsh = sshPointingAt(agent->socketPath(), home.home());
    const auto usersSsh =
        sshPointingAt(home.root() + QStringLiteral("/elsewhere/agent"), home.home());
    const auto bareSsh = sshPointingAt(runFolder(ownPid() + 3) + QStringLiteral("/agent"),
                                       home.home(), QStringLiteral("ssh"));
    Spawned mention(QStringLiteral("/bin/sh"),
                    {QStringLiteral("-c"), QStringLiteral("sleep 300; :"),
                     runFolder(ownPid() + 4) + QStringLiteral("/agent")},
                    home.home());
    Spawned sleeper(QStringLiteral("/bin/sleep"), {QStringLiteral("300")}, home.home());
    for (const Spawned* p : {orphanSsh.get(), neighbourSsh.get(), ownSsh.get(), usersSsh.get(),
                             bareSsh.get(), &mention, &sleeper})
        ASSERT_GT(p->pid(), 0);

    agent->endOrphans();

    const int agentStatus = orphanAgent.waitForEnd();
    ASSERT_NE(agentStatus, -1) << "the earlier agent is still running";
    // ssh-agent ends through its own SIGTERM handler, with status 2.
    EXPECT_TRUE((WIFEXITED(agentStatus) && WEXITSTATUS(agentStatus) == 2) ||
                (WIFSIGNALED(agentStatus) && WTERMSIG(agentStatus) == SIGTERM))
        << agentStatus;
    for (Spawned* ssh : {orphanSsh.get(), neighbourSsh.get()}) {
        const int status = ssh->waitForEnd();
        ASSERT_NE(status, -1) << "an earlier run's ssh is still running";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    }
    for (const Spawned* p : {ownSsh.get(), usersSsh.get(), bareSsh.get(), &mention, &sleeper})
        EXPECT_FALSE(p->ended()) << "pid " << p->pid() << " was ended";
    EXPECT_TRUE(agent->isRunning());
    EXPECT_EQ(agent->agentProcessId(), ownAgent);
    EXPECT_FALSE(QFileInfo::exists(earlier));
    EXPECT_TRUE(isSocket(agent->socketPath()));

    QStringList expected;
    for (const pid_t pid : {orphanAgent.pid(), orphanSsh->pid(), neighbourSsh->pid()}) {
        expected.append(QStringLiteral("ended an ssh left by an earlier Corvane (pid ") +
                        QString::number(pid) + QLatin1Char(')'));
    }
    expected.sort();
    QStringList lines = endedLines();
    lines.sort();
    EXPECT_EQ(lines, expected);
}

TEST_F(AgentOrphansTest, deletesStaleRunFoldersAndKeepsItsOwn)
{
    agent->start();
    const QString outside = home.root() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside + QStringLiteral("/inner")));
    QFile(outside + QStringLiteral("/keep.txt")).open(QIODevice::WriteOnly);

    const QString stale = runFolder(ownPid() + 1);
    ASSERT_TRUE(QDir().mkpath(stale + QStringLiteral("/deep/deeper")));
    QFile(stale + QStringLiteral("/deep/deeper/file")).open(QIODevice::WriteOnly);
    QFile(stale + QStringLiteral("/hop")).open(QIODevice::WriteOnly);
    const QString neighbour =
        base() + QStringLiteral("/Corvane-") + QString::number(ownPid()) + QLatin1Char('0');
    ASSERT_TRUE(QDir().mkpath(neighbour));
    ASSERT_TRUE(QDir().mkpath(base() + QStringLiteral("/Corvane-odd name")));
    // Run folders are made private; only such folders count as ours.
    for (const QString& folder :
         QStringList{stale, neighbour, base() + QStringLiteral("/Corvane-odd name")})
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    QFile(base() + QStringLiteral("/Corvane-file")).open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::link(outside, base() + QStringLiteral("/Corvane-link")));
    ASSERT_TRUE(QDir().mkpath(base() + QStringLiteral("/corvane-lower")));
    ASSERT_TRUE(QDir().mkpath(base() + QStringLiteral("/Corvane")));
    ASSERT_TRUE(QDir().mkpath(base() + QStringLiteral("/other")));
    const QStringList ownBefore = entriesOf(agent->directory());

    agent->endOrphans();

    EXPECT_EQ(entriesOf(base()),
              QStringList({QStringLiteral("Corvane"),
                           QStringLiteral("Corvane-") + QString::number(ownPid()),
                           QStringLiteral("corvane-lower"), QStringLiteral("other")}));
    EXPECT_EQ(entriesOf(agent->directory()), ownBefore);
    EXPECT_TRUE(agent->isRunning());
    // The link went, not what it pointed at.
    EXPECT_EQ(entriesOf(outside),
              QStringList({QStringLiteral("inner"), QStringLiteral("keep.txt")}));
    EXPECT_TRUE(endedLines().isEmpty());
}

TEST_F(AgentOrphansTest, aMissingBaseFolderIsNoProblem)
{
    Agent nowhere(home.root() + QStringLiteral("/not/there"));
    nowhere.endOrphans();
    EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/not")));
    EXPECT_TRUE(endedLines().isEmpty());
}

// --- what others may have put under a shared base ----------------------------------------

// Everything below a path, links not followed: name, type, mode, owner and the
// bytes of files. Equal snapshots mean nothing was changed or deleted.
QStringList snapshotOf(const QString& path)
{
    QStringList lines;
    struct stat info;
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0)
        return {QStringLiteral("<missing>")};
    QString line = QString::number(info.st_mode, 8) + QLatin1Char(' ') +
                   QString::number(info.st_uid);
    if (S_ISREG(info.st_mode))
        line += QLatin1Char(' ') + QString::fromLatin1(readBytes(path).toHex());
    if (S_ISLNK(info.st_mode))
        line += QStringLiteral(" -> ") + QFile::symLinkTarget(path);
    lines.append(line);
    if (S_ISDIR(info.st_mode)) {
        for (const QString& name : entriesOf(path)) {
            for (const QString& below : snapshotOf(path + QLatin1Char('/') + name))
                lines.append(name + QLatin1Char('/') + below);
        }
    }
    return lines;
}

void makeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void makeFolder(const QString& path, mode_t mode)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A run folder as one of ours looks, with a little of everything inside.
void makeStaleRun(const QString& folder)
{
    makeFolder(folder, 0700);
    makeFolder(folder + QStringLiteral("/deep/deeper"), 0755);
    makeFile(folder + QStringLiteral("/deep/deeper/file"), "deeper");
    makeFile(folder + QStringLiteral("/hop"), "#!/bin/sh\n");
    makeFile(folder + QStringLiteral("/.hidden"), "hidden");
    makeFolder(folder + QStringLiteral("/empty"), 0700);
}

void giveAway(const QString& path)
{
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), 65534, 65534), 0);
}

struct OrphanRow {
    const char* what;
    bool needsRoot;
    // Makes the "Corvane-…" entry; `outside` is a folder of the user's with a precious file.
    std::function<void(const QString& entry, const QString& outside)> make;
    bool removed;
};

class OrphanCleanupSecurity : public AgentOrphansTest,
                              public ::testing::WithParamInterface<OrphanRow> {};

TEST_P(OrphanCleanupSecurity, removesOnlyPrivateFoldersOfOursAndNeverFollowsALink)
{
    const OrphanRow& row = GetParam();
    if (row.needsRoot && ::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    const QString outside = home.root() + QStringLiteral("/outside");
    makeFolder(outside + QStringLiteral("/inner"), 0700);
    makeFile(outside + QStringLiteral("/precious"), "precious");
    makeFile(outside + QStringLiteral("/inner/more"), "more");
    const QString entry = runFolder(ownPid() + 1);
    row.make(entry, outside);
    if (HasFatalFailure())
        return;
    makeStaleRun(runFolder(ownPid() + 2));
    const QStringList outsideBefore = snapshotOf(outside);
    const QStringList entryBefore = snapshotOf(entry);

    agent->endOrphans();

    EXPECT_EQ(snapshotOf(outside), outsideBefore);
    if (row.removed)
        EXPECT_EQ(snapshotOf(entry), QStringList{QStringLiteral("<missing>")});
    else
        EXPECT_EQ(snapshotOf(entry), entryBefore);
    // A stale run of ours next to it goes either way.
    EXPECT_FALSE(QFileInfo::exists(runFolder(ownPid() + 2)));
    EXPECT_TRUE(endedLines().isEmpty());
}

const auto staleRunWithMode = [](mode_t mode) {
    return [mode](const QString& entry, const QString&) {
        makeStaleRun(entry);
        ASSERT_EQ(::chmod(QFile::encodeName(entry).constData(), mode), 0);
    };
};

INSTANTIATE_TEST_SUITE_P(
    Rows, OrphanCleanupSecurity,
    ::testing::Values(
        OrphanRow{"aStaleRunOfOurs", false, [](const QString& entry,
                                               const QString&) { makeStaleRun(entry); },
                  true},
        OrphanRow{"aStaleRunWhoseInnerFolderIsALinkOutside", false,
                  [](const QString& entry, const QString& outside) {
                      makeStaleRun(entry);
                      ASSERT_TRUE(QFile::link(outside, entry + QStringLiteral("/deep/sub")));
                      ASSERT_TRUE(QFile::link(outside + QStringLiteral("/precious"),
                                              entry + QStringLiteral("/key.pub")));
                  },
                  true},
        OrphanRow{"groupMayRead", false, staleRunWithMode(0750), false},
        OrphanRow{"othersMayEnter", false, staleRunWithMode(0701), false},
        OrphanRow{"stickyAndShared", false, staleRunWithMode(01777), false},
        OrphanRow{"aLinkToAFolderGoesAsAName", false,
                  [](const QString& entry, const QString& outside) {
                      ASSERT_TRUE(QFile::link(outside, entry));
                  },
                  true},
        OrphanRow{"aLinkToAPrivateFolderGoesAsAName", false,
                  [](const QString& entry, const QString& outside) {
                      ASSERT_EQ(::chmod(QFile::encodeName(outside).constData(), 0700), 0);
                      ASSERT_TRUE(QFile::link(outside, entry));
                  },
                  true},
        // A plain file of ours under a run's name is a leftover like any other.
        OrphanRow{"aPlainFileOfOurs", false,
                  [](const QString& entry, const QString&) { makeFile(entry, "stray"); }, true},
        OrphanRow{"aFolderOfAnotherUser", true,
                  [](const QString& entry, const QString&) {
                      makeStaleRun(entry);
                      giveAway(entry);
                  },
                  false},
        OrphanRow{"aFileOfAnotherUser", true,
                  [](const QString& entry, const QString&) {
                      makeFile(entry, "theirs");
                      giveAway(entry);
                  },
                  false},
        OrphanRow{"aLinkOfAnotherUser", true,
                  [](const QString& entry, const QString& outside) {
                      ASSERT_TRUE(QFile::link(outside, entry));
                      giveAway(entry);
                  },
                  false}),
    [](const ::testing::TestParamInfo<OrphanRow>& info) { return std::string(info.param.what); });

} // namespace
