// The desktop's language from the locale variables, as a first run takes it.
#include "language/DesktopLanguage.h"

#include "language/Language.h"

#include <gtest/gtest.h>

using namespace corvane;

namespace {

// One case: the four variables from the strongest to the weakest, then the language code expected.
// The tables below fill it by position, so the order of the fields matters. An empty string stands
// for a variable that is not set.
struct Row {
    const char* language;
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
};

QStringList codes(std::initializer_list<const char*> list)
{
    QStringList out;
    for (const char* code : list)
        out.append(QString::fromLatin1(code));
    return out;
}

// Also filled by position: LANGUAGE, LC_ALL, LC_MESSAGES, LANG. An empty C string becomes an empty
// QString.
LocaleVariables variables(const Row& row)
{
    return {QString::fromUtf8(row.language), QString::fromUtf8(row.lcAll),
            QString::fromUtf8(row.lcMessages), QString::fromUtf8(row.lang)};
}

// Names the failing row in the test output, since the rows of a table share one EXPECT_EQ.
std::string describe(const Row& row)
{
    return std::string("LANGUAGE=") + row.language + " LC_ALL=" + row.lcAll +
           " LC_MESSAGES=" + row.lcMessages + " LANG=" + row.lang;
}

} // namespace

// Portuguese is missing from the offered list on purpose: its rows show a set variable ending in
// English instead of passing the choice on. With LANGUAGE "pt_BR:pt" and LANG "ar_EG.UTF-8" the
// result is "en", not "ar", while "pt_BR:pt:de:fr" reaches "de" within the same variable.
TEST(DesktopLanguage, theFirstSetVariableDecidesAndOnlyOfferedLanguagesAreTaken)
{
    const QStringList offered = codes({"en", "de", "fr", "es", "ar", "he", "ja", "ru"});
    const Row rows[] = {
        // Nothing set: English.
        {"", "", "", "", "en"},
        // LANG alone, in its usual shapes.
        {"", "", "", "ar_EG.UTF-8", "ar"},
        {"", "", "", "de_DE.UTF-8@euro", "de"},
        {"", "", "", "de_DE@euro", "de"},
        {"", "", "", "fr", "fr"},
        {"", "", "", "ja_JP.eucJP", "ja"},
        {"", "", "", "C", "en"},
        {"", "", "", "POSIX", "en"},
        {"", "", "", "C.UTF-8", "en"},
        {"", "", "", "en_GB.UTF-8", "en"},
        // No table for it: English.
        {"", "", "", "pt_BR.UTF-8", "en"},
        {"", "", "", "@euro", "en"},
        // LC_MESSAGES over LANG, LC_ALL over both, LANGUAGE over all.
        {"", "", "ru_RU.UTF-8", "ar_EG.UTF-8", "ru"},
        {"", "ja_JP.UTF-8", "ru_RU.UTF-8", "ar_EG.UTF-8", "ja"},
        {"he", "ja_JP.UTF-8", "ru_RU.UTF-8", "ar_EG.UTF-8", "he"},
        // The first that is set decides, even for English or a missing table.
        {"", "C", "", "ar_EG.UTF-8", "en"},
        {"", "", "pt_PT.UTF-8", "de_DE.UTF-8", "en"},
        // LANGUAGE: the first entry Corvane has wins; empty entries are skipped.
        {"pt_BR:pt:de:fr", "", "", "ar_EG.UTF-8", "de"},
        {"::es", "", "", "", "es"},
        {"en_US:ar", "", "", "ar_EG.UTF-8", "en"},
        {"pt_BR:pt", "", "", "ar_EG.UTF-8", "en"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(desktopLanguage(variables(row), offered), QString::fromLatin1(row.expected))
            << describe(row);
}

// The locale's underscore matches the hyphen of the table's code, so zh_TW finds "zh-TW". There is
// no "zh-CN" in the list, so zh_CN falls back to "zh", as both Portuguese territories do to "pt".
TEST(DesktopLanguage, aTerritoryIsItsOwnTableOnlyWhereOneExists)
{
    const Row rows[] = {
        {"", "", "", "pt_BR.UTF-8", "pt"},
        {"", "", "", "pt_PT.UTF-8", "pt"},
        {"", "", "", "zh_TW.UTF-8", "zh-TW"},
        {"", "", "", "zh_CN.UTF-8", "zh"},
    };
    const QStringList offered = codes({"en", "pt", "zh", "zh-TW"});
    for (const Row& row : rows)
        EXPECT_EQ(desktopLanguage(variables(row), offered), QString::fromLatin1(row.expected))
            << describe(row);
}

// Uses the list the program itself loads, so the expectations depend on its contents: Arabic and
// Czech must be in it, and Korean must not, or the last case would no longer give English.
TEST(DesktopLanguage, theShippedLanguageListIsWhatIsOffered)
{
    QStringList offered;
    for (const Language::Info& info : Language::languages())
        offered.append(info.code);
    // Stops the test here when Arabic is missing or the list is empty, before the comparisons that
    // rely on it.
    ASSERT_TRUE(offered.contains(QStringLiteral("ar")));
    EXPECT_EQ(desktopLanguage({{}, {}, {}, QStringLiteral("ar_EG.UTF-8")}, offered),
              QStringLiteral("ar"));
    EXPECT_EQ(desktopLanguage({{}, {}, {}, QStringLiteral("cs_CZ.UTF-8")}, offered),
              QStringLiteral("cs"));
    EXPECT_EQ(desktopLanguage({{}, {}, {}, QStringLiteral("ko_KR.UTF-8")}, offered),
              QStringLiteral("en"));
}

// The environment belongs to the whole process, so the test saves the four variables, sets its own
// values, reads them and puts the old ones back.
TEST(DesktopLanguage, theVariablesAreReadFromTheEnvironment)
{
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    QByteArray saved[4];
    bool wasSet[4];
    for (int i = 0; i < 4; ++i) {
        // qgetenv gives an empty value both for an unset variable and for one set to nothing, so
        // whether it was set is kept separately.
        wasSet[i] = qEnvironmentVariableIsSet(names[i]);
        saved[i] = qgetenv(names[i]);
    }
    qputenv("LANGUAGE", "fr:de");
    // LC_ALL is removed to show that an unset variable is read as an empty string, whatever the
    // caller's environment held.
    qunsetenv("LC_ALL");
    qputenv("LC_MESSAGES", "ru_RU.UTF-8");
    qputenv("LANG", "ar_EG.UTF-8");
    const LocaleVariables read = LocaleVariables::fromEnvironment();
    // The values are already copied into read, so the environment is restored before the
    // comparison. A variable that was not set is removed again, not left behind empty.
    for (int i = 0; i < 4; ++i) {
        if (wasSet[i])
            qputenv(names[i], saved[i]);
        else
            qunsetenv(names[i]);
    }
    EXPECT_EQ(read,
              (LocaleVariables{QStringLiteral("fr:de"), QString(), QStringLiteral("ru_RU.UTF-8"),
                               QStringLiteral("ar_EG.UTF-8")}));
}
