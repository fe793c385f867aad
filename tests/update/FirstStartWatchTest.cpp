// The relaunch after an update: the previous version's program starts the
// new one and goes back to itself when the new one ends without starting.
// Real programs (shell scripts) in a real installation tree.
#include "update/FirstStartWatch.h"

#include "platform/Diagnostics.h"
#include "support/IsolatedHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

// Gives each test an installation in the isolated home: version 1.0.0 with `current` linked to it.
// The installed programs are shell scripts that note their pid in a file, which shows that they
// ran and lets the test kill those still running.
class FirstStartWatchTest : public HomeTest {
protected:
    void SetUp() override
    {
        Diagnostics::rereadEnvironment();
        root = home.root() + QStringLiteral("/opt/corvane");
        log = Diagnostics::file();
        // The scripts append to the log with >>, which creates a file but not its folder.
        QDir().mkpath(QFileInfo(log).path());
        install(QStringLiteral("1.0.0"), QStringLiteral("exit 0\n"));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("versions/1.0.0"), root + QStringLiteral("/current")));
    }
    void TearDown() override
    {
        // A new version left running by a case.
        const QByteArray pid = readText(home.root() + QStringLiteral("/pid")).trimmed().toLatin1();
        // An empty text would become pid 0, and kill() would then hit the test's own process
        // group.
        if (!pid.isEmpty())
            ::kill(pid.toInt(), SIGKILL);
        Diagnostics::rereadEnvironment();
    }

    // Writes the script for a version, replacing the one a former call left there. Its first
    // command stores the shell's pid; `body` follows and decides how the program behaves.
    void install(const QString& version, const QString& body)
    {
        const QString bin = root + QStringLiteral("/versions/") + version + QStringLiteral("/bin");
        ASSERT_TRUE(QDir().mkpath(bin));
        QFile program(bin + QStringLiteral("/corvane"));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // The two-argument arg() fills both places in one pass, so a percent sign in `body` is not
        // taken for a place of its own.
        program.write(
            QStringLiteral("#!/bin/sh\necho $$ > '%1/pid'\n%2").arg(home.root(), body).toUtf8());
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ExeOwner);
    }

    // symLinkTarget() answers an absolute path even though the links are made with relative
    // targets, so it can be compared with paths under root.
    QString current() const { return QFileInfo(root + QStringLiteral("/current")).symLinkTarget(); }

    QString root;
    QString log;
};

} // namespace

// Each case installs its script as 2.0.0, points `current` at it and runs the watch with 1.0.0 as
// the version to go back to. Going back is expected just where the script ends without having
// logged "started 2.0.0".
TEST_F(FirstStartWatchTest, aNewVersionThatEndsWithoutStartingIsRolledBack)
{
    const struct {
        const char* name;
        QString program;
        // 10000 is far more than the scripts that end need. The silent one sleeps for 60 seconds
        // against 300 ms, so the watch runs out of time while it is still alive, and that must not
        // roll it back.
        int graceMs;
        // True also for the script that logs only "2.0.00" and "1.0.0": the first merely begins
        // with the wanted version, so a plain search for the text would wrongly count it.
        bool rolledBack;
    } cases[] = {
        {"starts and runs on",
         QStringLiteral("echo \"2026-12-17T20:00:00.000Z started 2.0.0\" >> '%1'\nexec sleep 60\n")
             .arg(log),
         10000, false},
        {"fails at once", QStringLiteral("exit 1\n"), 10000, true},
        {"ends quietly", QStringLiteral("exit 0\n"), 10000, true},
        {"starts, then ends", QStringLiteral("echo \"x started 2.0.0\" >> '%1'\nexit 3\n").arg(log),
         10000, false},
        {"another version's line only",
         QStringLiteral(
             "echo \"x started 2.0.00\" >> '%1'\necho \"x started 1.0.0\" >> '%1'\nexit 1\n")
             .arg(log),
         10000, true},
        {"slow and silent", QStringLiteral("exec sleep 60\n"), 300, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, a former case's file would satisfy the check that the new version ran.
        QFile::remove(home.root() + QStringLiteral("/pid"));
        install(QStringLiteral("2.0.0"), c.program);
        // QFile::link() does not replace an existing entry, and a rolled-back case has left the
        // link at 1.0.0.
        ASSERT_TRUE(QFile::remove(root + QStringLiteral("/current")));
        ASSERT_TRUE(
            QFile::link(QStringLiteral("versions/2.0.0"), root + QStringLiteral("/current")));

        FirstStartWatch watch(root, QStringLiteral("2.0.0"), QStringLiteral("1.0.0"));
        watch.graceTimeMs = c.graceMs;
        QStringList previous;
        // Notes the path instead of running it, so 1.0.0 is never really started.
        watch.startPrevious = [&previous](const QString& program) {
            previous.append(program);
            return 0;
        };
        // 0 is expected even for scripts that exit with 1 or 3.
        EXPECT_EQ(watch.run(), 0);
        EXPECT_TRUE(QFileInfo::exists(home.root() + QStringLiteral("/pid")))
            << "the new version ran";
        if (c.rolledBack) {
            EXPECT_EQ(current(), root + QStringLiteral("/versions/1.0.0"));
            // The previous version is started through `current`, which by then leads to 1.0.0, and
            // exactly once.
            EXPECT_EQ(previous, QStringList{root + QStringLiteral("/current/bin/corvane")});
            EXPECT_TRUE(home.log().contains(QStringLiteral(
                "version 2.0.0 ended at its first start without starting; back to 1.0.0")))
                << home.log().toStdString();
        } else {
            // Includes the script that logs its start and then exits with 3: a version that has
            // once started is kept.
            EXPECT_EQ(current(), root + QStringLiteral("/versions/2.0.0"));
            EXPECT_TRUE(previous.isEmpty());
        }
        // Two scripts are still asleep here. They use exec, which keeps the shell's pid, so the
        // noted pid is that of the sleep itself.
        const QByteArray pid = readText(home.root() + QStringLiteral("/pid")).trimmed().toLatin1();
        if (!pid.isEmpty())
            ::kill(pid.toInt(), SIGKILL);
        // A "started 2.0.0" line left over would make the next case look as if it had started.
        QFile::remove(log);
    }
}

TEST(FirstStartWatchCommandLine, onlyItsOwnCommandLineIsTakenForIt)
{
    const QString program = QStringLiteral("/home/u/.local/opt/corvane/versions/1.0.0/bin/corvane");
    // arguments() leaves out the program's own path, which fromCommandLine() expects as the first
    // entry.
    const QStringList made =
        QStringList{program} +
        FirstStartWatch::arguments(QStringLiteral("/home/u/.local/opt/corvane"),
                                   QStringLiteral("1.1.0"), QStringLiteral("1.0.0"));
    EXPECT_TRUE(FirstStartWatch::fromCommandLine(made));
    // Beyond the bare program and the option without values, each list departs from the accepted
    // form in one respect: a relative root, a slash in either version, one argument too many or a
    // different option.
    const QList<QStringList> refused = {
        {program},
        {program, QStringLiteral("--after-update")},
        {program, QStringLiteral("--after-update"), QStringLiteral("relative/root"),
         QStringLiteral("1.1.0"), QStringLiteral("1.0.0")},
        {program, QStringLiteral("--after-update"), QStringLiteral("/root"),
         QStringLiteral("../1.1.0"), QStringLiteral("1.0.0")},
        {program, QStringLiteral("--after-update"), QStringLiteral("/root"),
         QStringLiteral("1.1.0"), QStringLiteral("a/b")},
        {program, QStringLiteral("--after-update"), QStringLiteral("/root"),
         QStringLiteral("1.1.0"), QStringLiteral("1.0.0"), QStringLiteral("more")},
        {program, QStringLiteral("--version"), QStringLiteral("/root"), QStringLiteral("1.1.0"),
         QStringLiteral("1.0.0")},
    };
    for (const QStringList& arguments : refused)
        EXPECT_FALSE(FirstStartWatch::fromCommandLine(arguments))
            << arguments.join(u' ').toStdString();
}
