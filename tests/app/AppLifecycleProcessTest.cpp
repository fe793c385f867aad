// The application core as a real process (the lifecycle probe): one copy per
// user, the orderly quit on SIGTERM, and a new start cleaning up after a copy
// that was killed outright. Real keychain, real sshd, real ssh and ssh-agent.
#include "engine/Entry.h"
#include "engine/Settings.h"
#include "engine/StoredRecords.h"
#include "platform/Keychain.h"
#include "ssh/SSHKey.h"
#include "store/StoreKey.h"
#include "support/EchoServer.h"
#include "support/IsolatedHome.h"
#include "support/SshServer.h"
#include "support/Waiting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>

using namespace corvane;
using namespace corvane::test;

namespace {

// Processes whose program is `program` and whose command line mentions `text`.
QList<qint64> processes(const QString& program, const QString& text)
{
    QList<qint64> found;
    const QStringList names = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& name : names) {
        bool ok = false;
        // Names such as "self" or "sys" fail the conversion; what is left are process ids.
        const qint64 pid = name.toLongLong(&ok);
        if (!ok)
            continue;
        QFile f(QStringLiteral("/proc/") + name + QStringLiteral("/cmdline"));
        // A process can end between the listing and this open; it is then skipped.
        if (!f.open(QIODevice::ReadOnly))
            continue;
        // The kernel puts a NUL between arguments. A kernel thread or a zombie reads as empty,
        // which splits into one empty argument and so fails the program match below.
        const QList<QByteArray> argv = f.readAll().split('\0');
        // argv[0] is compared as it was given at the start, so a process launched by a bare name
        // is not found by its full path.
        if (argv.isEmpty() || QString::fromUtf8(argv.first()) != program)
            continue;
        for (const QByteArray& arg : argv) {
            if (QString::fromUtf8(arg).contains(text)) {
                found.append(pid);
                // One match is enough; without this a pid would be listed once for each argument
                // that mentions the text.
                break;
            }
        }
    }
    return found;
}

// Reads the state letter from the process's stat file. A missing file means the process is gone,
// and a line without a closing bracket counts as alive.
bool alive(qint64 pid)
{
    // A zombie has ended; only its parent has not looked yet.
    const QString stat =
        readText(QStringLiteral("/proc/") + QString::number(pid) + QStringLiteral("/stat"));
    if (stat.isEmpty())
        return false;
    // The program name stands in brackets and may hold spaces or brackets itself, so the last one
    // is searched for. In "42 (ssh) Z 1" it is at 7, and the state letter is two further on, at 9.
    const qsizetype close = stat.lastIndexOf(QLatin1Char(')'));
    return close < 0 || stat.mid(close + 2, 1) != QStringLiteral("Z");
}

// Runs the probe as a child process and judges it from outside: by its output, its exit, the log,
// the process list and the files in the test's home. The cases hand it their entries and settings
// through the store on disk, so those have to be written before the probe starts.
class AppLifecycleProcessTest : public HomeTest {
protected:
    void SetUp() override
    {
        // The skip returns from SetUp, so `server` stays null. TearDown runs all the same and
        // finds no probes to end.
        if (!qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS"))
            GTEST_SKIP() << "no session bus (DBUS_SESSION_BUS_ADDRESS is unset); "
                            "scripts/test.sh runs these with gnome-keyring on a private bus";
        // A fresh name for each case keeps its key apart from those of other cases and runs, since
        // the keychain is the real one.
        service =
            QStringLiteral("corvane.test.") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        server = std::make_unique<SshServer>(home.root() + QStringLiteral("/sshd"));
    }

    void TearDown() override
    {
        // The probes go before their leftovers, so that none can start another ssh after the
        // search below.
        for (auto& p : probes) {
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished(5000);
            }
        }
        // Whatever a killed probe left behind.
        for (qint64 pid : processes(QStringLiteral("/usr/bin/ssh"), home.runtimeDir()))
            ::kill(pid_t(pid), SIGKILL);
        // The runtime folder in the arguments confines the kill to processes of this test; other
        // agents of the user do not mention it.
        for (qint64 pid : processes(QStringLiteral("/usr/bin/ssh-agent"), home.runtimeDir()))
            ::kill(pid_t(pid), SIGKILL);
    }

    // Gives the key under this case's service name, making it on first use. The probe is told the
    // same name, so it can open what was stored here beforehand.
    SymmetricKey storeKey()
    {
        const auto keychain = Keychain::system();
        return StoreKey::loadOrCreate(*keychain, service, StoreKey::account()).key;
    }

    // Stores `count` complete forward entries to the echo service and
    // switches automatic connecting on, then lets their keys into sshd.
    QList<Entry> prepareTunnels(int count)
    {
        QList<Entry> entries;
        QStringList keys;
        for (int i = 0; i < count; ++i) {
            // Each entry has a key pair of its own: the public line goes to sshd, the private text
            // into the entry.
            const SSHKey key = SSHKey::generate(QStringLiteral("probe@test"));
            keys.append(key.authorizedKeysLine(Direction::forward, echo.port()));
            Entry e;
            e.id = QUuid::createUuid();
            e.server = QStringLiteral("127.0.0.1");
            e.user = server->user();
            e.direction = Direction::forward;
            e.localPort = freePort();
            e.remotePort = echo.port();
            e.privateKey = key.pem;
            entries.append(e);
        }
        server->authorize(keys);
        // ASSERT_TRUE works only in functions returning void, so a failure is recorded here and
        // the helper goes on.
        EXPECT_TRUE(server->start()) << server->log().toStdString();
        for (Entry& e : entries)
            e.sshPort = server->port();
        // Saved after the loop above, because the probe learns the sshd port from the stored
        // entries alone.
        Store store(home.dataHome() + QStringLiteral("/Corvane"), storeKey());
        store.save(QStringLiteral("entries"), entries);
        Settings settings;
        settings.autoEnable = true;
        store.save(QStringLiteral("settings"), settings);
        return entries;
    }

    // Keeps the process in `probes`, so TearDown can end it even when an assertion leaves the case
    // early. The reference stays valid as more probes are added, since the vector holds pointers
    // and not the processes themselves.
    QProcess& startProbe(const QProcessEnvironment& extra = {})
    {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("CORVANE_PROBE_KEYCHAIN_SERVICE"), service);
        // Comes last, so that a variable in `extra` replaces the inherited one of the same name.
        env.insert(extra);
        p->setProcessEnvironment(env);
        p->setProgram(QStringLiteral(CORVANE_LIFECYCLE_PROBE));
        p->start();
        EXPECT_TRUE(p->waitForStarted(10000));
        probes.push_back(std::move(p));
        return *probes.back();
    }

    // The line after `prefix` on the probe's output, once it has come.
    QString saidAfter(QProcess& p, const QString& prefix, int ms = 30000)
    {
        QString found;
        // Output can be read from the process just once, so the text is kept per probe and a line
        // that arrived during an earlier wait is still found.
        QString& seen = output[&p];
        waitFor(
            [&] {
                seen += QString::fromUtf8(p.readAllStandardOutput());
                for (const QString& line : seen.split(QLatin1Char('\n'))) {
                    // The line break must have come as well. If "language: de" arrives in two
                    // pieces, "language: d" would otherwise pass for the whole answer.
                    if (line.startsWith(prefix) && seen.contains(line + QLatin1Char('\n'))) {
                        found = line.mid(prefix.size());
                        return true;
                    }
                }
                return false;
            },
            ms);
        // Empty after a timeout, which makes the caller's comparison fail.
        return found;
    }

    // Waits for `line` on the probe's output; everything read so far is kept.
    bool says(QProcess& p, const QString& line, int ms = 30000)
    {
        QString& seen = output[&p];
        return waitFor(
            [&] {
                seen += QString::fromUtf8(p.readAllStandardOutput());
                // Whole lines are compared. As earlier text is kept, a line said before satisfies
                // the wait at once; to wait for a repetition, clear the probe's output first.
                return seen.split(QLatin1Char('\n')).contains(line);
            },
            ms);
    }

    // Opens a new connection for each entry and starts over from the first after a failure, so
    // success means that all of them answered within one pass. Each entry needs a local port.
    bool tunnelsCarry(const QList<Entry>& entries, int ms = 30000)
    {
        return waitFor(
            [&] {
                for (const Entry& e : entries) {
                    TcpClient client(*e.localPort);
                    if (client.roundTrip("ping") != "ping")
                        return false;
                }
                return true;
            },
            ms);
    }

    // The name is built from the process id: a probe with pid 4711 uses "Corvane-4711" in the
    // runtime folder.
    QString agentFolder(const QProcess& p) const
    {
        return home.runtimeDir() + QStringLiteral("/Corvane-") + QString::number(p.processId());
    }

    QString log() const { return home.log(); }

    QString service;
    EchoServer echo;
    std::unique_ptr<SshServer> server;
    std::vector<std::unique_ptr<QProcess>> probes;
    // Text read so far from each probe, shared by says and saidAfter. Reading a running probe's
    // output elsewhere would take lines away from both.
    std::map<QProcess*, QString> output;
};

TEST_F(AppLifecycleProcessTest, aSecondCopyAsksTheFirstToShowAndLeavesWithStatusZero)
{
    QProcess& first = startProbe();
    // The first copy must be up before the second starts, or the two would compete for being
    // first.
    ASSERT_TRUE(says(first, QStringLiteral("running")));
    // A first run asks for the window by itself.
    ASSERT_TRUE(says(first, QStringLiteral("show")));
    // Drops the "show" of the first run; otherwise the wait for the second one below would be met
    // by the old line.
    output[&first].clear();

    QProcess& second = startProbe();
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(second.readAllStandardOutput(), QByteArray()) << "the second copy started up";
    EXPECT_TRUE(says(first, QStringLiteral("show")));
    EXPECT_FALSE(QFileInfo::exists(agentFolder(second)));
    // Both copies write to the same log, so a single " started " means that the second one never
    // got that far.
    EXPECT_EQ(log().count(QStringLiteral(" started ")), 1) << log().toStdString();
}

TEST_F(AppLifecycleProcessTest, sigtermEndsEveryTunnelAndTheAgentBeforeLeaving)
{
    const QList<Entry> entries = prepareTunnels(2);
    QProcess& p = startProbe();
    ASSERT_TRUE(says(p, QStringLiteral("running")));
    ASSERT_TRUE(tunnelsCarry(entries)) << log().toStdString();
    // Taken while the probe runs, because QProcess reports 0 as the process id after the end.
    const QString folder = agentFolder(p);
    // The slash after the folder keeps pid 12 from matching the folder of pid 123.
    const QList<qint64> ssh = processes(QStringLiteral("/usr/bin/ssh"), folder + QLatin1Char('/'));
    ASSERT_EQ(ssh.size(), 2);
    ASSERT_EQ(processes(QStringLiteral("/usr/bin/ssh-agent"), folder + QLatin1Char('/')).size(), 1);
    ASSERT_TRUE(QFileInfo(folder).isDir());

    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(15000));
    // The quit waits at most three seconds for ssh; a wide margin for a busy machine.
    EXPECT_LT(clock.elapsed(), 8000);
    // A process that dies of the signal itself is reported as a crash, so a normal exit shows that
    // SIGTERM was handled.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);

    for (qint64 pid : ssh)
        EXPECT_FALSE(alive(pid)) << "ssh " << pid << " outlived the quit";
    EXPECT_TRUE(
        processes(QStringLiteral("/usr/bin/ssh-agent"), folder + QLatin1Char('/')).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(log().contains(QStringLiteral(" quitting\n")));
}

TEST_F(AppLifecycleProcessTest, aStartAfterAKilledCopyEndsItsSshAndRemovesItsFolder)
{
    const QList<Entry> entries = prepareTunnels(2);
    QProcess& killed = startProbe();
    ASSERT_TRUE(says(killed, QStringLiteral("running")));
    ASSERT_TRUE(tunnelsCarry(entries)) << log().toStdString();
    const QString stale = agentFolder(killed);
    // The pids are noted now, to be asked about after the copy that started them is gone.
    const QList<qint64> ssh = processes(QStringLiteral("/usr/bin/ssh"), stale + QLatin1Char('/'));
    const QList<qint64> agents =
        processes(QStringLiteral("/usr/bin/ssh-agent"), stale + QLatin1Char('/'));
    ASSERT_EQ(ssh.size(), 2);
    ASSERT_EQ(agents.size(), 1);

    ::kill(pid_t(killed.processId()), SIGKILL);
    // The killed copy must be gone before the next start, which could otherwise meet it as the
    // running first copy.
    ASSERT_TRUE(killed.waitForFinished(10000));
    // Nothing ended them: they outlive the killed copy.
    for (qint64 pid : ssh)
        ASSERT_TRUE(alive(pid));
    ASSERT_TRUE(QFileInfo(stale).isDir());

    QProcess& next = startProbe();
    ASSERT_TRUE(says(next, QStringLiteral("running")));
    // Read as soon as "running" was said, so the clean-up has to be logged before that point.
    const QString text = log();
    // The agent is logged with the same words as the ssh processes, and each pid exactly once.
    for (qint64 pid : ssh + agents)
        EXPECT_EQ(text.count(QStringLiteral("ended an ssh left by an earlier Corvane (pid ") +
                             QString::number(pid) + QStringLiteral(")\n")),
                  1)
            << text.toStdString();
    // Polled, since a process that was told to end may take a moment to do so.
    EXPECT_TRUE(waitFor([&] {
        return std::none_of(ssh.cbegin(), ssh.cend(), alive) &&
               std::none_of(agents.cbegin(), agents.cend(), alive);
    }));
    EXPECT_FALSE(QFileInfo::exists(stale));
    // The new copy brings the tunnels back up on its own.
    EXPECT_TRUE(tunnelsCarry(entries)) << log().toStdString();

    ::kill(pid_t(next.processId()), SIGTERM);
    EXPECT_TRUE(next.waitForFinished(15000));
}

// The first run speaks the desktop's language; a language chosen in the
// footer (stored in the settings) wins over it. Nothing is stored for the
// desktop's language: a stored settings file stays as it was, byte for byte.
TEST_F(AppLifecycleProcessTest, theDesktopsLanguageHoldsUntilOneIsChosen)
{
    struct Case {
        const char* name;
        // Absent: no settings file; otherwise its stored language (maybe none).
        std::optional<std::optional<QString>> stored;
        const char* language;
        const char* lang;
        const char* expected;
    };
    // LANGUAGE is a list tried in order and before LANG: in "pt_BR:de" the first has no table, so
    // German wins over the Arabic of LANG. With pt_BR alone nothing fits and English remains. An
    // empty std::optional<QString> fills the outer optional, so a settings file is written, but
    // one without a language.
    const Case cases[] = {
        {"first run", std::nullopt, "", "ar_EG.UTF-8", "ar"},
        {"first run, LANGUAGE first", std::nullopt, "pt_BR:de", "ar_EG.UTF-8", "de"},
        {"first run, no table", std::nullopt, "", "pt_BR.UTF-8", "en"},
        {"settings without a language", std::optional<QString>(), "", "ar_EG.UTF-8", "ar"},
        {"a chosen language", QStringLiteral("German"), "", "ar_EG.UTF-8", "de"},
        {"English chosen", QStringLiteral("English"), "", "ar_EG.UTF-8", "en"},
    };
    const QString folder = home.dataHome() + QStringLiteral("/Corvane");
    const QString settingsFile = folder + QStringLiteral("/settings.sealed");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one home, so the store of the previous one has to go. The key stays in
        // the keychain and serves them all.
        QDir(folder).removeRecursively();
        QByteArray before;
        if (c.stored) {
            Settings settings;
            settings.language = *c.stored;
            Store(folder, storeKey()).save(QStringLiteral("settings"), settings);
            QFile f(settingsFile);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            before = f.readAll();
        }

        QProcessEnvironment locale;
        locale.insert(QStringLiteral("LANGUAGE"), QString::fromLatin1(c.language));
        // Set to empty because LC_ALL and LC_MESSAGES outrank LANG; the values of the machine
        // running the test would otherwise decide.
        locale.insert(QStringLiteral("LC_ALL"), QString());
        locale.insert(QStringLiteral("LC_MESSAGES"), QString());
        locale.insert(QStringLiteral("LANG"), QString::fromLatin1(c.lang));
        QProcess& p = startProbe(locale);
        ASSERT_TRUE(says(p, QStringLiteral("running"))) << log().toStdString();
        EXPECT_EQ(saidAfter(p, QStringLiteral("language: ")), QString::fromLatin1(c.expected));

        ::kill(pid_t(p.processId()), SIGTERM);
        ASSERT_TRUE(p.waitForFinished(15000));
        EXPECT_EQ(p.exitCode(), 0);
        // Looked at after the process has ended, so that a write during the quit is caught too.
        if (c.stored) {
            QFile f(settingsFile);
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), before) << "the settings were written again";
        } else {
            EXPECT_FALSE(QFileInfo::exists(settingsFile)) << "a first run stored settings";
        }
    }
}

} // namespace
