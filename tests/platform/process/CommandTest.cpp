/*
 * Checks that Command runs a program to its end and hands back status, standard error and standard
 * output as one value. Many cases go through shell(), which uses the blocking form; the
 * asynchronous form is tested for delivery on the context's thread and for silence once the
 * context is destroyed. Large inputs and outputs fill the pipes in both directions, so a runner
 * that served one stream at a time would hang and not merely fail a comparison. Launch failures
 * come back as a result with status -1, not as a separate error.
 */
#include "platform/process/Command.h"

#include "platform/process/ProcessTesting.h"
#include "support/IsolatedHome.h"

#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace corvane {

// So that failures print the result rather than its bytes.
void PrintTo(const Command::Result& result, std::ostream* out)
{
    *out << "{status " << result.status << ", errors \"" << result.errors.left(200).toStdString()
         << "\", output \"" << result.output.left(200).toStdString() << "\"}";
}

namespace {

// Leaving out the input is not the same as passing an empty array: without input the child reads
// from the null device, with an empty one from a pipe that is already closed.
Command::Result shell(const QString& script, const std::optional<QByteArray>& input = std::nullopt)
{
    return Command::runBlocking(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), script},
                                ChildProcess::environment(), input);
}

// Taken from the C library at run time, so the expected text matches whatever wording the system
// uses.
QString systemDescription(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The name is used in the test name and must be made of letters, digits and underscores.
struct OutcomeCase {
    const char* name;
    QString script;
    Command::Result result;
};

class CommandOutcome : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(CommandOutcome, GivesStatusAndBothStreamsUntrimmed)
{
    EXPECT_EQ(shell(GetParam().script), GetParam().result);
}

// A result is written as status, errors, output, so standard error comes before standard output.
// Spaces and line ends are kept here, unlike in the line callbacks of ChildProcess. An invalid
// byte becomes one replacement character, and a child ended by a signal gives the signal's bare
// number.
const OutcomeCase outcomeCases[] = {
    {"Success", QStringLiteral("echo hello"), {0, {}, QStringLiteral("hello\n")}},
    {"BothStreamsAndStatus",
     QStringLiteral("printf ' out \\n\\n'; printf ' err \\r\\n' >&2; exit 4"),
     {4, QStringLiteral(" err \r\n"), QStringLiteral(" out \n\n")}},
    {"InvalidUtf8Replaced",
     QStringLiteral("printf 'a\\377b'; printf 'c\\300d' >&2"),
     {0, QStringLiteral("c\uFFFDd"), QStringLiteral("a\uFFFDb")}},
    {"EndedBySignalGivesItsNumber",
     QStringLiteral("echo before; kill -TERM $$"),
     {SIGTERM, {}, QStringLiteral("before\n")}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandOutcome, ::testing::ValuesIn(outcomeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The closing exit in the script matters: some shells replace themselves with the last command,
// and then ls would list its own descriptors, including the one for the folder it is reading.
TEST(Command, ChildInheritsOnlyItsStandardStreams)
{
    // A descriptor without close-on-exec, as a careless library might leave one.
    const int stray = ::fcntl(STDERR_FILENO, F_DUPFD, 100);
    ASSERT_GE(stray, 100);

    // ls runs as sh's child, so it lists sh's descriptors, not its own.
    const auto result = shell(QStringLiteral("ls /proc/$$/fd; exit 0"));
    ::close(stray);

    // Each number is on a line of its own because ls writes one name per line when its output is
    // not a terminal.
    EXPECT_EQ(result, (Command::Result{0, {}, QStringLiteral("0\n1\n2\n")}));
}

// An absent input and an empty one are separate cases here, and the expected output tells them
// apart by its second line.
struct InputCase {
    const char* name;
    std::optional<QByteArray> input;
    QString output;
};

class CommandInput : public ::testing::TestWithParam<InputCase> {};

TEST_P(CommandInput, StandardInputIsTheNullDeviceOrAClosedPipe)
{
    // The first part shows whether a line could be read, the second what descriptor 0 of the shell
    // is. A pipe's link carries a changing number, so it is reduced to the word "pipe"; anything
    // else is printed in full.
    const auto result =
        shell(QStringLiteral("if read x; then echo \"read:$x\"; else echo eof; fi; "
                             "case $(readlink /proc/$$/fd/0) in pipe:*) echo pipe;; "
                             "*) readlink /proc/$$/fd/0;; esac; exit 0"),
              GetParam().input);

    EXPECT_EQ(result, (Command::Result{0, {}, GetParam().output}));
}

// Only the first line of the present input appears, since read takes one line and the script
// leaves the rest unread.
const InputCase inputCases[] = {
    {"Absent", std::nullopt, QStringLiteral("eof\n/dev/null\n")},
    {"Empty", QByteArray(), QStringLiteral("eof\npipe\n")},
    {"Present", QByteArray("first\nsecond\n"), QStringLiteral("read:first\npipe\n")},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandInput, ::testing::ValuesIn(inputCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Adds whole lines until at least size bytes are reached, so the text may run over by part of a
// line. For a size of 25 the lines have 10 bytes each and the loop stops after three, at 30 bytes.
// The two-byte character in each line means that a read can end in the middle of one, so decoding
// piece by piece would damage the text.
QByteArray sampleText(qsizetype size)
{
    QByteArray text;
    text.reserve(size + 64);
    for (int i = 0; text.size() < size; ++i)
        text += "line " + QByteArray::number(i) + " \xc3\xa9\n";
    return text;
}

TEST(Command, CatEchoesInputLargerThanAPipeHolds)
{
    // The child writes its output while we are still feeding it.
    const QByteArray input = sampleText(3 * 1024 * 1024);

    // cat stops reading once its own output pipe is full. If all the input were written before any
    // output was read, both sides would wait for each other forever.
    const auto result =
        Command::runBlocking(QStringLiteral("/bin/cat"), {}, ChildProcess::environment(), input);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, QString());
    EXPECT_EQ(result.output, QString::fromUtf8(input));
}

struct VolumeCase {
    const char* name;
    QString script;
};

// The two cases differ in which stream is filled first. Reading one stream to its end before
// touching the other would work in one order and block in the other.
class CommandVolume : public ::testing::TestWithParam<VolumeCase> {};

TEST_P(CommandVolume, DrainsMoreThanAPipeHoldsOnBothStreams)
{
    // Far more than the 64 KiB that a Linux pipe holds by default, so the child cannot finish
    // unless it is drained while it runs.
    constexpr int size = 2 * 1024 * 1024;

    // A single arg() call replaces both occurrences of %1, so the two streams get the same size.
    const auto result = shell(GetParam().script.arg(size));

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, QString(size, u'o'));
    EXPECT_EQ(result.errors, QString(size, u'e'));
}

// head supplies zero bytes and tr turns each into a letter, o for output and e for errors, so text
// that ended up in the wrong stream is noticed.
const VolumeCase volumeCases[] = {
    {"OutputFirst", QStringLiteral("head -c %1 /dev/zero | tr '\\0' o; "
                                   "head -c %1 /dev/zero | tr '\\0' e >&2")},
    {"ErrorsFirst", QStringLiteral("head -c %1 /dev/zero | tr '\\0' e >&2; "
                                   "head -c %1 /dev/zero | tr '\\0' o")},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandVolume, ::testing::ValuesIn(volumeCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct UnreadCase {
    const char* name;
    QString script;
};

class CommandUnreadInput : public ::testing::TestWithParam<UnreadCase> {};

// Writing to a pipe that has no reader raises SIGPIPE, whose default action ends the process. The
// child's own status has to come back all the same, and the calling thread's signal state must be
// as it was before.
TEST_P(CommandUnreadInput, CompletesWithTheChildsStatusAndLeavesSigpipeAlone)
{
    // With a null set the call changes nothing and only stores the current mask.
    sigset_t before;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &before), 0);

    // At 4 MiB the input cannot fit into the pipe, so the writer is still busy when the child
    // stops reading.
    const auto result = shell(GetParam().script, sampleText(4 * 1024 * 1024));

    EXPECT_EQ(result, (Command::Result{7, {}, {}}));
    sigset_t after;
    ASSERT_EQ(::pthread_sigmask(SIG_SETMASK, nullptr, &after), 0);
    EXPECT_EQ(::sigismember(&after, SIGPIPE), ::sigismember(&before, SIGPIPE));
    sigset_t pending;
    ::sigpending(&pending);
    // A signal that was blocked during the writing and left pending would strike as soon as
    // something unblocked it.
    EXPECT_EQ(::sigismember(&pending, SIGPIPE), 0);
}

// The child goes away at once, closes its input while still running, or reads ten bytes first. In
// the second case the write fails well before there is an exit status to collect.
const UnreadCase unreadCases[] = {
    {"ExitsAtOnce", QStringLiteral("exit 7")},
    {"ClosesInputThenExits", QStringLiteral("exec 0<&-; sleep 0.2; exit 7")},
    {"ReadsALittleThenExits", QStringLiteral("head -c 10 >/dev/null; exit 7")},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandUnreadInput, ::testing::ValuesIn(unreadCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct LaunchCase {
    const char* name;
    QString path; // relative to a temporary folder unless absolute
    int code;
};

class CommandLaunch : public ::testing::TestWithParam<LaunchCase> {};

TEST_P(CommandLaunch, FailureIsFoldedIntoTheResult)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile plain(dir.filePath(QStringLiteral("not-executable")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\necho hi\n");
    plain.close();
    const QString path =
        GetParam().path.startsWith(u'/') ? GetParam().path : dir.filePath(GetParam().path);
    // The status -1 lies outside both exit statuses, which go from 0 to 255, and signal numbers,
    // so it cannot be mistaken for a child's end. The errors text carries the reason and the
    // output stays empty.
    const Command::Result expected{-1, systemDescription(GetParam().code), {}};

    // Input is passed on purpose: with no child to read it, the failure must still be returned and
    // the call must not wait.
    EXPECT_EQ(Command::runBlocking(path, {}, ChildProcess::environment(), QByteArray("input")),
              expected);

    // Stays empty until the callback runs, so an empty result would still be told from no result
    // at all.
    std::optional<Command::Result> delivered;
    QObject context;
    Command::run(path, {}, ChildProcess::environment(), std::nullopt, &context,
                 [&](Command::Result result) { delivered = result; });
    ASSERT_TRUE(test::waitUntil([&] { return delivered.has_value(); }));
    EXPECT_EQ(*delivered, expected);
}

const LaunchCase launchCases[] = {
    {"MissingProgram", QStringLiteral("/nonexistent/corvane-program"), ENOENT},
    {"NotExecutable", QStringLiteral("not-executable"), EACCES},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandLaunch, ::testing::ValuesIn(launchCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Command, RunDeliversEachResultOnceOnTheContextThread)
{
    QObject context;
    // A list for each number, because a plain value would hide a second delivery by overwriting
    // the first.
    std::map<int, std::vector<Command::Result>> delivered;
    bool onContextThread = true;
    constexpr int count = 6;
    for (int i = 0; i < count; ++i) {
        // The word "sh" fills $0 and the number becomes $1, so run 3 prints 3 and exits with 3.
        // Status and output together show that results are not mixed up between runs.
        Command::run(QStringLiteral("/bin/sh"),
                     {QStringLiteral("-c"), QStringLiteral("sleep 0.1; printf %s \"$1\"; exit $1"),
                      QStringLiteral("sh"), QString::number(i)},
                     ChildProcess::environment(), std::nullopt, &context,
                     [&, i](Command::Result result) {
                         // Once false, the flag stays false. The map is filled without a lock,
                         // which depends on the callbacks running on this thread. The number is
                         // captured by value because the loop has moved on by the time a result
                         // arrives.
                         onContextThread &= QThread::currentThread() == context.thread();
                         delivered[i].push_back(std::move(result));
                     });
    }

    // The size counts numbers that have delivered at least once. The two waits that follow leave
    // room for a repeated delivery to show up.
    ASSERT_TRUE(test::waitUntil([&] { return delivered.size() == count; }));
    QThreadPool::globalInstance()->waitForDone();
    test::waitUntil([] { return false; }, 100ms);

    EXPECT_TRUE(onContextThread);
    for (int i = 0; i < count; ++i) {
        ASSERT_EQ(delivered[i].size(), 1u) << i;
        EXPECT_EQ(delivered[i].front(), (Command::Result{i, {}, QString::number(i)}));
    }
}

TEST(Command, RunCallsNothingOnceTheContextIsGone)
{
    bool called = false;
    auto context = std::make_unique<QObject>();
    // The script sleeps so that the context is destroyed while the command is still running and
    // its result has yet to be delivered.
    Command::run(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.2")},
                 ChildProcess::environment(), QByteArray("ignored"), context.get(),
                 [&](Command::Result) { called = true; });
    context.reset();

    // Once the pool is idle the result has been posted, or dropped.
    QThreadPool::globalInstance()->waitForDone();
    // Lets the event loop handle what may have been posted; without this wait the flag would be
    // false even if a call were still queued.
    test::waitUntil([] { return false; }, 200ms);

    EXPECT_FALSE(called);
}

using Variables = QMap<QString, QString>;

struct EnvironmentCase {
    const char* name;
    // Our own values of HOME, USER, LOGNAME and TMPDIR; absent ones are removed.
    std::map<QString, std::optional<QString>> ours;
    // Put on top of the standard variables for the child; a name that is already there would be
    // overwritten.
    Variables added;
};

class CommandEnvironment : public ::testing::TestWithParam<EnvironmentCase> {
protected:
    // Set up before the test body and destroyed after it, so the variables scoped in the body are
    // put back while the isolated home still exists.
    test::IsolatedHome home;
};

TEST_P(CommandEnvironment, ChildSeesExactlyTheStandardVariablesPlusAdded)
{
    // Keeps the changed variables in force until the end of the test; dropping an entry earlier
    // would restore it before the child is run.
    std::vector<std::unique_ptr<test::ScopedVariable>> scoped;
    scoped.push_back(std::make_unique<test::ScopedVariable>("CORVANE_OUTSIDE", "leak"));
    // These three have fixed values whatever this process has, so they are expected in each case.
    Variables expected{{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin:/usr/sbin:/sbin")},
                       {QStringLiteral("LANG"), QStringLiteral("en_US.UTF-8")},
                       {QStringLiteral("LC_ALL"), QStringLiteral("en_US.UTF-8")}};
    for (const auto& [name, value] : GetParam().ours) {
        // A missing value removes the variable from this process, and the child's environment must
        // then lack it too, not hold it as empty.
        scoped.push_back(std::make_unique<test::ScopedVariable>(
            name.toStdString(), value ? std::optional(value->toStdString()) : std::nullopt));
        if (value)
            expected.insert(name, *value);
    }
    EXPECT_EQ(ChildProcess::environment(), expected);

    Variables given = ChildProcess::environment();
    for (auto it = GetParam().added.cbegin(); it != GetParam().added.cend(); ++it) {
        given.insert(it.key(), it.value());
        expected.insert(it.key(), it.value());
    }
    const auto result = Command::runBlocking(QStringLiteral("/usr/bin/env"), {}, given);
    ASSERT_EQ(result.status, 0) << result.errors.toStdString();
    Variables seen;
    // This reading relies on values without line feeds, which holds for the values in the table.
    for (const QString& line : result.output.split(u'\n', Qt::SkipEmptyParts)) {
        // The first equals sign ends the name, so EXTRA=with = and spaces is cut at position 5 and
        // the value keeps its own equals sign.
        const qsizetype equals = line.indexOf(u'=');
        // Refuses a line with no equals sign, where the position is -1, and one with an empty
        // name, where it is 0.
        ASSERT_GT(equals, 0) << line.toStdString();
        seen.insert(line.left(equals), line.mid(equals + 1));
    }
    // Equality works in both directions: nothing is missing, and nothing extra such as
    // CORVANE_OUTSIDE has come through.
    EXPECT_EQ(seen, expected);
}

const EnvironmentCase environmentCases[] = {
    {"AllFourPresent",
     {{QStringLiteral("HOME"), QStringLiteral("/home/alice")},
      {QStringLiteral("USER"), QStringLiteral("alice")},
      {QStringLiteral("LOGNAME"), QStringLiteral("alice")},
      {QStringLiteral("TMPDIR"), QStringLiteral("/tmp/alice")}},
     {}},
    {"SomeAbsent",
     {{QStringLiteral("HOME"), QStringLiteral("/home/bob")},
      {QStringLiteral("USER"), std::nullopt},
      {QStringLiteral("LOGNAME"), std::nullopt},
      {QStringLiteral("TMPDIR"), QStringLiteral("/var/tmp")}},
     {{QStringLiteral("SSH_AUTH_SOCK"), QStringLiteral("/run/corvane/agent")}}},
    {"NoneOfThem",
     {{QStringLiteral("HOME"), std::nullopt},
      {QStringLiteral("USER"), std::nullopt},
      {QStringLiteral("LOGNAME"), std::nullopt},
      {QStringLiteral("TMPDIR"), std::nullopt}},
     {{QStringLiteral("EXTRA"), QStringLiteral("with = and spaces")}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, CommandEnvironment, ::testing::ValuesIn(environmentCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace corvane
