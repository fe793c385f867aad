/*
 * Runs the log against real files in a home made for each test, covering its location,
 * permissions, line format, size limit and behaviour across threads. Lines are handed over with
 * log() and are certain to be in the file only after flush(), so each test flushes before it
 * reads. Where the log goes, and whether it is on, is remembered for the process, so a change to
 * the environment takes effect only through rereadEnvironment(). The size tests seed a file of
 * known bytes first and then work out from the numbers what must remain.
 */
#include "platform/Diagnostics.h"

#include "support/IsolatedHome.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <optional>
#include <thread>

using namespace corvane;

namespace {

// "2026-12-16T10:17:05Z " in front of every line.
constexpr qsizetype stampWidth = 21;

// The dot also matches line breaks here, so the second group takes in a trailing line feed, or any
// extra line that shouldn't be there.
const QRegularExpression
    lineShape(QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z) (.*)$)"),
              QRegularExpression::DotMatchesEverythingOption);

// Sets or removes one environment variable for a scope.
class EnvironmentChange {
public:
    EnvironmentChange(const char* name, const std::optional<QByteArray>& value) : m_name(name)
    {
        // qgetenv gives an empty value both for an unset and for an empty variable, so being set
        // is asked separately to restore the right one.
        if (qEnvironmentVariableIsSet(name))
            m_saved = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // The log doesn't notice the restored value by itself; the test has to call
    // rereadEnvironment() again.
    ~EnvironmentChange()
    {
        if (m_saved)
            qputenv(m_name, *m_saved);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly over a later change.
    EnvironmentChange(const EnvironmentChange&) = delete;
    EnvironmentChange& operator=(const EnvironmentChange&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as string literals do.
    const char* m_name;
    // Empty when the variable was not set before.
    std::optional<QByteArray> m_saved;
};

class DiagnosticsTest : public test::HomeTest {
protected:
    // The log keeps its location for the process; each case has its own home.
    void SetUp() override
    {
        // Lines still pending belong to the earlier location, so they are written out before the
        // location is read again.
        Diagnostics::flush();
        Diagnostics::rereadEnvironment();
    }
    // Finishes writing while this test's home is still in place.
    void TearDown() override { Diagnostics::flush(); }

    QString logFolder() const { return home.stateHome() + QStringLiteral("/Logs/Corvane"); }
    QString logPath() const { return logFolder() + QStringLiteral("/Corvane.log"); }

    // A missing file and an empty one both read as no bytes.
    static QByteArray read(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    QByteArray contents() const { return read(logPath()); }

    // A failed assertion here leaves only this function, not the test that called it.
    void seed(const QByteArray& bytes) const
    {
        ASSERT_TRUE(QDir().mkpath(logFolder()));
        QFile file(logPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // Logs one line, waits for it, and gives the number of bytes it took.
    static qsizetype logged(const QString& text)
    {
        Diagnostics::log(text);
        Diagnostics::flush();
        // For "first" this is 21 + 5 + 1 = 27 bytes. It holds only for text that needs no
        // escaping.
        return stampWidth + text.toUtf8().size() + 1;
    }

    // The texts of the file's lines, each checked for its time stamp.
    QStringList texts() const
    {
        QStringList result;
        const QString all = QString::fromUtf8(contents());
        EXPECT_TRUE(all.isEmpty() || all.endsWith(u'\n'));
        for (const QString& line : all.split(u'\n', Qt::SkipEmptyParts)) {
            const auto match = lineShape.match(line);
            EXPECT_TRUE(match.hasMatch()) << line.toStdString();
            result << match.captured(2);
        }
        return result;
    }
};

TEST_F(DiagnosticsTest, firstLineCreatesFolderAndFileWithOneStampedLine)
{
    // Shows that the folders below come from the log itself and not from the fixture.
    ASSERT_FALSE(QFileInfo::exists(home.stateHome() + QStringLiteral("/Logs")));
    // Stamps have whole seconds, so the clock is read in whole seconds on both sides of the call
    // and equality is allowed.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    Diagnostics::log(QStringLiteral("db.example.net: connected"));
    Diagnostics::flush();
    const qint64 after = QDateTime::currentSecsSinceEpoch();

    const QString all = QString::fromUtf8(contents());
    const auto match = lineShape.match(all);
    ASSERT_TRUE(match.hasMatch()) << all.toStdString();
    EXPECT_EQ(match.captured(2), QStringLiteral("db.example.net: connected\n"));
    EXPECT_EQ(all.count(u'\n'), 1);

    const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODate);
    ASSERT_TRUE(stamp.isValid());
    EXPECT_EQ(stamp.timeSpec(), Qt::UTC);
    EXPECT_GE(stamp.toSecsSinceEpoch(), before);
    EXPECT_LE(stamp.toSecsSinceEpoch(), after);
}

TEST_F(DiagnosticsTest, textIsUtf8WithControlCharactersEscapedSoEveryLineStaysOne)
{
    // Text from outside (an ssh line, a server's message) must not forge a
    // line of its own, hide part of itself or reorder what a reader sees.
    struct Row {
        const char16_t* text;
        const char16_t* written;
    };
    // Accented letters, a check mark and a backslash already in the text pass unchanged. Line
    // feed, tab and return get their short escapes, other control characters two hex digits, and
    // the direction override and line separator four.
    const Row rows[] = {
        {u"na\u00efve \u2713 {said} \\n", u"na\u00efve \u2713 {said} \\n"},
        {u"one\n2026-01-01T00:00:00Z forged", u"one\\n2026-01-01T00:00:00Z forged"},
        {u"tab\there\rcr", u"tab\\there\\rcr"},
        {u"esc\u001b[2J bell\u0007 del\u007f c1\u0085", u"esc\\x1b[2J bell\\x07 del\\x7f c1\\x85"},
        {u"rtl\u202egnp.exe ls\u2028", u"rtl\\u202egnp.exe ls\\u2028"},
    };
    for (const Row& row : rows)
        Diagnostics::log(QString::fromUtf16(row.text));
    Diagnostics::flush();
    const QStringList lines = QString::fromUtf8(contents()).split(u'\n', Qt::SkipEmptyParts);
    // A line break that slipped through would make more lines than rows.
    ASSERT_EQ(lines.size(), qsizetype(std::size(rows)));
    for (size_t i = 0; i < std::size(rows); ++i)
        EXPECT_EQ(lines.at(qsizetype(i)).mid(stampWidth), QString::fromUtf16(rows[i].written));
}

TEST_F(DiagnosticsTest, theLogIsForTheUserAlone)
{
    Diagnostics::log(QStringLiteral("db.example.net: connected"));
    Diagnostics::flush();
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(logPath()).constData(), &info), 0);
    // Compared exactly, so a mode that is too narrow fails as well as one that is too wide.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(logFolder()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(DiagnosticsTest, appendsToWhatIsThere)
{
    seed("2025-03-07T14:05:09Z an earlier run\n");
    Diagnostics::log(QStringLiteral("one"));
    Diagnostics::log(QStringLiteral("two"));
    Diagnostics::flush();
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("an earlier run"), QStringLiteral("one"),
                                    QStringLiteral("two")}));
}

TEST_F(DiagnosticsTest, stateHomeFallsBackToLocalStateUnderHome)
{
    const QString fallback = home.home() + QStringLiteral("/.local/state/Logs/Corvane/Corvane.log");
    const std::pair<std::optional<QByteArray>, const char*> settings[] = {
        {std::nullopt, "unset"},
        {QByteArray(""), "empty"},
        {QByteArray("relative/state"), "relative"}};
    for (const auto& [value, label] : settings) {
        // The old value returns at the end of each pass, but the flush comes after the loop. A
        // line must therefore go to the location that held when it was logged, not when it is
        // written.
        const EnvironmentChange change("XDG_STATE_HOME", value);
        Diagnostics::rereadEnvironment();
        Diagnostics::log(QString::fromLatin1(label));
    }
    Diagnostics::flush();
    // The last change is undone by now, so the log is pointed back at this test's own state
    // folder.
    Diagnostics::rereadEnvironment();

    const QStringList lines = QString::fromUtf8(read(fallback)).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.at(0).endsWith(QStringLiteral("Z unset")));
    EXPECT_TRUE(lines.at(1).endsWith(QStringLiteral("Z empty")));
    EXPECT_TRUE(lines.at(2).endsWith(QStringLiteral("Z relative")));
    EXPECT_FALSE(QFileInfo::exists(home.stateHome() + QStringLiteral("/Logs")));
    // A relative value must not be resolved against the working directory.
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("relative/state")));
}

// 100-byte lines numbered from 0, so the cut point can be read off the file.
QByteArray numberedLines(int count)
{
    // Each line is 5 + 5 + 89 + 1 = 100 bytes.
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += QByteArray("line ") + QByteArray::number(i).rightJustified(5, '0') +
                 QByteArray(89, '.') + '\n';
    return bytes;
}

TEST_F(DiagnosticsTest, exactlyOneMillionBytesIsNotCutButTheNextLineIs)
{
    const QByteArray full = numberedLines(10'000);
    ASSERT_EQ(full.size(), 1'000'000);
    seed(full);

    const qsizetype first = logged(QStringLiteral("first"));
    const QByteArray afterFirst = contents();
    // The size is looked at before a line is added: at exactly 1,000,000 the file is not over the
    // limit, so it may grow past it by this one line.
    ASSERT_EQ(afterFirst.size(), 1'000'000 + first);
    EXPECT_TRUE(afterFirst.startsWith(full));

    const qsizetype second = logged(QStringLiteral("second"));
    const QByteArray cut = contents();
    // The last 500,000 bytes begin 23 bytes into line 5000; the file now
    // begins at line 5001 and holds everything after it.
    EXPECT_LE(cut.size(), 500'000 + second);
    EXPECT_TRUE(cut.startsWith("line 05001."));
    EXPECT_EQ(cut.size(), 4'999 * 100 + first + second);
    // What is kept is the old file's tail, byte for byte.
    EXPECT_TRUE(afterFirst.endsWith(cut.left(cut.size() - second)));
    const QStringList lines = QString::fromUtf8(cut).split(u'\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4'999 + 2);
    EXPECT_EQ(lineShape.match(lines.at(4'999)).captured(2), QStringLiteral("first"));
    EXPECT_EQ(lineShape.match(lines.at(5'000)).captured(2), QStringLiteral("second"));
}

struct CutCase {
    const char* name;
    QByteArray before;
    QByteArray kept;
};

// Keeps a failure from printing a million bytes of case data.
void PrintTo(const CutCase& c, std::ostream* out)
{
    *out << c.name;
}

// The fixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DiagnosticsCutTest : public DiagnosticsTest, public ::testing::WithParamInterface<CutCase> {};

TEST_P(DiagnosticsCutTest, keepsTheTailFromALineBoundary)
{
    const CutCase& c = GetParam();
    seed(c.before);
    logged(QStringLiteral("after the cut"));
    const QByteArray all = contents();
    ASSERT_TRUE(all.startsWith(c.kept)) << "size " << all.size();
    // Everything past the kept bytes must be the one new line.
    const QByteArray line = all.mid(c.kept.size());
    EXPECT_TRUE(lineShape.match(QString::fromUtf8(line)).hasMatch());
    EXPECT_TRUE(line.endsWith(" after the cut\n"));
    EXPECT_EQ(line.count('\n'), 1);
}

// Each file is 1,000,001 bytes, one over the limit. With no line feed in the last 500,000 bytes
// they are all kept; with one only at the very end nothing is. In the third, the tail starts with
// 499 of the 'a' bytes and a line feed, which leaves the 499,500 'b' bytes; the line feed after
// "head" lies before the tail and must not count.
const CutCase cutCases[] = {
    {"noLineFeedInTail", QByteArray(1'000'001, 'x'), QByteArray(500'000, 'x')},
    {"lineFeedIsLastByte", QByteArray(1'000'000, 'x') + '\n', QByteArray()},
    {"firstLineFeedOfTheTailNotOfTheFile",
     QByteArray("head\n") + QByteArray(500'495, 'a') + '\n' + QByteArray(499'500, 'b'),
     QByteArray(499'500, 'b')},
};

INSTANTIATE_TEST_SUITE_P(Sizes, DiagnosticsCutTest, ::testing::ValuesIn(cutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DiagnosticsTest, linesFromTwoThreadsArriveWholeInEachThreadsOrder)
{
    constexpr int perThread = 500;
    // Has no spaces, so a line splits into exactly three parts. A thousand such lines stay under
    // 330,000 bytes, well below the size at which the file is cut.
    const QString payload(300, u'~');
    const auto writer = [&](QChar name) {
        for (int i = 0; i < perThread; ++i)
            Diagnostics::log(QString(name) + u' ' + QString::number(i) + u' ' + payload);
    };
    std::thread a(writer, u'A');
    std::thread b(writer, u'B');
    // Both threads must be done before the flush, or lines logged after it could be missing.
    a.join();
    b.join();
    Diagnostics::flush();

    const QStringList lines = texts();
    ASSERT_EQ(lines.size(), 2 * perThread);
    // The next number due from A and from B. How the two interleave is left open.
    int next[2] = {0, 0};
    for (const QString& line : lines) {
        const QStringList parts = line.split(u' ');
        ASSERT_EQ(parts.size(), 3) << line.toStdString();
        ASSERT_TRUE(parts.at(0) == u"A" || parts.at(0) == u"B") << line.toStdString();
        EXPECT_EQ(parts.at(2), payload);
        int& expected = next[parts.at(0) == u"A" ? 0 : 1];
        EXPECT_EQ(parts.at(1).toInt(), expected) << line.toStdString();
        ++expected;
    }
}

TEST_F(DiagnosticsTest, callOrderHoldsAcrossThreads)
{
    Diagnostics::log(QStringLiteral("from main"));
    // Joining at once puts this call clearly between the other two.
    std::thread([] { Diagnostics::log(QStringLiteral("from worker")); }).join();
    Diagnostics::log(QStringLiteral("from main again"));
    Diagnostics::flush();
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("from main"), QStringLiteral("from worker"),
                                    QStringLiteral("from main again")}));
}

TEST_F(DiagnosticsTest, testEnvironmentTurnsTheLogOff)
{
    // Only the name counts, not its value.
    for (const QByteArray& value : {QByteArray(""), QByteArray("/tmp/run.xctestconfiguration")}) {
        const EnvironmentChange change("CORVANE_TEST_HOST", value);
        Diagnostics::rereadEnvironment();
        Diagnostics::log(QStringLiteral("never written"));
        Diagnostics::flush();
        // Not even the folder may be created while the log is off.
        EXPECT_TRUE(QDir(home.stateHome()).isEmpty());
    }
    // The variable is back to its earlier state, but the log stays off until the environment is
    // read again.
    Diagnostics::rereadEnvironment();
    Diagnostics::log(QStringLiteral("on again"));
    Diagnostics::flush();
    EXPECT_EQ(texts(), QStringList{QStringLiteral("on again")});
}

TEST_F(DiagnosticsTest, unwritableFolderLosesTheLineAndTheNextTriesAgain)
{
    // A plain file where the folder belongs: no permission trick, so it holds as root too.
    const QString blocker = home.stateHome() + QStringLiteral("/Logs");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    Diagnostics::log(QStringLiteral("lost"));
    Diagnostics::flush();
    EXPECT_TRUE(QFileInfo(blocker).isFile());
    EXPECT_EQ(QFileInfo(blocker).size(), 0);

    ASSERT_TRUE(QFile::remove(blocker));
    // Nothing is reread in between, so the log itself has to try the folder again after a failure.
    Diagnostics::log(QStringLiteral("kept"));
    Diagnostics::flush();
    EXPECT_EQ(texts(), QStringList{QStringLiteral("kept")});
}

TEST_F(DiagnosticsTest, fileThatCannotBeOpenedLosesTheLine)
{
    // Makes a folder where the log file belongs, which can't be opened for writing whatever the
    // user's rights.
    ASSERT_TRUE(QDir().mkpath(logPath()));
    Diagnostics::log(QStringLiteral("lost"));
    Diagnostics::flush();
    EXPECT_TRUE(QFileInfo(logPath()).isDir());
    EXPECT_TRUE(QDir(logPath()).isEmpty());
}

} // namespace
