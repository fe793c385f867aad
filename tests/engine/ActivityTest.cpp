/*
 * Pins down how an Activity compares, counts its drops and puts itself into words: the summary
 * line, the refusal line, the short row note, the "ago" wording and clock times. The methods that
 * depend on the present moment take it as an argument, so the tests pass fixed times from today(),
 * yesterday() and tomorrow() and the real clock plays no part. ActivityTest sets the surroundings
 * that decide the expected text, a time zone for the suite and a default locale for each test. The
 * expected times go through the same default locale as the code under test, so the helpers must be
 * called while that locale is in force.
 */
#include "engine/Activity.h"

#include "language/Language.h"
#include "support/QtPrinters.h"

#include <QLocale>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>

using namespace corvane;

namespace {

// A fixed day in a zone that is never UTC, so local and UTC calendar days differ
// around midnight.
const QDate kToday(2024, 5, 14);

// The value is in local time, so the instant it stands for depends on the zone in force when it is
// converted. In Berlin in May, two hours ahead of UTC, today(0, 30) is 22:30 UTC on 13 May.
QDateTime today(int hour, int minute, int second = 0)
{
    return QDateTime(kToday, QTime(hour, minute, second));
}
QDateTime yesterday(int hour, int minute, int second = 0)
{
    return QDateTime(kToday.addDays(-1), QTime(hour, minute, second));
}
QDateTime tomorrow(int hour, int minute)
{
    return QDateTime(kToday.addDays(1), QTime(hour, minute));
}

// Wraps the text in the Unicode marks FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, which keep
// the writing direction of a time or an address from disturbing the sentence around it.
QString isolated(const QString& text)
{
    return QChar(0x2068) + text + QChar(0x2069);
}

// Converts to local time first, so a date given in UTC yields the same text. QLocale() is the
// default at the moment of the call, so the expectation follows QLocale::setDefault.
QString timeOnly(const QDateTime& date)
{
    return isolated(QLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat));
}
QString dateAndTime(const QDateTime& date)
{
    return isolated(QLocale().toString(date.toLocalTime(), QLocale::ShortFormat));
}
QString joined(const QStringList& parts)
{
    return parts.join(QStringLiteral(" \u00B7 "));
}

// The static members hold the process's own TZ while a suite runs, and m_locale holds the default
// locale while one test runs. Derived parameter fixtures share these statics; that works because
// suites run one after another and each restores TZ before the next saves it.
class ActivityTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        s_tz = qgetenv("TZ");
        // qgetenv gives an empty array both for an unset and for an empty variable, so this flag
        // is what tells the two apart when restoring.
        s_hadTz = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", "Europe/Berlin");
        // Changing the environment alone need not reach the C library, which keeps the zone it
        // read earlier; tzset makes it read TZ again.
        tzset();
    }
    static void TearDownTestSuite()
    {
        // An unset TZ must be removed again rather than set to an empty string, since an empty
        // value means UTC and not the system's zone.
        if (s_hadTz)
            qputenv("TZ", s_tz);
        else
            qunsetenv("TZ");
        tzset();
    }
    void SetUp() override
    {
        // In Berlin 00:00:30 is 22:00:30 UTC on the day before, so the dates differ. In UTC itself
        // they would be equal and the midnight tests could not tell local days from UTC days. A
        // failure here also keeps the test body from running.
        ASSERT_NE(today(0, 0, 30).toUTC().date(), kToday) << "the test zone must be east of UTC";
        m_locale = QLocale();
        // Fixes the short date and time formats, which would otherwise follow the settings of the
        // machine running the tests.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    void TearDown() override { QLocale::setDefault(m_locale); }

private:
    static inline QByteArray s_tz;
    static inline bool s_hadTz = false;
    QLocale m_locale;
};

// ---- equality -------------------------------------------------------------

struct ChangeCase {
    // Also used as the suffix of the test's name, so it must be unique within the table and hold
    // only letters, digits and underscores.
    const char* name;
    std::function<void(Activity&)> change;
};

// GoogleTest finds this by argument-dependent lookup, so a failure names the case instead of
// dumping the bytes of the struct.
void PrintTo(const ChangeCase& c, std::ostream* os)
{
    *os << c.name;
}

class ActivityFieldTest : public ::testing::TestWithParam<ChangeCase> {};

// Copies a filled activity, checks that the copies are equal, then lets the case alter one of
// them. Nothing detects a new field by itself: whoever adds one to Activity has to add a case to
// the table as well.
TEST_P(ActivityFieldTest, everyFieldTakesPartInEquality)
{
    Activity a;
    // These two are filled so that a case can take the value away or move it; resetting an absent
    // lastUsed would change nothing and the copies would stay equal.
    a.lastUsed = today(9, 0);
    a.drops = {today(8, 0)};
    Activity b = a;
    ASSERT_EQ(a, b);
    GetParam().change(b);
    EXPECT_FALSE(a == b);
}

// "dropMoved" keeps the list at one entry and shifts it from 8:00 to 8:01, so comparing only the
// lengths would not pass. "refusal" covers an absent refusal against a present one, not its single
// fields.
INSTANTIATE_TEST_SUITE_P(
    Fields, ActivityFieldTest,
    ::testing::Values(ChangeCase{"open", [](Activity& a) { a.open = 1; }},
                      ChangeCase{"lastUsed", [](Activity& a) { a.lastUsed = today(9, 1); }},
                      ChangeCase{"lastUsedAbsent", [](Activity& a) { a.lastUsed.reset(); }},
                      ChangeCase{"connectedSince",
                                 [](Activity& a) { a.connectedSince = today(9, 0); }},
                      ChangeCase{"carried", [](Activity& a) { a.carried = 1; }},
                      ChangeCase{"dropsAdded", [](Activity& a) { a.drops.append(today(8, 30)); }},
                      ChangeCase{"dropMoved", [](Activity& a) { a.drops = {today(8, 1)}; }},
                      ChangeCase{"refusal",
                                 [](Activity& a) {
                                     a.refusal = ServiceRefusal{QStringLiteral("localhost"), 1,
                                                                QStringLiteral("refused"),
                                                                today(9, 0), true};
                                 }}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST(ActivityInitialTest, startsEmpty)
{
    const Activity a;
    EXPECT_EQ(a.open, 0);
    EXPECT_FALSE(a.lastUsed.has_value());
    EXPECT_FALSE(a.connectedSince.has_value());
    EXPECT_EQ(a.carried, 0);
    EXPECT_TRUE(a.drops.isEmpty());
}

// ---- the summary line -----------------------------------------------------

TEST_F(ActivityTest, aFreshActivityIsNotUsedYetAlone)
{
    EXPECT_EQ(Activity().line(today(12, 0)), QStringLiteral("not used yet"));
}

// The parts come in a fixed order: open count, connections since the connect time, drops today. Of
// the two drops only the one at 8:00 today counts, hence "1 time", and lastUsed is set but gets no
// part here.
TEST_F(ActivityTest, openConnectionsAConnectedPeriodAndADropTodayMakeThreeParts)
{
    Activity a;
    a.open = 2;
    a.lastUsed = today(9, 0);
    a.connectedSince = today(9, 15);
    a.carried = 5;
    a.drops = {yesterday(20, 0), today(8, 0)};
    const QString line = a.line(today(12, 0));
    EXPECT_EQ(line, joined({QStringLiteral("2 open"),
                            QStringLiteral("5 connections since ") + timeOnly(today(9, 15)),
                            QStringLiteral("dropped 1 time today")}));
    EXPECT_EQ(line.split(QStringLiteral(" \u00B7 ")).size(), 3);
}

// The same field reads differently by day: 9:05 today shows the time alone, while 22:40 yesterday
// needs the date too.
TEST_F(ActivityTest, withNothingOpenTheLastUseIsShown)
{
    Activity a;
    a.lastUsed = today(9, 5);
    EXPECT_EQ(a.line(today(12, 0)), QStringLiteral("last used ") + timeOnly(today(9, 5)));
    a.lastUsed = yesterday(22, 40);
    EXPECT_EQ(a.line(today(12, 0)), QStringLiteral("last used ") + dateAndTime(yesterday(22, 40)));
}

// The list of drops is not empty, yet its count for today is 0, and a count of 0 leaves the part
// out instead of printing a zero.
TEST_F(ActivityTest, onlyYesterdaysDropsLeaveNoDropPart)
{
    Activity a;
    a.lastUsed = today(9, 5);
    a.drops = {yesterday(23, 0), yesterday(23, 30)};
    EXPECT_EQ(a.line(today(12, 0)), QStringLiteral("last used ") + timeOnly(today(9, 5)));
}

struct CountedCase {
    int carried;
    int drops;
    const char16_t* connections;
    // Null for the case without drops; the test reads it only when drops is above 0.
    const char16_t* dropped;
};

void PrintTo(const CountedCase& c, std::ostream* os)
{
    *os << c.carried << " carried, " << c.drops << " drops";
}

// Takes WithParamInterface rather than TestWithParam, because ActivityTest already derives from
// ::testing::Test and a second such base would be ambiguous.
class ActivityCountedTest : public ActivityTest,
                            public ::testing::WithParamInterface<CountedCase> {};

TEST_P(ActivityCountedTest, countedPartsTakeTheEnglishPluralForm)
{
    Activity a;
    a.open = 1;
    a.connectedSince = yesterday(18, 0);
    a.carried = GetParam().carried;
    // Puts the drops at 01:00, 01:01 and so on, all on the current day. The index serves as the
    // minute, so a case may ask for at most 60.
    for (int i = 0; i < GetParam().drops; ++i)
        a.drops.append(today(1, i));
    QStringList parts = {QStringLiteral("1 open"), QString::fromUtf16(GetParam().connections) +
                                                       dateAndTime(yesterday(18, 0))};
    // The two counts treat zero differently: "0 connections since" is still printed, while no
    // drops means no part at all.
    if (GetParam().drops > 0)
        parts.append(QString::fromUtf16(GetParam().dropped));
    EXPECT_EQ(a.line(today(12, 0)), joined(parts));
}

// Zero takes the plural, and 11 shows that the form depends on the whole number and not on its
// last digit.
INSTANTIATE_TEST_SUITE_P(
    Counts, ActivityCountedTest,
    ::testing::Values(CountedCase{0, 0, u"0 connections since ", nullptr},
                      CountedCase{1, 1, u"1 connection since ", u"dropped 1 time today"},
                      CountedCase{2, 2, u"2 connections since ", u"dropped 2 times today"},
                      CountedCase{11, 3, u"11 connections since ", u"dropped 3 times today"}));

// Walks one activity through German and Polish. The language supplies the words and plural forms,
// while the clock times keep coming from the default QLocale, which stays German throughout.
TEST_F(ActivityTest, theLineFollowsTheInterfaceLanguage)
{
    Activity a;
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(a.line(today(12, 0)), QStringLiteral("noch nicht benutzt"));

    a.lastUsed = today(9, 5);
    EXPECT_EQ(a.line(today(12, 0)), QStringLiteral("zuletzt benutzt ") + timeOnly(today(9, 5)));

    a.open = 2;
    a.connectedSince = today(9, 15);
    a.carried = 1;
    a.drops = {today(8, 0)};
    EXPECT_EQ(a.line(today(12, 0)),
              joined({QStringLiteral("2 offen"),
                      QStringLiteral("1 Verbindung seit ") + timeOnly(today(9, 15)),
                      QStringLiteral("heute 1-mal abgebrochen")}));

    // Polish has more than two plural forms, so 5 open and 2 connections are chosen to need
    // different ones. connectedSince is still 9:15 from the German part.
    ASSERT_TRUE(Language::use(QStringLiteral("Polish")));
    a.open = 5;
    a.carried = 2;
    a.drops = {today(8, 0), today(8, 30)};
    EXPECT_EQ(a.line(today(12, 0)),
              joined({QStringLiteral("5 otwartych"),
                      QStringLiteral("2 po\u0142\u0105czenia od ") + timeOnly(today(9, 15)),
                      QStringLiteral("dzi\u015B zerwane 2 razy")}));
}

// ---- the refusing service -------------------------------------------------

TEST_F(ActivityTest, serviceRefusalLineNamesWhereWhenAndWhy)
{
    Activity a;
    EXPECT_FALSE(a.refusalLine(today(12, 0)).has_value());
    // The values are host, port, reason, time and whether the service is on the server. The
    // refusal at 11:58 seen from 12:00 gives "2m ago".
    a.refusal = ServiceRefusal{QStringLiteral("127.0.0.1"), 5432,
                               QStringLiteral("Connection refused"), today(11, 58), true};
    const QString service = QChar(0x2068) + QStringLiteral("127.0.0.1:5432") + QChar(0x2069);
    EXPECT_EQ(a.refusalLine(today(12, 0)),
              QStringLiteral("The service at ") + service +
                  QStringLiteral(" on the server refused the last connection, 2m ago: "
                                 "Connection refused."));
    a.refusal->onServer = false;
    // The host is held without brackets and the line adds them for IPv6, because "::1:5432" would
    // not show where the address ends and the port begins.
    a.refusal->host = QStringLiteral("::1");
    EXPECT_EQ(a.refusalLine(today(12, 0)),
              QStringLiteral("The service at ") + QChar(0x2068) + QStringLiteral("[::1]:5432") +
                  QChar(0x2069) +
                  QStringLiteral(" on this machine refused the last connection, 2m ago: "
                                 "Connection refused."));

    // Only the sentence is translated; the reason is inserted as it was recorded, so "Connection
    // refused" stays English.
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(a.refusalLine(today(12, 0)),
              QStringLiteral("Der Dienst unter ") + QChar(0x2068) + QStringLiteral("[::1]:5432") +
                  QChar(0x2069) +
                  QStringLiteral(" auf diesem Rechner hat die letzte Verbindung abgewiesen, vor "
                                 "2 min: Connection refused."));
    ASSERT_TRUE(Language::use(QStringLiteral("English")));
}

// ---- the row note ---------------------------------------------------------

struct NoteCase {
    const char* name;
    int open;
    std::optional<qint64> lastUsedSecondsBack;
    // Fills connectedSince and carried, which must have no influence on the note.
    bool connected;
    std::optional<const char16_t*> note;
};

void PrintTo(const NoteCase& c, std::ostream* os)
{
    *os << c.name;
}

class ActivityNoteTest : public ActivityTest, public ::testing::WithParamInterface<NoteCase> {};

// The note takes the first that applies: the open count if above 0, else the time since the last
// use, else nothing. With 3 open and a last use 300 seconds back it reads "3 open".
TEST_P(ActivityNoteTest, isTheOpenCountElseHowLongAgoElseNothing)
{
    const QDateTime now = today(12, 0);
    Activity a;
    a.open = GetParam().open;
    if (GetParam().lastUsedSecondsBack)
        a.lastUsed = now.addSecs(-*GetParam().lastUsedSecondsBack);
    if (GetParam().connected) {
        a.connectedSince = today(8, 0);
        a.carried = 4;
    }
    const std::optional<QString> note = a.rowNote(now);
    // Must stop the test on a mismatch, since the lines below would otherwise read an expected
    // note that is not there.
    ASSERT_EQ(note.has_value(), GetParam().note.has_value());
    if (note) {
        EXPECT_EQ(*note, QString::fromUtf16(*GetParam().note));
    }
}

// Ages are cut down to whole units: 7200 seconds give "2h ago" and 90 seconds give "1m ago".
INSTANTIATE_TEST_SUITE_P(
    Notes, ActivityNoteTest,
    ::testing::Values(NoteCase{"fresh", 0, std::nullopt, false, std::nullopt},
                      NoteCase{"connectedButNeverUsed", 0, std::nullopt, true, std::nullopt},
                      NoteCase{"oneOpen", 1, std::nullopt, true, u"1 open"},
                      NoteCase{"openBeatsLastUsed", 3, 300, true, u"3 open"},
                      NoteCase{"lastUsed", 0, 7200, false, u"2h ago"},
                      NoteCase{"lastUsedWhileConnected", 0, 90, true, u"1m ago"}),
    [](const ::testing::TestParamInfo<NoteCase>& info) { return std::string(info.param.name); });

TEST_F(ActivityTest, theRowNoteFollowsTheInterfaceLanguage)
{
    Activity a;
    a.lastUsed = today(12, 0).addDays(-2);
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(a.rowNote(today(12, 0)), QStringLiteral("vor 2 Tagen"));
    a.open = 1;
    EXPECT_EQ(a.rowNote(today(12, 0)), QStringLiteral("1 offen"));
}

// ---- how long ago ---------------------------------------------------------

struct AgoCase {
    // Milliseconds before now; a negative value lies in the future.
    qint64 msBack;
    const char16_t* text;
};

void PrintTo(const AgoCase& c, std::ostream* os)
{
    *os << c.msBack << " ms back";
}

class AgoTest : public ActivityTest, public ::testing::WithParamInterface<AgoCase> {};

// The age is the difference between the two moments, rounded down to the largest unit that fits at
// least once: 59,999 ms is still "59s ago", and one millisecond more is "1m ago".
TEST_P(AgoTest, usesTheLargestWholeUnit)
{
    const QDateTime now = today(12, 0);
    EXPECT_EQ(Activity::ago(now.addMSecs(-GetParam().msBack), now),
              QString::fromUtf16(GetParam().text))
        << GetParam().msBack << " ms back";
}

// The 64-bit type carries over into the products below; 400 days are 34,560,000,000 ms, too many
// for a 32-bit int.
constexpr qint64 kSecond = 1000;
constexpr qint64 kDay = 86400 * kSecond;

// Tests each unit on both sides of its limit. Days are the largest unit, so 400 days are not
// turned into months or years, and a moment in the future reads "0s ago" instead of a negative
// age.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, AgoTest,
    ::testing::Values(AgoCase{0, u"0s ago"}, AgoCase{kSecond, u"1s ago"},
                      AgoCase{59 * kSecond, u"59s ago"}, AgoCase{60 * kSecond - 1, u"59s ago"},
                      AgoCase{60 * kSecond, u"1m ago"}, AgoCase{119 * kSecond, u"1m ago"},
                      AgoCase{120 * kSecond, u"2m ago"}, AgoCase{3599 * kSecond, u"59m ago"},
                      AgoCase{3600 * kSecond, u"1h ago"}, AgoCase{7199 * kSecond, u"1h ago"},
                      AgoCase{86399 * kSecond, u"23h ago"}, AgoCase{kDay, u"1d ago"},
                      AgoCase{2 * kDay - kSecond, u"1d ago"}, AgoCase{400 * kDay, u"400d ago"},
                      AgoCase{-1, u"0s ago"}, AgoCase{-kSecond, u"0s ago"},
                      AgoCase{-kDay, u"0s ago"}));

TEST_F(ActivityTest, agoUsesThePluralFormsOfTheInterfaceLanguage)
{
    const QDateTime now = today(12, 0);
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    // No clock change falls in these days, so addDays(-1) is exactly 24 hours and gives one whole
    // day.
    EXPECT_EQ(Activity::ago(now.addDays(-1), now), QStringLiteral("vor 1 Tag"));
    EXPECT_EQ(Activity::ago(now.addDays(-3), now), QStringLiteral("vor 3 Tagen"));
    EXPECT_EQ(Activity::ago(now.addSecs(60), now), QStringLiteral("vor 0 s"));
    ASSERT_TRUE(Language::use(QStringLiteral("Polish")));
    EXPECT_EQ(Activity::ago(now.addDays(-1), now), QStringLiteral("1 dzie\u0144 temu"));
    EXPECT_EQ(Activity::ago(now.addDays(-5), now), QStringLiteral("5 dni temu"));
}

// ---- times ----------------------------------------------------------------

TEST_F(ActivityTest, earlierTodayShowsOnlyTheTime)
{
    const QString text = Activity::time(today(9, 5), today(12, 0));
    EXPECT_EQ(text, timeOnly(today(9, 5)));
    EXPECT_FALSE(text.contains(QLocale().toString(kToday, QLocale::ShortFormat)));
    EXPECT_TRUE(text.startsWith(QChar(0x2068)));
    EXPECT_TRUE(text.endsWith(QChar(0x2069)));
}

TEST_F(ActivityTest, yesterdayShowsDateAndTime)
{
    // The two moments are only 60 seconds apart but on different calendar days, so the date
    // appears: the day decides, not the age.
    const QString text = Activity::time(yesterday(23, 59, 30), today(0, 0, 30));
    EXPECT_EQ(text, dateAndTime(yesterday(23, 59, 30)));
    EXPECT_TRUE(text.contains(QLocale().toString(kToday.addDays(-1), QLocale::ShortFormat)));
    // The short format leaves out the seconds, which is why 23:59 is found in the text for
    // 23:59:30.
    EXPECT_TRUE(text.contains(QLocale().toString(QTime(23, 59), QLocale::ShortFormat)));
    EXPECT_TRUE(text.startsWith(QChar(0x2068)));
    EXPECT_TRUE(text.endsWith(QChar(0x2069)));
}

TEST_F(ActivityTest, theSameDayIsTheLocalCalendarDay)
{
    // 00:30 here is still the previous day in UTC, 23:30 is the same UTC day as noon.
    EXPECT_EQ(Activity::time(today(0, 30), today(12, 0)), timeOnly(today(0, 30)));
    // A time later than now still shows without its date as long as the day is the same.
    EXPECT_EQ(Activity::time(today(23, 30), today(12, 0)), timeOnly(today(23, 30)));
    // In UTC these are 22:30 and 21:30 on 14 May, the same day, so a comparison of UTC days would
    // wrongly drop the date.
    EXPECT_EQ(Activity::time(tomorrow(0, 30), today(23, 30)), dateAndTime(tomorrow(0, 30)));
}

// Both arguments may come in UTC and are converted before their days are compared. today(0, 30)
// carries 13 May as its UTC date, yet counts as 14 May here.
TEST_F(ActivityTest, aTimeGivenInUtcIsShownInLocalTime)
{
    EXPECT_EQ(Activity::time(today(9, 5).toUTC(), today(12, 0)), timeOnly(today(9, 5)));
    EXPECT_EQ(Activity::time(today(0, 30).toUTC(), today(12, 0).toUTC()), timeOnly(today(0, 30)));
    EXPECT_EQ(Activity::time(yesterday(23, 0).toUTC(), today(12, 0)),
              dateAndTime(yesterday(23, 0)));
}

// The locale is looked up at each call and not remembered. An afternoon time is needed for the
// difference to show, as 15:05 reads differently on a 12-hour clock.
TEST_F(ActivityTest, timesFollowChangesOfTheLocale)
{
    const QString german = Activity::time(today(15, 5), today(16, 0));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString american = Activity::time(today(15, 5), today(16, 0));
    EXPECT_EQ(american, isolated(QLocale(QLocale::English, QLocale::UnitedStates)
                                     .toString(QTime(15, 5), QLocale::ShortFormat)));
    EXPECT_NE(german, american);
}

// ---- drops ----------------------------------------------------------------

TEST_F(ActivityTest, aDropBeforeMidnightNoLongerCountsAfterMidnight)
{
    Activity a;
    a.drops = {yesterday(23, 59, 30)};
    EXPECT_EQ(a.dropsToday(yesterday(23, 59, 45)), 1);
    EXPECT_EQ(a.dropsToday(today(0, 0, 30)), 0);
    // Counting only looks at the list; yesterday's entry stays in it until the next recordDrop.
    EXPECT_EQ(a.drops.size(), 1);
    Activity connected = a;
    connected.connectedSince = today(0, 0, 10);
    EXPECT_FALSE(connected.line(today(0, 0, 30)).contains(QStringLiteral("dropped")));
}

// recordDrop throws out entries from days other than that of the new drop and appends the new one,
// which keeps the list from growing day after day.
TEST_F(ActivityTest, recordingADropKeepsOnlyTodaysEntries)
{
    Activity a;
    a.drops = {yesterday(23, 59, 30)};
    a.recordDrop(today(0, 0, 30));
    EXPECT_EQ(a.drops, QList<QDateTime>{today(0, 0, 30)});
    EXPECT_EQ(a.dropsToday(today(0, 0, 30)), 1);

    a.drops = {yesterday(22, 0), today(1, 0), yesterday(23, 0), today(0, 30)};
    a.recordDrop(today(2, 0));
    // The kept entries stay in list order, 1:00 before 0:30, because nothing sorts them. The
    // parentheses keep the macro from splitting the braces at their commas.
    EXPECT_EQ(a.drops, (QList<QDateTime>{today(1, 0), today(0, 30), today(2, 0)}));
    EXPECT_EQ(a.dropsToday(today(2, 0)), 3);
}

TEST_F(ActivityTest, recordingTheFirstDropAddsIt)
{
    Activity a;
    a.recordDrop(today(10, 0));
    EXPECT_EQ(a.drops, QList<QDateTime>{today(10, 0)});
    // Two drops at the same moment count as two, since the list does not remove duplicates.
    a.recordDrop(today(10, 0));
    EXPECT_EQ(a.drops.size(), 2);
}

TEST_F(ActivityTest, dropsTodayCountsTheLocalCalendarDay)
{
    Activity a;
    a.drops = {today(0, 30), today(23, 30), yesterday(23, 30), tomorrow(0, 30),
               today(9, 0).toUTC()};
    // The three are 0:30, 23:30 and the 9:00 given in UTC. The one at 23:30 counts although it
    // lies after now, because only the calendar day is compared.
    EXPECT_EQ(a.dropsToday(today(12, 0)), 3);
    EXPECT_EQ(a.dropsToday(today(12, 0).toUTC()), 3);
    EXPECT_EQ(a.dropsToday(yesterday(12, 0)), 1);
}

} // namespace
