/*
 * Checks picking a language by name, looking up texts, plural forms, capitals and the change
 * notification, then the file readers, the shipped language files and the filling of placeholders.
 * A global environment writes small language files to a temporary folder and points LanguageFiles
 * at it before the first test runs. The chosen language is shared by the whole process and each
 * table, or its absence, is remembered for the run, so LanguageTest returns to English around each
 * test, and the tests about remembering have languages of their own ("Late", "Kept"). The reader
 * tests pass explicit paths and leave that shared state alone.
 */
#include "language/Language.h"

#include "language/LanguageFiles.h"
#include "language/Phrase.h"
#include "ssh/SSHKey.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>
#include <cctype>
#include <gtest/gtest.h>
#include <thread>

using namespace corvane;

namespace {

// A failed ASSERT returns only from this helper; the calling test runs on, though it is marked as
// failed. The file is closed when the QFile goes out of scope, so its bytes can be read as soon as
// the call returns. Truncate makes a second write replace the first.
void writeFile(const QString& folder, const QString& name, const QByteArray& bytes)
{
    QFile file(QDir(folder).filePath(name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Small language files that the language state reads in this test program,
// in place of the shipped ones.
class FixtureFiles : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString f = m_dir.path();
        // Order and gaps matter here. "Shouty" with the code "EN" stands before English to show
        // that only the exact "en" counts. "Missing" has no table file, while "Late" and "Kept"
        // get theirs from the tests that use them. Adding an entry changes the expected count of
        // 11 and the positions that a test checks.
        writeFile(f, QStringLiteral("languages.json"), R"({"languages": [
            {"name": "Shouty", "code": "EN", "plural": "one", "own": "SHOUTY"},
            {"name": "English", "code": "en", "plural": "one", "rtl": false, "own": "English"},
            {"name": "German", "code": "de", "plural": "one", "own": "Deutsch"},
            {"name": "Polish", "code": "pl", "plural": "polish", "own": "Polski"},
            {"name": "Russian", "code": "ru", "plural": "east-slavic", "own": "Русский"},
            {"name": "Turkish", "code": "tr", "plural": "one", "own": "Türkçe"},
            {"name": "Hebrew", "code": "he", "plural": "hebrew", "rtl": true, "own": "עברית"},
            {"name": "Missing", "code": "xx"},
            {"name": "Late", "code": "late"},
            {"name": "Broken", "code": "broken"},
            {"name": "Kept", "code": "kept"}
        ]})");
        // There is no "language:Missing" entry, which is what makes the chooser fall back to the
        // bare key for that language.
        writeFile(f, QStringLiteral("strings.json"), R"({"strings": [
            {"text": "Connect"},
            {"text": "{count} open", "plural": {"one": "{count} open", "other": "{count} open"}},
            {"key": "language:English", "text": "English"},
            {"key": "language:German", "text": "German"},
            {"key": "language:Polish", "text": "Polish"}
        ]})");
        // The text differs from the key on purpose: if English ever read this table, "Connect"
        // would come out as "EN TABLE".
        writeFile(f, QStringLiteral("en.json"),
                  R"({"strings": {"Connect": {"text": "EN TABLE"}}})");
        writeFile(f, QStringLiteral("de.json"), R"({"strings": {
            "Connect": {"text": "Verbinden"},
            "language:German": {"text": "Deutsch"},
            "language:Polish": {"text": "Polnisch"},
            "{count} open": {"forms": {"one": "{count} offen", "other": "{count} offen"}}
        }})");
        // "language:German" is left out so that a lookup has to fall back to the English name.
        // "few" and "many" differ in wording, so a wrong plural category shows in the result.
        writeFile(f, QStringLiteral("pl.json"), R"({"strings": {
            "Connect": {"text": "Połącz"},
            "language:Polish": {"text": "polski"},
            "{count} open": {"forms": {"one": "{count} otwarte", "few": "{count} otwarte",
                                       "many": "{count} otwartych"}}
        }})");
        writeFile(f, QStringLiteral("ru.json"),
                  R"({"strings": {"Connect": {"text": "Подключить"}}})");
        writeFile(f, QStringLiteral("tr.json"), R"({"strings": {"Connect": {"text": "Bağlan"}}})");
        writeFile(f, QStringLiteral("he.json"), R"({"strings": {"Connect": {"text": "התחברות"}}})");
        // The entry is valid JSON but a string instead of an object, which makes the reader reject
        // the whole table.
        writeFile(f, QStringLiteral("broken.json"), R"({"strings": {"Connect": "not an object"}})");
        // Comes last, so the language state is pointed at the folder only once the files are in
        // it.
        LanguageFiles::setFolder(f);
    }

    // Asks LanguageFiles for the folder, so a test writes to the very place the language state
    // reads from, without needing the environment object.
    static QString folder() { return LanguageFiles::folder(); }

private:
    // Deletes the folder when destroyed, so it has to live as long as the environment does.
    QTemporaryDir m_dir;
};

// Registered while globals are initialised, before any test runs. GoogleTest takes ownership of
// the object, so it must not be deleted here.
[[maybe_unused]] const auto* const fixtureFiles =
    ::testing::AddGlobalTestEnvironment(new FixtureFiles);

// Delivers events already queued for objects of the calling thread, then handles whatever else is
// pending. It needs a running QCoreApplication and has to be called on the main thread to release
// notifications queued there.
void flushEvents()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Counts change notifications and remembers the thread that emitted them.
class Notifications {
public:
    // The direct connection runs the lambda on the emitting thread, so currentThread() names the
    // real emitter. A queued connection would run it on the thread of m_context and hide an
    // emission from the wrong thread.
    Notifications()
    {
        QObject::connect(
            Language::notifier(), &LanguageNotifier::changed, &m_context,
            [this] {
                ++count;
                // Once false it stays false, so one emission from another thread is not covered up
                // by later ones.
                onMainThread = onMainThread && QThread::currentThread() == mainThread();
            },
            Qt::DirectConnection);
    }

    static QThread* mainThread() { return QCoreApplication::instance()->thread(); }

    int count = 0;
    // Also true when nothing was emitted, so it means something only together with count.
    bool onMainThread = true;

private:
    // Context of the connection: destroying it disconnects the lambda, which holds a pointer to
    // this object.
    QObject m_context;
};

// Every test starts in English with nothing pending.
class LanguageTest : public ::testing::Test {
protected:
    // The result of use() is ignored because English may already be current. The flush delivers
    // notifications still queued, so that they are not counted by a Notifications object the test
    // creates afterwards.
    void SetUp() override
    {
        Language::use(std::nullopt);
        flushEvents();
    }
    // Also serves tests outside this fixture, which do no reset of their own and would otherwise
    // run in the language left behind.
    void TearDown() override
    {
        Language::use(std::nullopt);
        flushEvents();
    }
};

// ---- choosing a language --------------------------------------------------

class UseNameTest : public LanguageTest, public ::testing::WithParamInterface<const char16_t*> {};

// SetUp left English current, so true means the language did change. The name read back is the
// listed spelling, not the one passed in.
TEST_P(UseNameTest, findsTheLanguageIgnoringCaseAndSurroundingSpaces)
{
    EXPECT_TRUE(Language::use(QString::fromUtf16(GetParam())));
    EXPECT_EQ(Language::currentInfo().name, QStringLiteral("German"));
    EXPECT_EQ(Language::say(QStringLiteral("Connect")), QStringLiteral("Verbinden"));
}

// Besides plain spaces and tabs, the last value has a no-break space in front and an em space
// behind; both count as surrounding spaces.
INSTANTIATE_TEST_SUITE_P(Names, UseNameTest,
                         ::testing::Values(u"German", u"german", u"  GERMAN\t", u"\tgErMaN ",
                                           u"\u00A0German\u2003"));

// The names cover a space inside the name, a mere prefix, a trailing line feed, which is not
// trimmed as spaces and tabs are, and a name that is not listed.
TEST_F(LanguageTest, aNameThatMatchesNoLanguageGivesEnglish)
{
    for (const QString& wrong : {QStringLiteral("Ger man"), QStringLiteral("Germa"),
                                 QStringLiteral("German\n"), QStringLiteral("Klingon")}) {
        // Each round starts from German, so the true that follows shows a move back to English.
        // The result of use() tells whether the language changed, not whether the name was found.
        ASSERT_TRUE(Language::use(QStringLiteral("German")));
        EXPECT_TRUE(Language::use(wrong)) << wrong.toStdString();
        EXPECT_FALSE(Language::current().has_value()) << wrong.toStdString();
        EXPECT_EQ(Language::say(QStringLiteral("Connect")), QStringLiteral("Connect"));
    }
}

TEST_F(LanguageTest, theEnglishCodeGivesEnglishEvenWithATableFileNamedEn)
{
    // Without this file the test would prove nothing, since English would then have no table to
    // ignore.
    ASSERT_TRUE(QFile::exists(LanguageFiles::path(FixtureFiles::folder(), QStringLiteral("en"))));
    // English is already current, so choosing it is no change.
    EXPECT_FALSE(Language::use(QStringLiteral("English")));
    EXPECT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_TRUE(Language::use(QStringLiteral("english")));
    EXPECT_FALSE(Language::current().has_value());
    EXPECT_EQ(Language::say(QStringLiteral("Connect")), QStringLiteral("Connect"));
    EXPECT_EQ(Language::currentInfo(), Language::source().english);
}

TEST_F(LanguageTest, theEnglishInfoIsTheFirstListedWithTheExactCodeEn)
{
    // All listed languages are offered, including those whose table is missing or malformed; a
    // table is looked for only when its language is chosen.
    ASSERT_EQ(Language::languages().size(), 11);
    // Index 0 is "Shouty" with the code "EN". A comparison that ignored case would pick it instead
    // of the entry at index 1.
    EXPECT_EQ(Language::source().english, Language::languages().at(1));
    EXPECT_EQ(Language::source().english.name, QStringLiteral("English"));
    QStringList names;
    for (const auto& info : Language::languages())
        names.append(info.name);
    EXPECT_EQ(names.first(), QStringLiteral("Shouty"));
    EXPECT_EQ(names.last(), QStringLiteral("Kept"));
}

TEST_F(LanguageTest, absentNameGivesEnglish)
{
    ASSERT_TRUE(Language::use(QStringLiteral("Polish")));
    EXPECT_TRUE(Language::use(std::nullopt));
    // The line before already brought English back, so the second call changes nothing.
    EXPECT_FALSE(Language::use(std::nullopt));
    EXPECT_EQ(Language::currentInfo(), Language::source().english);
}

TEST_F(LanguageTest, aMissingTableGivesEnglishAndIsNotLookedForAgain)
{
    // A repeated run of this test finds the file that the first run wrote.
    QFile::remove(LanguageFiles::path(FixtureFiles::folder(), QStringLiteral("late")));

    // English was current: nothing changes.
    EXPECT_FALSE(Language::use(QStringLiteral("Late")));
    EXPECT_FALSE(Language::current().has_value());

    // Another language was current: English comes back.
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_TRUE(Language::use(QStringLiteral("Late")));
    EXPECT_FALSE(Language::current().has_value());

    // The file appearing later in the run changes nothing: the miss is kept.
    writeFile(FixtureFiles::folder(), QStringLiteral("late.json"),
              R"({"strings": {"Connect": {"text": "Late"}}})");
    // Going through German first makes the next call a real change. Had the miss been forgotten,
    // the new file would load and "Connect" would read "Late".
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_TRUE(Language::use(QStringLiteral("Late")));
    EXPECT_FALSE(Language::current().has_value());
    EXPECT_EQ(Language::say(QStringLiteral("Connect")), QStringLiteral("Connect"));
}

TEST_F(LanguageTest, aLoadedTableIsKeptForTheRun)
{
    // The file must exist before "Kept" is chosen for the first time: a miss would be remembered
    // and the table would not load later in the run.
    writeFile(FixtureFiles::folder(), QStringLiteral("kept.json"),
              R"({"strings": {"Connect": {"text": "Kept"}}})");
    ASSERT_TRUE(Language::use(QStringLiteral("Kept")));
    EXPECT_EQ(Language::say(QStringLiteral("Connect")), QStringLiteral("Kept"));
    // With the file gone, only the remembered table can supply the text. A fresh read would miss,
    // leave English current and make the later use() return false.
    ASSERT_TRUE(QFile::remove(LanguageFiles::path(FixtureFiles::folder(), QStringLiteral("kept"))));
    ASSERT_TRUE(Language::use(std::nullopt));
    EXPECT_TRUE(Language::use(QStringLiteral("kept")));
    EXPECT_EQ(Language::say(QStringLiteral("Connect")), QStringLiteral("Kept"));
}

TEST_F(LanguageTest, aMalformedTableGivesEnglish)
{
    // Starting from Polish makes the fallback visible: use() returns true because the language
    // went from Polish to English, although the requested table was unusable.
    ASSERT_TRUE(Language::use(QStringLiteral("Polish")));
    EXPECT_TRUE(Language::use(QStringLiteral("Broken")));
    EXPECT_FALSE(Language::current().has_value());
    // A language whose table is not there at all, likewise.
    ASSERT_TRUE(Language::use(QStringLiteral("Polish")));
    EXPECT_TRUE(Language::use(QStringLiteral("Missing")));
    EXPECT_FALSE(Language::current().has_value());
}

TEST_F(LanguageTest, theTableCarriesItsLanguageForPluralsAndMarks)
{
    ASSERT_TRUE(Language::use(QStringLiteral("Polish")));
    EXPECT_EQ(Language::currentInfo().plural, QStringLiteral("polish"));
    // In Polish, 22 ends in 2 and is not in the teens, so it takes "few"; 25 ends in 5 and takes
    // "many".
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} open"), 22),
              QStringLiteral("22 otwarte"));
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} open"), 25),
              QStringLiteral("25 otwartych"));

    ASSERT_TRUE(Language::use(QStringLiteral("Hebrew")));
    EXPECT_TRUE(Language::currentInfo().rtl);
    // U+200F, the right-to-left mark, is put in front of the text because the language is marked
    // rtl. The table file does not contain it.
    EXPECT_EQ(Language::say(QStringLiteral("Connect")),
              QString(QChar(0x200F)) + QStringLiteral("התחברות"));
}

// ---- names in the chooser -------------------------------------------------

struct ListedCase {
    const char* current; // absent: English
    // Passed on as written: listedName matches the exact spelling, unlike use(), which ignores
    // case.
    const char* name;
    const char16_t* listed;
};

class ListedNameTest : public LanguageTest, public ::testing::WithParamInterface<ListedCase> {};

TEST_P(ListedNameTest, addsTheOwnNameWhenItDiffersFromTheShownName)
{
    const ListedCase& c = GetParam();
    // With no language given, the test stays in the English that SetUp chose.
    if (c.current) {
        ASSERT_TRUE(Language::use(QString::fromLatin1(c.current)));
    }
    EXPECT_EQ(Language::listedName(QString::fromLatin1(c.name)), QString::fromUtf16(c.listed));
}

// The shown name comes from the "language:" entry, the part in parentheses from "own" in
// languages.json. In German, "language:Polish" gives "Polnisch", which differs from "Polski", so
// both appear. In Polish the same entry gives "polski", equal to "Polski" apart from case, so it
// stands alone.
INSTANTIATE_TEST_SUITE_P(
    Chooser, ListedNameTest,
    ::testing::Values(
        // English shown names, own names added when they differ.
        ListedCase{nullptr, "German", u"German (Deutsch)"},
        ListedCase{nullptr, "English", u"English"},
        ListedCase{nullptr, "Polish", u"Polish (Polski)"},
        // Shown in German: its own name needs no parenthesis.
        ListedCase{"German", "German", u"Deutsch"},
        ListedCase{"German", "Polish", u"Polnisch (Polski)"},
        // Equal ignoring case: no parenthesis either.
        ListedCase{"Polish", "Polish", u"polski"},
        // Missing from the table: the English name.
        ListedCase{"Polish", "German", u"German (Deutsch)"},
        // Not offered (names match exactly): the name itself.
        ListedCase{nullptr, "Nobody", u"Nobody"}, ListedCase{nullptr, "german", u"german"},
        // No own name: just the shown name, here the bare key as no text has it.
        ListedCase{nullptr, "Missing", u"language:Missing"}));

TEST_F(LanguageTest, languageNameIsTheDisplayNameInTheInterfaceLanguage)
{
    EXPECT_EQ(Language::languageName(QStringLiteral("German")), QStringLiteral("German"));
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(Language::languageName(QStringLiteral("German")), QStringLiteral("Deutsch"));
    EXPECT_EQ(Language::languageName(QStringLiteral("Polish")), QStringLiteral("Polnisch"));
    // A name that is not listed comes back as given, without the "language:" prefix of the key.
    EXPECT_EQ(Language::languageName(QStringLiteral("Elvish")), QStringLiteral("Elvish"));
}

// ---- capitals ---------------------------------------------------------------

TEST_F(LanguageTest, upperFollowsTheCurrentLanguage)
{
    ASSERT_TRUE(Language::use(QStringLiteral("Polish")));
    EXPECT_EQ(Language::upper(QStringLiteral("zażółć gęślą jaźń")),
              QStringLiteral("ZAŻÓŁĆ GĘŚLĄ JAŹŃ"));
    ASSERT_TRUE(Language::use(QStringLiteral("Russian")));
    EXPECT_EQ(Language::upper(QStringLiteral("съешь ещё")), QStringLiteral("СЪЕШЬ ЕЩЁ"));
}

TEST_F(LanguageTest, upperUsesTheLocaleOfTheCurrentLanguage)
{
    // Only a locale with its own casing rules can tell the languages apart.
    if (QLocale(QStringLiteral("tr")).toUpper(QStringLiteral("i")) != QStringLiteral("İ"))
        GTEST_SKIP() << "this Qt has no Turkish casing rules";
    // English maps i to a plain I. The same word then gets a dotted capital in Turkish and a plain
    // one again in German, so the locale has to follow each change of language.
    EXPECT_EQ(Language::upper(QStringLiteral("istanbul")), QStringLiteral("ISTANBUL"));
    ASSERT_TRUE(Language::use(QStringLiteral("Turkish")));
    EXPECT_EQ(Language::upper(QStringLiteral("istanbul")), QStringLiteral("İSTANBUL"));
    ASSERT_TRUE(Language::use(QStringLiteral("German")));
    EXPECT_EQ(Language::upper(QStringLiteral("istanbul")), QStringLiteral("ISTANBUL"));
}

// ---- the change notification ------------------------------------------------

TEST_F(LanguageTest, theNotifierCarriesTheNotificationName)
{
    EXPECT_EQ(Language::notifier()->objectName(), QStringLiteral("corvane.Corvane.language"));
    // Queued notifications are delivered on the thread the notifier belongs to, so it must belong
    // to the main thread even if a worker thread was the first to use it.
    EXPECT_EQ(Language::notifier()->thread(), Notifications::mainThread());
}

TEST_F(LanguageTest, eachChangeOnTheMainThreadIsToldOnceAtOnce)
{
    // Created after SetUp has reset the language, so that reset is not counted.
    Notifications seen;
    EXPECT_TRUE(Language::use(QStringLiteral("German")));
    // Checked before any events are processed: on the main thread the notification goes out during
    // use() itself.
    EXPECT_EQ(seen.count, 1);
    EXPECT_FALSE(Language::use(QStringLiteral(" GERMAN ")));
    EXPECT_TRUE(Language::use(QStringLiteral("Polish")));
    EXPECT_FALSE(Language::use(QStringLiteral("Polish")));
    EXPECT_TRUE(Language::use(std::nullopt));
    EXPECT_FALSE(Language::use(QStringLiteral("English")));
    EXPECT_FALSE(Language::use(QStringLiteral("Missing")));
    flushEvents();
    // The three changes are to German, to Polish and back to English. The other four calls leave
    // the language as it was; "Missing" falls back to the English already current. The flush
    // before this would bring out any surplus notification still queued.
    EXPECT_EQ(seen.count, 3);
    EXPECT_TRUE(seen.onMainThread);
}

TEST_F(LanguageTest, aChangeFromAnotherThreadIsToldOnTheMainThread)
{
    Notifications seen;
    // Both flags start with the opposite of the expected result, so the checks pass only if the
    // worker really stored its answers.
    bool changed = false;
    bool again = true;
    std::thread worker([&] {
        changed = Language::use(QStringLiteral("Russian"));
        again = Language::use(QStringLiteral("russian"));
    });
    // The join must come before the flags are read: it ends the worker's writes and makes them
    // visible here.
    worker.join();
    EXPECT_TRUE(changed);
    EXPECT_FALSE(again);
    // Queued to the main thread, which has not run its events yet.
    EXPECT_EQ(seen.count, 0);
    // The language itself changes at once; only the notification waits for the main thread.
    EXPECT_EQ(Language::currentInfo().name, QStringLiteral("Russian"));

    // Bounds the wait to ten seconds, so a lost notification fails the test instead of hanging it.
    const QDeadlineTimer deadline(10000);
    while (seen.count == 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // The loop stops at the first notification; this gives a second one the chance to arrive and
    // be counted.
    flushEvents();
    EXPECT_EQ(seen.count, 1);
    EXPECT_TRUE(seen.onMainThread);
}

// ---- reading the files --------------------------------------------------------

class FilesTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so each one gets an empty folder and
    // sees no files of another.
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Writes the file and returns its full path, ready to hand to a reader. Using a name again in
    // the same test replaces the earlier content.
    QString file(const char* name, const QByteArray& bytes)
    {
        writeFile(dir.path(), QString::fromLatin1(name), bytes);
        return QDir(dir.path()).filePath(QString::fromLatin1(name));
    }
    // A path inside the existing folder to a file that no test creates.
    QString absent() const { return QDir(dir.path()).filePath(QStringLiteral("absent.json")); }

    QTemporaryDir dir;
};

TEST_F(FilesTest, languagesTakeDefaultsForMissingOrWronglyTypedValues)
{
    // In the first entry the code is a number, the plural an array and rtl a string, so each falls
    // back on its own: to an empty text, to "none" and to false. The good values beside them are
    // kept and the unknown "extra" is ignored. Even an empty object counts as a language.
    const QList<Language::Info> languages = LanguageFiles::readLanguages(file(
        "languages.json",
        R"({"languages": [{"name": "A", "code": 5, "plural": ["one"], "rtl": "yes", "own": "Ä"},
                          {"rtl": true, "plural": "czech", "extra": 1}, {}]})"));
    ASSERT_EQ(languages.size(), 3);
    EXPECT_EQ(languages[0], (Language::Info{QStringLiteral("A"), QString(), QStringLiteral("none"),
                                            false, QStringLiteral("Ä")}));
    EXPECT_EQ(languages[1],
              (Language::Info{QString(), QString(), QStringLiteral("czech"), true, QString()}));
    EXPECT_EQ(languages[2], Language::Info{});
}

struct MalformedCase {
    const char* what;
    const char* bytes; // absent: no file at all
};

class MalformedFilesTest : public FilesTest, public ::testing::WithParamInterface<MalformedCase> {
protected:
    // Only a null pointer means no file; an empty string still writes a file of zero bytes. Each
    // call writes the same content again, so the three readers see identical input.
    QString path() { return GetParam().bytes ? file("f.json", GetParam().bytes) : absent(); }
};

TEST_P(MalformedFilesTest, degradeToNothing)
{
    // One bad element spoils the whole list: [{}, 3] gives no languages at all, not the one that
    // could be read.
    EXPECT_TRUE(LanguageFiles::readLanguages(path()).isEmpty());
    EXPECT_TRUE(LanguageFiles::readStrings(path()).isEmpty());
    // A table reports failure as an absent value, unlike the empty lists above, because a table
    // without entries is valid.
    EXPECT_FALSE(LanguageFiles::readTable(path(), {}).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MalformedFilesTest,
    ::testing::Values(MalformedCase{"missing", nullptr}, MalformedCase{"empty", ""},
                      MalformedCase{"not JSON", "{\"languages\": ["},
                      MalformedCase{"an array", "[{\"languages\": []}]"},
                      MalformedCase{"wrong member types",
                                    R"({"languages": {"a": {}}, "strings": "x"})"},
                      MalformedCase{"elements that are not objects",
                                    R"({"languages": [{}, 3], "strings": [{}, "x"]})"},
                      MalformedCase{"a null", R"({"languages": null, "strings": null})"}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so "not JSON"
        // becomes "not_JSON". Two descriptions must not turn into the same name.
        std::string n = info.param.what;
        // The cast matters because isalnum is undefined for negative char values.
        for (char& c : n)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

TEST_F(FilesTest, stringsAreKeyedByKeyOrTextAndLaterEntriesWin)
{
    const auto pieces = LanguageFiles::readStrings(file("strings.json", R"({"strings": [
        {"text": "Open"},
        {"text": "Open", "key": "Open|2"},
        {"text": "first", "key": "Same"},
        {"text": "second", "key": "Same"},
        {"text": "Wrong key type", "key": 7},
        {"text": "{count} open", "plural": {"one": "{count} open!", "other": "{count} open"}},
        {"text": "Bad forms", "plural": {"one": 1, "other": "x"}},
        {"key": "Only a key"},
        {"text": 5, "key": "Number"}
    ]})"));
    // Nine entries give eight pieces because the two with the key "Same" fall together and the
    // later text replaces the earlier one.
    EXPECT_EQ(pieces.size(), 8);
    EXPECT_EQ(pieces.value(QStringLiteral("Open")), (Language::Piece{QStringLiteral("Open"), {}}));
    EXPECT_EQ(pieces.value(QStringLiteral("Open|2")).text, QStringLiteral("Open"));
    EXPECT_EQ(pieces.value(QStringLiteral("Same")).text, QStringLiteral("second"));
    // A key that is not a string is treated as absent, so the text becomes the key.
    EXPECT_TRUE(pieces.contains(QStringLiteral("Wrong key type")));
    EXPECT_EQ(pieces.value(QStringLiteral("{count} open")).forms,
              (Language::Forms{{QStringLiteral("one"), QStringLiteral("{count} open!")},
                               {QStringLiteral("other"), QStringLiteral("{count} open")}}));
    // Forms of the wrong type are dropped, but the entry itself stays and can be used as a plain
    // text.
    EXPECT_FALSE(pieces.value(QStringLiteral("Bad forms")).forms.has_value());
    // A missing text leaves the piece in place with an empty text, under its own key.
    EXPECT_EQ(pieces.value(QStringLiteral("Only a key")).text, QString());
    EXPECT_TRUE(pieces.contains(QStringLiteral("Number")));
}

TEST_F(FilesTest, aTableTakesUsableTextsAndForms)
{
    const Language::Info info{QStringLiteral("German"), QStringLiteral("de"), QStringLiteral("one"),
                              false, QStringLiteral("Deutsch")};
    const auto table = LanguageFiles::readTable(file("de.json", R"({"strings": {
        "Open": {"text": "Öffnen"},
        "Empty": {"text": ""},
        "Number": {"text": 3},
        "{count} open": {"forms": {"one": "{count} offen", "other": "{count} offen!"}},
        "Both": {"text": "Beide", "forms": {"other": "andere"}},
        "No other": {"forms": {"one": "eins"}},
        "Bad forms": {"forms": {"one": "eins", "other": 2}},
        "Nothing": {}
    }})"),
                                                info);
    ASSERT_TRUE(table.has_value());
    // The language passed in is stored with the table unchanged; nothing in the file itself names
    // the language.
    EXPECT_EQ(table->language, info);
    // An empty text and one that is not a string are left out. Without a usable text the "other"
    // form stands in, so "{count} open" becomes "{count} offen!", while "Both" keeps its own text.
    // "No other" has neither and gets no plain text.
    EXPECT_EQ(table->texts, (QHash<QString, QString>{
                                {QStringLiteral("Open"), QStringLiteral("Öffnen")},
                                {QStringLiteral("{count} open"), QStringLiteral("{count} offen!")},
                                {QStringLiteral("Both"), QStringLiteral("Beide")}}));
    // "Bad forms" is absent because one value that is not a string discards the whole set, even
    // though its "one" form is good.
    EXPECT_EQ(QSet<QString>(table->forms.keyBegin(), table->forms.keyEnd()),
              (QSet<QString>{QStringLiteral("{count} open"), QStringLiteral("Both"),
                             QStringLiteral("No other")}));
}

TEST_F(FilesTest, aTableWithAnEntryThatIsNotAnObjectIsAMiss)
{
    // The good "Open" entry is lost with the bad one: a table is taken whole or not at all.
    EXPECT_FALSE(LanguageFiles::readTable(
                     file("x.json", R"({"strings": {"Open": {"text": "A"}, "Bad": "B"}})"), {})
                     .has_value());
    EXPECT_FALSE(LanguageFiles::readTable(file("y.json", R"({"texts": {}})"), {}).has_value());
    // A table without entries is still a table; only a missing or wrongly typed "strings" makes it
    // a miss.
    EXPECT_TRUE(LanguageFiles::readTable(file("z.json", R"({"strings": {}})"), {}).has_value());
}

TEST_F(FilesTest, theSourceFallsBackToABuiltInEnglish)
{
    // "EN" is not the exact code "en", so neither listed language serves as English. The built-in
    // one is used but not added to the list, which keeps its two entries.
    file("languages.json", R"({"languages": [{"name": "Englisch", "code": "EN"},
                                             {"name": "German", "code": "de"}]})");
    const Language::Source source = LanguageFiles::readSource(dir.path());
    EXPECT_EQ(source.languages.size(), 2);
    EXPECT_EQ(source.english,
              (Language::Info{QStringLiteral("English"), QStringLiteral("en"),
                              QStringLiteral("one"), false, QStringLiteral("English")}));
    // This folder has no strings.json, which leaves the pieces empty without affecting the
    // languages.
    EXPECT_TRUE(source.pieces.isEmpty());

    // A folder that does not exist gives the same built-in English, so a caller has a usable
    // source language even with no files.
    const Language::Source empty = LanguageFiles::readSource(dir.path() + QStringLiteral("/none"));
    EXPECT_TRUE(empty.languages.isEmpty());
    EXPECT_EQ(empty.english, source.english);
}

TEST_F(FilesTest, theSourceTakesTheFirstLanguageWithTheCodeEn)
{
    file("languages.json", R"({"languages": [{"name": "German", "code": "de"},
        {"name": "British", "code": "en", "plural": "one", "own": "British English"},
        {"name": "American", "code": "en"}]})");
    file("strings.json", R"({"strings": [{"text": "Open"}]})");
    const Language::Source source = LanguageFiles::readSource(dir.path());
    // The code decides, neither the name nor the position: the second entry wins, and the later
    // one with the same code is ignored.
    EXPECT_EQ(source.english.name, QStringLiteral("British"));
    EXPECT_EQ(source.english.own, QStringLiteral("British English"));
    EXPECT_EQ(source.pieces.keys(), QStringList{QStringLiteral("Open")});
}

// ---- the shipped files ----------------------------------------------------------

const QString kShipped = QStringLiteral(":/language");

// The placeholder names of a text, sorted and joined, so that a failure reads well.
std::string placeholders(const QString& text)
{
    // Matches only ASCII letters between braces, so "{}" or "{ser ver}" does not count as a
    // placeholder.
    static const QRegularExpression hole(QStringLiteral("\\{([A-Za-z]+)\\}"));
    QStringList names;
    for (const auto& match : hole.globalMatch(text))
        names.append(match.captured(1));
    // Sorting and dropping repeats lets a translation reorder or repeat placeholders: "{b} {a}
    // {b}" and "{a} {b}" both give "a,b".
    names.sort();
    names.removeDuplicates();
    return names.join(QLatin1Char(',')).toStdString();
}

// Every category a rule gives for the counts a user will meet.
QSet<QString> categoriesOf(const QString& rule)
{
    QSet<QString> categories;
    // Goes past 100 because plural rules often look at the last two digits. A category reached
    // only by larger counts or by fractions would not be demanded of the tables.
    for (int n = 0; n <= 200; ++n)
        categories.insert(Language::category(rule, n));
    return categories;
}

// The full set of plural category names a form may use; a misspelled one in a table would
// otherwise go unnoticed.
const QSet<QString> kCategories{QStringLiteral("zero"), QStringLiteral("one"),
                                QStringLiteral("two"),  QStringLiteral("few"),
                                QStringLiteral("many"), QStringLiteral("other")};

TEST(ShippedFiles, offerEnglishAndLanguagesOfEveryPluralRuleAndDirection)
{
    const Language::Source source = LanguageFiles::readSource(kShipped);
    ASSERT_GE(source.languages.size(), 9);
    EXPECT_EQ(source.english.code, QStringLiteral("en"));
    EXPECT_EQ(source.english.plural, QStringLiteral("one"));
    // The shipped list must begin with English, which the reader alone does not require.
    EXPECT_EQ(source.languages.first(), source.english);

    QSet<QString> rules;
    QSet<QString> names;
    QSet<QString> codes;
    bool rightToLeft = false;
    for (const auto& info : source.languages) {
        EXPECT_FALSE(info.name.isEmpty());
        EXPECT_FALSE(info.own.isEmpty()) << info.name.toStdString();
        names.insert(info.name);
        codes.insert(info.code);
        rules.insert(info.plural);
        rightToLeft = rightToLeft || info.rtl;
    }
    // A set drops repeats, so equal sizes mean that no name occurs twice. The same check on the
    // codes matters because the code determines the table file.
    EXPECT_EQ(names.size(), source.languages.size());
    EXPECT_EQ(codes.size(), source.languages.size());
    // Each of these plural rules must be used by at least one shipped language, so the table
    // checks below cover them all.
    for (const char* rule :
         {"one", "zero-one", "czech", "polish", "east-slavic", "romanian", "hebrew", "arabic"})
        EXPECT_TRUE(rules.contains(QLatin1String(rule))) << rule;
    EXPECT_TRUE(rightToLeft);
}

TEST(ShippedFiles, englishTextsKeepTheirKeysPlaceholdersAndCountedOnesHaveBothForms)
{
    const Language::Source source = LanguageFiles::readSource(kShipped);
    // An unreadable file gives no pieces at all, and the loop below would then pass without
    // checking anything.
    ASSERT_GT(source.pieces.size(), 100);
    for (auto it = source.pieces.cbegin(); it != source.pieces.cend(); ++it) {
        const std::string key = it.key().toStdString();
        EXPECT_FALSE(it->text.isEmpty()) << key;
        // The text may differ from its key, as when a key carries a suffix to tell two uses apart,
        // but the placeholders must agree because callers fill them by name.
        EXPECT_EQ(placeholders(it->text), placeholders(it.key())) << key;
        if (!it->forms)
            continue;
        // English needs exactly these two; an additional form fails as well.
        EXPECT_EQ(QSet<QString>(it->forms->keyBegin(), it->forms->keyEnd()),
                  (QSet<QString>{QStringLiteral("one"), QStringLiteral("other")}))
            << key;
        EXPECT_TRUE(it.key().contains(QStringLiteral("{count}"))) << key;
        for (const QString& form : *it->forms)
            EXPECT_EQ(placeholders(form), placeholders(it.key())) << key;
    }
    for (const auto& info : source.languages) {
        // Without this entry the chooser would show the bare key, "language:" and all, instead of
        // a name.
        const auto name = source.pieces.constFind(QStringLiteral("language:") + info.name);
        ASSERT_NE(name, source.pieces.cend()) << info.name.toStdString();
        EXPECT_EQ(name->text, info.name);
    }
}

TEST(ShippedFiles, everyTableTranslatesEveryTextWithItsPlaceholdersAndPluralForms)
{
    const Language::Source source = LanguageFiles::readSource(kShipped);
    for (const auto& info : source.languages) {
        // English texts come straight from the pieces, so no table is expected for it.
        if (info.code == QLatin1String("en"))
            continue;
        SCOPED_TRACE(info.name.toStdString());
        const auto table = LanguageFiles::readTable(LanguageFiles::path(kShipped, info.code), info);
        // Stops the whole test, because the checks below read the table; languages further down
        // the list then go unchecked.
        ASSERT_TRUE(table.has_value());
        // What a table must provide depends on the plural rule of its own language, not on the two
        // forms of English.
        const QSet<QString> needed = categoriesOf(info.plural);

        for (auto it = source.pieces.cbegin(); it != source.pieces.cend(); ++it) {
            const std::string key = it.key().toStdString();
            const std::string holes = placeholders(it.key());
            if (it->forms) {
                const auto forms = table->forms.constFind(it.key());
                // Has to stop the test on failure, as the iterator is dereferenced right after.
                ASSERT_NE(forms, table->forms.cend()) << key;
                for (const QString& category : needed) {
                    EXPECT_FALSE(forms->value(category).isEmpty())
                        << key << " " << category.toStdString();
                }
                // Forms beyond the needed ones are allowed, such as "other" where whole numbers do
                // not reach it, but they too need a known category and the same placeholders. Even
                // the form for "one" must keep {count}.
                for (auto form = forms->cbegin(); form != forms->cend(); ++form) {
                    EXPECT_TRUE(kCategories.contains(form.key())) << key;
                    EXPECT_EQ(placeholders(form.value()), holes) << key;
                }
            } else {
                // A key that is not in the table gives an empty string, so the next check catches
                // a text that is missing as well as one that is empty.
                const QString text = table->texts.value(it.key());
                EXPECT_FALSE(text.isEmpty()) << key;
                EXPECT_EQ(placeholders(text), holes) << key;
            }
        }
        // Nothing left over from texts that are gone.
        for (auto it = table->texts.cbegin(); it != table->texts.cend(); ++it)
            EXPECT_TRUE(source.pieces.contains(it.key())) << it.key().toStdString();
        // Looking up an unknown key gives a piece without forms, so this catches both a text that
        // is gone and one that is no longer counted.
        for (auto it = table->forms.cbegin(); it != table->forms.cend(); ++it)
            EXPECT_TRUE(source.pieces.value(it.key()).forms.has_value()) << it.key().toStdString();
    }
}

TEST(ShippedFiles, holdEveryTextTheCodeAlreadyShows)
{
    const Language::Source source = LanguageFiles::readSource(kShipped);
    QStringList keys;
    // Takes the keys from the failures themselves, so rewording one of those messages fails here
    // until strings.json has the new text.
    for (const auto which : {SSHKey::Failure::notAKey, SSHKey::Failure::encrypted,
                             SSHKey::Failure::damaged, SSHKey::Failure::unsupported})
        keys.append(SSHKey::Failure(which, QStringLiteral("ssh-dss")).phrase().key());
    // These are spelled out by hand and must be changed together with the code that shows them.
    keys << QStringLiteral("Corvane's key agent would not start: {error}")
         << QStringLiteral("The key agent would not take the key: {error}")
         << QStringLiteral("This machine's ssh configuration could not be read: {said}")
         << QStringLiteral("The keyring would not give Corvane its key: {error}");
    for (const QString& key : keys)
        EXPECT_TRUE(source.pieces.contains(key)) << key.toStdString();
}

// ---- filling placeholders -------------------------------------------------

struct FillCase {
    // Used directly as the test name, so only letters, digits and underscores will do; nothing
    // rewrites it as for the malformed files.
    const char* what;
    const char16_t* text;
    Language::Args args;
    const char16_t* expected;
};

class FillOnceTest : public ::testing::TestWithParam<FillCase> {};

// The template is filled in one pass: what a value brings in is not searched for placeholders
// again.
TEST_P(FillOnceTest, fillsThePlaceholdersOfTheTemplateAndNothingInsideTheValues)
{
    const FillCase& c = GetParam();
    EXPECT_EQ(Language::fill(QString::fromUtf16(c.text), c.args), QString::fromUtf16(c.expected));
}

// The values name each other's placeholders, and "detail" even names its own. Replacing one
// argument after another would fill some of these too and make the result depend on the order.
const Language::Args kHopArgs{
    {QStringLiteral("server"), QStringLiteral("db.example")},
    {QStringLiteral("said"), QStringLiteral("no route to {server} via {detail}")},
    {QStringLiteral("detail"), QStringLiteral("gate {said} {detail}")},
};

// Names are matched with case, so "{Server}" stays. In "{{server}} {server" the inner pair is
// filled, giving "{db.example}", and the unclosed one is left alone. The value with "%1" would be
// damaged by chained QString::arg calls.
INSTANTIATE_TEST_SUITE_P(
    Cases, FillOnceTest,
    ::testing::Values(
        FillCase{"anotherPlaceholderInAValueStaysVerbatim", u"{server}: {said}", kHopArgs,
                 u"db.example: no route to {server} via {detail}"},
        FillCase{"aValueNamingItsOwnPlaceholderStaysVerbatim", u"[{detail}]", kHopArgs,
                 u"[gate {said} {detail}]"},
        FillCase{"valuesBeforeAndAfterEachOther", u"{detail}|{said}", kHopArgs,
                 u"gate {said} {detail}|no route to {server} via {detail}"},
        FillCase{"aPlaceholderUsedTwiceIsFilledTwice", u"{server} or {server}?", kHopArgs,
                 u"db.example or db.example?"},
        FillCase{"unknownPlaceholdersStayAsWritten", u"{port} {server} {Server} {} {ser ver}",
                 kHopArgs, u"{port} db.example {Server} {} {ser ver}"},
        FillCase{"noArgumentsLeavesEveryPlaceholder", u"{server} {said}", Language::Args{},
                 u"{server} {said}"},
        FillCase{"bracesAroundAPlaceholder", u"{{server}} {server", kHopArgs,
                 u"{db.example} {server"},
        FillCase{"anEmptyValue", u"a{server}b",
                 Language::Args{{QStringLiteral("server"), QString()}}, u"ab"},
        FillCase{"aValueOfBracesAndPercents", u"<{server}>",
                 Language::Args{{QStringLiteral("server"), QStringLiteral("{%1}{")}},
                 u"<{%1}{>"}),
    [](const ::testing::TestParamInfo<FillCase>& info) { return std::string(info.param.what); });

TEST(FillOnce, aPhraseQuotingAServerMessageKeepsItVerbatim)
{
    // The quoted message contains "{server}", which is also an argument of the phrase; it must
    // reach the user as the server wrote it.
    const Phrase phrase =
        Phrase::piece(QStringLiteral("{server} said: {said}"),
                      {{QStringLiteral("server"), Phrase::said(QStringLiteral("db.example"))},
                       {QStringLiteral("said"), Phrase::said(QStringLiteral("ask {server}"))}});
    EXPECT_EQ(phrase.english(), QStringLiteral("db.example said: ask {server}"));
    // This text is in none of the fixture's files, so the key itself serves as the template. The
    // count is filled along with the other arguments, and the "{server}" inside the detail stays
    // although a value for it was passed.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} left: {detail}"), 2,
                                   {{QStringLiteral("detail"), QStringLiteral("see {server}")},
                                    {QStringLiteral("server"), QStringLiteral("db.example")}}),
              QStringLiteral("2 left: see {server}"));
}

} // namespace
