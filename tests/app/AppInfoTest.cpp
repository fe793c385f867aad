// The running version and the comparison of dotted versions.
#include "app/AppInfo.h"

#include "support/IsolatedHome.h"

#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::test;

// Checks how version text becomes numbers and how two versions are ordered. The first case ties
// the built-in version to the build script; the others feed literal text to the parser, directly
// or through the comparison. The comparison has three outcomes: true or false for two versions,
// and nullopt once either side is not a version, so "not newer" and "not comparable" stay apart.
class AppInfoTest : public HomeTest {};

TEST_F(AppInfoTest, theVersionIsTheProjectVersion)
{
    // Read from CMakeLists.txt itself, not from what the build passed on.
    QFile lists(QStringLiteral(CORVANE_SOURCE_DIR "/CMakeLists.txt"));
    // Stops here on failure, since an unopened file would read as empty and the pattern would seem
    // to be at fault.
    ASSERT_TRUE(lists.open(QIODevice::ReadOnly));
    // `\s+` also spans line breaks, so the call may be wrapped over several lines.
    const QRegularExpression project(
        QStringLiteral(R"(project\(\s*corvane\s+VERSION\s+([0-9.]+))"));
    const QRegularExpressionMatch match = project.match(QString::fromUtf8(lists.readAll()));
    ASSERT_TRUE(match.hasMatch());
    EXPECT_EQ(AppInfo::version(), match.captured(1));
    // A single number such as "3" would match the pattern too, but it is no version and could not
    // be compared with anything.
    EXPECT_TRUE(AppInfo::parts(AppInfo::version()).has_value());
}

TEST_F(AppInfoTest, isNewer)
{
    struct Case {
        const char* a;
        const char* b;
        std::optional<bool> newer;
    };
    // Absent trailing parts count as zero, so 1.2 and 1.2.0 are equal and neither is newer. Parts
    // compare as numbers: 1.10 beats 1.9 because 10 > 9, where text order says the opposite. A
    // part must fit a signed 64-bit integer: 9223372036854775807 is accepted, one more is not.
    const Case cases[] = {
        {"1.10", "1.9", true},
        {"1.9", "1.10", false},
        {"1.2", "1.2.0", false},
        {"1.2.0", "1.2", false},
        {"1.2", "1.2", false},
        {"1.2.1", "1.2", true},
        {"1.2", "1.2.1", false},
        {"2.0", "1.99.99", true},
        {"1.02", "1.2", false}, // leading zeros are the same number
        {"+1.0", "0.9", true},
        {"-1.0", "0.0", false},
        {"0.0", "-1.0", true},
        {"9223372036854775807.0", "9223372036854775806.0", true},
        {"-9223372036854775808.0", "0.0", false},
        // Not versions.
        {"1.2", "word", std::nullopt},
        {"word", "1.2", std::nullopt},
        {"3", "2.0", std::nullopt},
        {"2.0", "3", std::nullopt},
        {"1..2", "1.2", std::nullopt},
        {"1.2.", "1.2", std::nullopt},
        {".1.2", "1.2", std::nullopt},
        {"", "1.2", std::nullopt},
        {".", "1.2", std::nullopt},
        {"1.2a", "1.2", std::nullopt},
        {"1.2 ", "1.2", std::nullopt},
        {" 1.2", "1.2", std::nullopt},
        {"1.+", "1.2", std::nullopt},
        {"1.-", "1.2", std::nullopt},
        {"1.0x10", "1.2", std::nullopt},
        {"9223372036854775808.0", "1.2", std::nullopt},
        {"-9223372036854775809.0", "1.2", std::nullopt},
    };
    for (const Case& c : cases) {
        const QString a = QString::fromUtf8(c.a);
        const QString b = QString::fromUtf8(c.b);
        // Compares optionals, so an expected false does not accept nullopt.
        EXPECT_EQ(AppInfo::isNewer(a, b), c.newer) << c.a << " than " << c.b;
    }
}

TEST_F(AppInfoTest, onlyAsciiDigitsCount)
{
    // Arabic-Indic digits one and two.
    EXPECT_EQ(AppInfo::isNewer(QStringLiteral("1.\u0662"), QStringLiteral("1.1")), std::nullopt);
}

TEST_F(AppInfoTest, parts)
{
    EXPECT_EQ(AppInfo::parts(QStringLiteral("1.10.3")), (QList<qint64>{1, 10, 3}));
    // A sign belongs to its own part and may stand in front of later parts too.
    EXPECT_EQ(AppInfo::parts(QStringLiteral("-4.+5")), (QList<qint64>{-4, 5}));
    EXPECT_EQ(AppInfo::parts(QStringLiteral("12")), std::nullopt);
}
