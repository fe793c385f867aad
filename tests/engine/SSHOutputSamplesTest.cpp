// Replays kept captures of real `ssh -v` output through the reader.
#include "SSHScenarios.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

namespace {

const QString kFolder = QStringLiteral(CORVANE_SSH_SAMPLES);

class SSHOutputSample : public ::testing::TestWithParam<QString> {};

TEST_P(SSHOutputSample, replaysToTheRightEnding)
{
    QFile file(kFolder + QLatin1Char('/') + GetParam() + QStringLiteral(".txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "missing sample " << GetParam().toStdString();
    QStringList lines;
    Ports ports;
    QString token;
    for (const QString& line :
         QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The # lines are headers that carry what the log lines lack. The section from field 1 is
        // all the text after the first colon, so "# local port: 54099" gives " 54099" and then
        // 54099. Other # lines are dropped.
        if (line.startsWith(QLatin1String("# local port: ")))
            ports.local = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        else if (line.startsWith(QLatin1String("# remote port: ")))
            ports.remote = line.section(QLatin1Char(':'), 1).trimmed().toInt();
        else if (line.startsWith(QLatin1String("# token: ")))
            token = line.section(QLatin1Char(':'), 1).trimmed();
        else if (!line.startsWith(QLatin1Char('#')))
            lines.append(line);
    }
    // toInt() gives 0 for text that is no number, so an unreadable local port ends the test here,
    // before judge() gets it.
    ASSERT_GT(ports.local, 0);
    const QString verdict = judge(GetParam(), replay(lines, token), ports);
    EXPECT_TRUE(verdict.isEmpty()) << verdict.toStdString();
}

TEST_P(SSHOutputSample, doesNotComeUpWhenItsLastLinesAreCut)
{
    // Everything up to the line that announces the forwarding must not be
    // enough: the same sample without its establishing line stays down.
    QFile file(kFolder + QLatin1Char('/') + GetParam() + QStringLiteral(".txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines;
    for (const QString& line :
         QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (!line.startsWith(QLatin1Char('#')))
            lines.append(line);
    }
    SSHOutput output;
    QStringList before;
    for (const QString& line : lines) {
        // Channel events go neither to read() nor into before, so the replayed lines are the ones
        // read() turned down.
        if (SSHOutput::channel(line))
            continue;
        // read() gives true at the establishing line, which is then left out of before. If no line
        // does so, the whole sample is replayed and must stay down too.
        if (output.read(line))
            break;
        before.append(line);
    }
    EXPECT_FALSE(replay(before, QString()).established);
}

INSTANTIATE_TEST_SUITE_P(Captures, SSHOutputSample, ::testing::ValuesIn(scenarioNames()),
                         [](const auto& info) {
                             QString name = info.param;
                             // gtest allows only letters, digits and underscores in these names.
                             // The copy is needed because info.param is const and replace() works
                             // in place.
                             return name.replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
                         });

} // namespace
