/*
 * Runs real child processes, many of them small shell scripts, and checks what ChildProcess
 * reports about them. A test creates the child, attaches callbacks, calls run() and waits until
 * the recorder's last event is an exit. The callbacks have to be in place before run(), and the
 * event list then shows order, count and status in one comparison. An error found while launching
 * is returned by run() with no callback, whereas a refusal by exec itself arrives later as a line
 * and status 127. Parameterized tables cover line splitting, stopping and launch failures.
 */
#include "platform/process/ChildProcess.h"

#include "platform/process/ProcessTesting.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace corvane {
namespace {

using test::waitUntil;

// Everything a child reports, in the order it arrived: "line:<text>" and "exit:<status>".
struct Recorder {
    QStringList events;
    // Looks at the last event only, so a line that arrived after the exit would make this false
    // again and show up as a timeout.
    bool exited() const { return !events.isEmpty() && events.last().startsWith(u"exit:"); }
};

// Call this before run(), or early events are lost. Both callbacks share ownership of the
// recorder, so it stays valid even when the child outlives the test's own pointer. The recorder
// holds nothing of the child, so no ownership cycle arises.
std::shared_ptr<Recorder> record(ChildProcess& child)
{
    auto recorder = std::make_shared<Recorder>();
    child.onLine = [recorder](const QString& line) {
        recorder->events.append(QStringLiteral("line:") + line);
    };
    child.onExit = [recorder](int status) {
        recorder->events.append(QStringLiteral("exit:") + QString::number(status));
    };
    return recorder;
}

// With -c the shell takes the first extra argument as $0 and the following ones as $1, $2 and so
// on. A caller that wants its values in "$@" has to put a filler first.
std::shared_ptr<ChildProcess> shell(const QString& script, const QStringList& arguments = {})
{
    return ChildProcess::create(QStringLiteral("/bin/sh"),
                                QStringList{QStringLiteral("-c"), script} + arguments,
                                ChildProcess::environment());
}

// The expected text is taken from the C library at run time, so the tests do not depend on its
// wording. The result is copied because strerror may reuse its buffer.
QString systemDescription(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The name becomes part of the test name, so it has to consist of letters, digits and underscores.
// The events are the complete expected list, with the exit as its last entry.
struct LinesCase {
    const char* name;
    QString script;
    QStringList events;
};

class ChildProcessLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ChildProcessLines, DeliversStandardErrorLineByLineThenTheExit)
{
    auto child = shell(GetParam().script);
    auto recorder = record(*child);

    // An empty optional means the launch was accepted; the output and the end come later through
    // the callbacks.
    ASSERT_EQ(child->run(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));

    EXPECT_EQ(recorder->events, GetParam().events);
}

QStringList numberedLines(int count)
{
    QStringList events;
    for (int i = 0; i < count; ++i)
        events.append(QStringLiteral("line:line %1").arg(i));
    return events;
}

// The scripts write to standard error because that is the stream that is read. Backslashes are
// doubled for C++, so the shell's printf receives \n or an octal byte such as \377 and produces
// the raw byte itself. The pause in the split-line case makes its two halves arrive in separate
// writes, so an unfinished line has to be kept until its line feed comes. The signal case expects
// the bare signal number, 9, and not the shell's 128 plus 9.
const LinesCase linesCases[] = {
    {"SeveralLinesInOrder",
     QStringLiteral("printf 'one\\ntwo\\nthree\\n' >&2"),
     {QStringLiteral("line:one"), QStringLiteral("line:two"), QStringLiteral("line:three"),
      QStringLiteral("exit:0")}},
    {"ManyLinesInOrder",
     QStringLiteral("i=0; while [ $i -lt 3000 ]; do echo \"line $i\"; i=$((i+1)); done >&2"),
     numberedLines(3000) << QStringLiteral("exit:0")},
    {"LineSplitAcrossTwoWrites",
     QStringLiteral("printf 'first hal' >&2; sleep 0.3; printf 'f\\nsecond\\n' >&2"),
     {QStringLiteral("line:first half"), QStringLiteral("line:second"), QStringLiteral("exit:0")}},
    {"CarriageReturnBeforeLineFeedRemoved",
     QStringLiteral("printf 'dos line\\r\\n' >&2"),
     {QStringLiteral("line:dos line"), QStringLiteral("exit:0")}},
    {"EmptyAndSpaceOnlyLinesSkipped",
     // U+00A0 and U+2003 are space separators too.
     QStringLiteral("printf '\\n   \\n\\t\\r\\n \\302\\240\\342\\200\\203 \\r\\nkept\\n\\n' >&2"),
     {QStringLiteral("line:kept"), QStringLiteral("exit:0")}},
    {"BothEndsTrimmedInsideKept",
     QStringLiteral("printf '   lead  and\\ttab \\t\\r\\n' >&2"),
     {QStringLiteral("line:lead  and\ttab"), QStringLiteral("exit:0")}},
    {"InvalidUtf8Replaced",
     QStringLiteral("printf 'bad \\377 byte\\n' >&2"),
     {QStringLiteral("line:bad \uFFFD byte"), QStringLiteral("exit:0")}},
    {"Utf8Decoded",
     QStringLiteral("printf 'caf\\303\\251 \\342\\206\\222 ok\\n' >&2"),
     {QStringLiteral("line:caf\u00E9 \u2192 ok"), QStringLiteral("exit:0")}},
    {"LastLineWithoutLineFeedBeforeExit",
     QStringLiteral("printf 'first\\nlast' >&2; exit 4"),
     {QStringLiteral("line:first"), QStringLiteral("line:last"), QStringLiteral("exit:4")}},
    {"StandardOutputNotRead",
     QStringLiteral("echo to-output; echo to-errors >&2"),
     {QStringLiteral("line:to-errors"), QStringLiteral("exit:0")}},
    {"InputIsAtEndOfFile",
     QStringLiteral("if read x; then echo \"read:$x\"; else echo eof; fi >&2"),
     {QStringLiteral("line:eof"), QStringLiteral("exit:0")}},
    {"ExitStatus", QStringLiteral("exit 42"), {QStringLiteral("exit:42")}},
    {"EndedBySignalGivesItsNumber", QStringLiteral("kill -KILL $$"), {QStringLiteral("exit:9")}},
};

// The generator replaces the index in the test name with the case's own name, so a failure can be
// found in the table.
INSTANTIATE_TEST_SUITE_P(Cases, ChildProcessLines, ::testing::ValuesIn(linesCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, ArgumentsArePassedAsTheyAre)
{
    // The word "zero" becomes $0 and is therefore missing from "$@". The others must arrive
    // unsplit and unexpanded, and the empty one must still count as an argument, which the
    // brackets make visible.
    auto child = shell(QStringLiteral("for a in \"$@\"; do printf '[%s]\\n' \"$a\" >&2; done"),
                       {QStringLiteral("zero"), QStringLiteral("two words"),
                        QStringLiteral("$HOME"), QString(), QStringLiteral("*")});
    auto recorder = record(*child);

    ASSERT_EQ(child->run(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));

    EXPECT_EQ(recorder->events,
              QStringList({QStringLiteral("line:[two words]"), QStringLiteral("line:[$HOME]"),
                           QStringLiteral("line:[]"), QStringLiteral("line:[*]"),
                           QStringLiteral("exit:0")}));
}

TEST(ChildProcess, GetsExactlyTheGivenEnvironment)
{
    // Set in this process but not in the map given to the child, so the child must see it as
    // unset. The ${NAME-unset} form tells a missing variable from an empty one.
    test::ScopedVariable outside("CORVANE_OUTSIDE", "leak");
    auto child = ChildProcess::create(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("echo \"${CORVANE_GIVEN-unset}|${CORVANE_OUTSIDE-unset}|$PATH\" >&2")},
        {{QStringLiteral("CORVANE_GIVEN"), QStringLiteral("yes")},
         {QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")}});
    auto recorder = record(*child);

    ASSERT_EQ(child->run(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));

    EXPECT_EQ(recorder->events, QStringList({QStringLiteral("line:yes|unset|/usr/bin:/bin"),
                                             QStringLiteral("exit:0")}));
}

TEST(ChildProcess, HasTheNullDeviceTheErrorPipeAndNoOtherDescriptor)
{
    // A descriptor without close-on-exec, as a careless library might leave one.
    const int stray = ::fcntl(STDERR_FILENO, F_DUPFD, 100);
    // The high number keeps the extra descriptor clear of the three standard ones, so an inherited
    // copy would appear as a fourth entry.
    ASSERT_GE(stray, 100);
    auto child = ChildProcess::create(QStringLiteral("/bin/sleep"), {QStringLiteral("60")},
                                      ChildProcess::environment());
    auto recorder = record(*child);

    // The result is kept and checked only after the extra descriptor is closed, because a failing
    // ASSERT returns at once and would leave it open.
    const auto error = child->run();
    // Open until the child exists: it is started on the reading thread.
    const bool started = waitUntil([&] { return child->processId() > 0; });
    ::close(stray);
    ASSERT_EQ(error, std::nullopt);
    ASSERT_TRUE(started);
    const QString fds = QStringLiteral("/proc/%1/fd").arg(child->processId());
    QMap<QString, QString> targets;
    // Reads the descriptor table afresh on each call, so targets holds the latest snapshot when
    // the waiting ends. The map returns its keys sorted, which is why they can be compared with
    // the fixed list 0, 1, 2.
    const auto list = [&] {
        targets.clear();
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
            targets.insert(fd, QFile::symLinkTarget(fds + u'/' + fd));
        return targets.keys();
    };
    const QStringList standard{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2")};
    // The loader opens and closes files while the program starts; an inherited descriptor
    // would stay.
    const bool settled = waitUntil([&] { return list() == standard; }, 5s);
    // Stopped before the expectations are checked; otherwise a failure would leave the child
    // sleeping for up to a minute.
    child->stop();
    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));

    EXPECT_TRUE(settled) << targets.keys().join(u' ').toStdString();
    EXPECT_EQ(targets.value(QStringLiteral("0")), QStringLiteral("/dev/null"));
    EXPECT_EQ(targets.value(QStringLiteral("1")), QStringLiteral("/dev/null"));
    // The kernel gives the link as pipe: with a number that changes from run to run, so only the
    // fixed part is looked for.
    EXPECT_TRUE(targets.value(QStringLiteral("2")).contains(u"pipe:"))
        << targets.value(QStringLiteral("2")).toStdString();
}

TEST(ChildProcess, CallbacksAreClearedOnceTheExitIsReported)
{
    auto child = shell(QStringLiteral("echo only >&2"));
    auto recorder = record(*child);

    ASSERT_EQ(child->run(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));
    // The process id of a child that ran stays readable after its end, unlike that of a child that
    // was never started.
    EXPECT_GT(child->processId(), 0);

    // Clearing the callbacks releases whatever they captured, here the shared recorder, even if
    // the owner keeps the child object.
    EXPECT_FALSE(child->onLine);
    EXPECT_FALSE(child->onExit);
    EXPECT_FALSE(child->isRunning());
    // The condition never comes true, so this waits out the whole time and gives a surplus event
    // the chance to arrive before the list is compared.
    waitUntil([] { return false; }, 300ms);
    EXPECT_EQ(recorder->events,
              QStringList({QStringLiteral("line:only"), QStringLiteral("exit:0")}));
}

TEST(ChildProcess, ReportsAfterTheOwnerLetGoAndIsFreedAfterwards)
{
    auto child = shell(QStringLiteral("sleep 0.2; echo late >&2; exit 3"));
    auto recorder = record(*child);
    ASSERT_EQ(child->run(), std::nullopt);
    // Observes the child without keeping it alive. After the reset below the test owns no
    // reference, so the running child has to keep itself alive until its exit is reported.
    const std::weak_ptr<ChildProcess> weak = child;
    child.reset();

    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));
    EXPECT_EQ(recorder->events,
              QStringList({QStringLiteral("line:late"), QStringLiteral("exit:3")}));
    // Waited for and not checked at once, since the last internal reference may be dropped shortly
    // after the exit callback.
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
}

// The status is the number of the signal expected to end the child. killedLater marks the cases
// where SIGTERM has no effect and the end comes after a delay.
struct StopCase {
    const char* name;
    QString script;
    bool parentIgnoresTerm;
    int status;
    bool killedLater;
};

class ChildProcessStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ChildProcessStop, EndsTheChildEvenAfterTheOwnerLetGo)
{
    // Optional, so that SIGTERM is ignored just in the cases that ask for it, and for the rest of
    // the test. It has to be in force before run(), because an ignored signal stays ignored across
    // fork and exec.
    std::optional<test::IgnoringTerm> ignoring;
    if (GetParam().parentIgnoresTerm)
        ignoring.emplace();
    auto child = shell(GetParam().script);
    auto recorder = record(*child);
    ASSERT_EQ(child->run(), std::nullopt);
    // The script prints this after setting its trap. Stopping earlier could end it before the trap
    // exists, and the status would be SIGTERM where SIGKILL is expected.
    ASSERT_TRUE(waitUntil([&] { return recorder->events.contains(u"line:ready"); }));
    ASSERT_TRUE(child->isRunning());

    QElapsedTimer clock;
    clock.start();
    child->stop();
    // Let go right after stop(), so a kill that follows later cannot rely on the owner still
    // holding the child.
    child.reset();
    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));
    const auto elapsed = clock.elapsed();

    EXPECT_EQ(recorder->events.last(), QStringLiteral("exit:%1").arg(GetParam().status));
    // The lower bound shows that the child was given time to react to SIGTERM before it was
    // killed, the upper one that the kill did come. Times are in milliseconds.
    if (GetParam().killedLater) {
        EXPECT_GE(elapsed, 1500);
        EXPECT_LE(elapsed, 10000);
    }
}

// With exec the shell turns into sleep, so the signal reaches the process that is waiting and no
// shell is left in between. The last script ignores SIGTERM, and the short sleeps it starts
// inherit that, so its loop goes on until SIGKILL.
const StopCase stopCases[] = {
    {"ObeysTerm", QStringLiteral("echo ready >&2; exec sleep 60"), false, SIGTERM, false},
    // The application ignores SIGTERM itself; its children must not inherit that.
    {"ObeysTermThoughWeIgnoreIt", QStringLiteral("echo ready >&2; exec sleep 60"), true, SIGTERM,
     false},
    {"IgnoresTermAndIsKilled",
     QStringLiteral("trap '' TERM; echo ready >&2; while :; do sleep 0.1; done"), false, SIGKILL,
     true},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChildProcessStop, ::testing::ValuesIn(stopCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ChildProcess, StopDoesNothingBeforeRunOrAfterTheEnd)
{
    auto child = shell(QStringLiteral("echo done >&2"));
    auto recorder = record(*child);
    // Stopping before the start must leave no mark: the same child is run afterwards and has to
    // end normally with status 0.
    child->stop();
    EXPECT_FALSE(child->isRunning());

    ASSERT_EQ(child->run(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));
    child->stop();
    // Nothing was scheduled that would keep the ended child alive.
    const std::weak_ptr<ChildProcess> weak = child;
    child.reset();
    EXPECT_TRUE(waitUntil([&] { return weak.expired(); }));
    EXPECT_EQ(recorder->events,
              QStringList({QStringLiteral("line:done"), QStringLiteral("exit:0")}));
}

// An executable file that is no program: only exec can tell, on the reading thread, and the
// child's end says why, as a shell says it of a command it cannot run.
TEST(ChildProcess, AFileOnlyExecRefusesEndsWithItsReason)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("garbage"));
    QFile garbage(path);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    // Sixty-four equal bytes are neither a binary header nor a #! line, so the kernel refuses the
    // file with ENOEXEC.
    garbage.write(QByteArray(64, '\x7f'));
    // Closed before the launch, because a file still open for writing is refused with ETXTBSY,
    // which would give another reason than the expected one.
    garbage.close();
    // With the execute bit set, a check of the permissions alone finds nothing wrong and run()
    // reports no error.
    ASSERT_TRUE(garbage.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    auto child = ChildProcess::create(path, {}, ChildProcess::environment());
    auto recorder = record(*child);

    ASSERT_EQ(child->run(), std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }));
    EXPECT_EQ(recorder->events,
              QStringList({QStringLiteral("line:cannot start the program: ") +
                               LaunchError::fromErrno(ENOEXEC).description,
                           QStringLiteral("exit:127")}));
    EXPECT_FALSE(child->isRunning());
    // No program ever ran, so there is no process id to keep, although an exit was reported.
    EXPECT_EQ(child->processId(), 0);
}

// stop() right after run(), before the reading thread has started the child: the child still
// gets its signal and ends, and the exit is reported once.
TEST(ChildProcess, StopBeforeTheChildExistsStillEndsIt)
{
    // Whether stop() comes before or after the actual start depends on timing, so several rounds
    // raise the chance of meeting both orders.
    for (int i = 0; i < 20; ++i) {
        auto child = ChildProcess::create(QStringLiteral("/bin/sleep"), {QStringLiteral("60")},
                                          ChildProcess::environment());
        auto recorder = record(*child);
        ASSERT_EQ(child->run(), std::nullopt);
        child->stop();
        ASSERT_TRUE(waitUntil([&] { return recorder->exited(); }, 10s)) << "round " << i;
        // Comparing the whole list also rules out a second exit and any stray line.
        EXPECT_EQ(recorder->events, QStringList({QStringLiteral("exit:%1").arg(SIGTERM)}));
        EXPECT_FALSE(child->isRunning());
    }
}

// The code is the errno value that the launch is expected to fail with.
struct LaunchCase {
    const char* name;
    QString path; // relative to a temporary folder unless absolute
    int code;
};

class ChildProcessLaunch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(ChildProcessLaunch, FailureIsReturnedAndNothingIsCalled)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A valid script without the execute bit, so EACCES can come only from the permissions and not
    // from the content.
    QFile plain(dir.filePath(QStringLiteral("not-executable")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\necho hi >&2\n");
    plain.close();
    const QString path =
        GetParam().path.startsWith(u'/') ? GetParam().path : dir.filePath(GetParam().path);
    // The callbacks below capture a local variable by reference, which works because the test
    // waits before it returns.
    auto child = ChildProcess::create(path, {}, ChildProcess::environment());
    bool called = false;
    child->onLine = [&](const QString&) { called = true; };
    child->onExit = [&](int) { called = true; };

    const auto error = child->run();

    // ASSERT and not EXPECT, since the next lines dereference the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, GetParam().code);
    EXPECT_EQ(error->description, systemDescription(GetParam().code));
    EXPECT_FALSE(error->description.isEmpty());
    EXPECT_FALSE(child->isRunning());
    EXPECT_EQ(child->processId(), 0);
    // Gives a wrongly scheduled callback time to run before the flag is checked.
    waitUntil([] { return false; }, 200ms);
    EXPECT_FALSE(called);
}

// The folder has execute permission, which for a folder means access to its entries, yet executing
// it gives EACCES.
const LaunchCase launchCases[] = {
    {"MissingProgram", QStringLiteral("/nonexistent/corvane-program"), ENOENT},
    {"NotExecutable", QStringLiteral("not-executable"), EACCES},
    {"Folder", QStringLiteral("/"), EACCES},
};

INSTANTIATE_TEST_SUITE_P(Cases, ChildProcessLaunch, ::testing::ValuesIn(launchCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane
