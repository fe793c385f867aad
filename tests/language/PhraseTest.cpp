/*
 * Checks translated text from lookup to display: keys are filled with arguments, counted forms are
 * picked by a plural rule, and lines of right-to-left text get a mark. Phrases nest, so an
 * argument may itself be translated, and each can be rendered either in the current language or in
 * English. The current table is state shared by the whole process. Tests that install one with
 * Language::swap therefore use the fixture, which puts English back afterwards. The two small
 * tables hold just the entries the cases need, so a key left out of them exercises the fallback to
 * English.
 */
#include "language/Phrase.h"

#include "language/Language.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace corvane;

namespace {

// The invisible right-to-left mark that flow puts at the start of a line. It is added explicitly
// in the expected strings, because inside a literal nobody could see it.
const QChar kRLM(0x200F);

// The right-to-left table. Its plural rule has a form for two, which the German one lacks.
Language::Table hebrewTable()
{
    Language::Table table;
    // In order: English name, code, plural rule as Language::category takes it, whether text runs
    // right to left, and the language's own name.
    table.language = {QStringLiteral("Hebrew"), QStringLiteral("he"), QStringLiteral("hebrew"),
                      true, QStringLiteral("עברית")};
    table.texts.insert(QStringLiteral("Open"), QStringLiteral("פתח"));
    table.texts.insert(QStringLiteral("Hello {server}"), QStringLiteral("שלום {server}"));
    table.texts.insert(QStringLiteral("Only text {count}"), QStringLiteral("רק {count}"));
    // Forms are keyed by plural category. "one" and "two" spell the number as a word and have no
    // {count}, so only "other" shows digits.
    table.forms.insert(QStringLiteral("{count} tunnels"),
                       {{QStringLiteral("one"), QStringLiteral("מנהרה אחת")},
                        {QStringLiteral("two"), QStringLiteral("שתי מנהרות")},
                        {QStringLiteral("other"), QStringLiteral("{count} מנהרות")}});
    return table;
}

// The left-to-right table: its text comes out without marks, so expected strings can be compared
// as they stand.
Language::Table germanTable()
{
    Language::Table table;
    table.language = {QStringLiteral("German"), QStringLiteral("de"), QStringLiteral("one"), false,
                      QStringLiteral("Deutsch")};
    table.texts.insert(QStringLiteral("Open"), QStringLiteral("Öffnen"));
    // This entry and "{wait} seconds" use the same placeholder name on purpose: nesting one in the
    // other shows that each level fills from its own arguments.
    table.texts.insert(QStringLiteral("Retrying in {wait}"),
                       QStringLiteral("Neuer Versuch in {wait}"));
    table.texts.insert(QStringLiteral("{wait} seconds"), QStringLiteral("{wait} Sekunden"));
    table.forms.insert(QStringLiteral("{count} drops"),
                       {{QStringLiteral("one"), QStringLiteral("ein Abbruch")},
                        {QStringLiteral("other"), QStringLiteral("{count} Abbrüche")}});
    // Only an "one" form: other counts fall back to English.
    table.forms.insert(QStringLiteral("{count} files"),
                       {{QStringLiteral("one"), QStringLiteral("eine Datei")}});
    return table;
}

// Tests that make a table current put English back afterwards.
class PhraseTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so a table left current can't change what later tests in
    // the process see.
    void TearDown() override { Language::swap(std::nullopt); }
};

// Keys are UTF-16 so that a case can hold digits beyond Latin-1.
struct PlainCase {
    const char16_t* key;
    const char16_t* expected;
};

class PlainTest : public ::testing::TestWithParam<PlainCase> {};

// A suffix goes only if a bar has text before it and nothing but digits, at least one, after it.
TEST_P(PlainTest, dropsOnlyANumericSuffixAfterTheLastBar)
{
    EXPECT_EQ(Language::plain(QString::fromUtf16(GetParam().key)),
              QString::fromUtf16(GetParam().expected));
}

// "x|1|2" loses just its last suffix and becomes "x|1". "|2" stays because nothing would be left
// of it, "a|" because no digit follows the bar, and "x|2 " because the trailing space is not a
// digit. U+1D7CE takes two UTF-16 units, neither of which is a digit alone, so the check has to go
// by code point.
INSTANTIATE_TEST_SUITE_P(Keys, PlainTest,
                         ::testing::Values(PlainCase{u"Open|2", u"Open"}, PlainCase{u"|2", u"|2"},
                                           PlainCase{u"a|", u"a|"}, PlainCase{u"a|b2", u"a|b2"},
                                           PlainCase{u"x|1|2", u"x|1"}, PlainCase{u"x|12", u"x"},
                                           PlainCase{u"Open", u"Open"},
                                           // Arabic-Indic three is a number too
                                           PlainCase{u"x|\u0663", u"x"},
                                           // a digit outside the basic plane
                                           PlainCase{u"x|\U0001D7CE", u"x"},
                                           PlainCase{u"x|2 ", u"x|2 "}));

TEST(Fill, replacesEveryOccurrenceAndLeavesUnknownPlaceholders)
{
    // "unused" matches no placeholder and must have no effect. {port} has no value and must stay
    // readable in the result.
    const Language::Args args{{QStringLiteral("server"), QStringLiteral("db.example")},
                              {QStringLiteral("unused"), QStringLiteral("x")}};
    EXPECT_EQ(Language::fill(QStringLiteral("{server} and {server} on {port}"), args),
              QStringLiteral("db.example and db.example on {port}"));
    EXPECT_EQ(Language::fill(QStringLiteral("{server}"), {}), QStringLiteral("{server}"));
    EXPECT_EQ(Language::fill(QStringLiteral("no braces"), args), QStringLiteral("no braces"));
    // Values go in verbatim.
    EXPECT_EQ(Language::fill(QStringLiteral("[{server}]"),
                             {{QStringLiteral("server"), QStringLiteral("{}%1\\")}}),
              QStringLiteral("[{}%1\\]"));
}

// Equality is by structure, not by rendered text: two phrases that read the same can still differ.
TEST(PhraseValue, comparesCaseKeyAndArgumentsWhateverTheirOrder)
{
    const Phrase a = Phrase::piece(QStringLiteral("{server} on {port}"),
                                   {{QStringLiteral("server"), Phrase::said(QStringLiteral("h"))},
                                    {QStringLiteral("port"), Phrase::said(QStringLiteral("22"))}});
    // The same arguments as in a, listed the other way round.
    const Phrase b = Phrase::piece(QStringLiteral("{server} on {port}"),
                                   {{QStringLiteral("port"), Phrase::said(QStringLiteral("22"))},
                                    {QStringLiteral("server"), Phrase::said(QStringLiteral("h"))}});
    // Differs from b in one argument's value alone.
    const Phrase c = Phrase::piece(QStringLiteral("{server} on {port}"),
                                   {{QStringLiteral("port"), Phrase::said(QStringLiteral("23"))},
                                    {QStringLiteral("server"), Phrase::said(QStringLiteral("h"))}});
    // Renders the same as a, but its port is a piece, which a table could translate.
    const Phrase nestedSaid =
        Phrase::piece(QStringLiteral("{server} on {port}"),
                      {{QStringLiteral("port"), Phrase::piece(QStringLiteral("22"))},
                       {QStringLiteral("server"), Phrase::said(QStringLiteral("h"))}});
    EXPECT_EQ(a, b);
    EXPECT_FALSE(a == c);
    EXPECT_FALSE(a == nestedSaid); // a said argument is not a piece with the same text
    EXPECT_FALSE(Phrase::said(QStringLiteral("Open")) == Phrase::piece(QStringLiteral("Open")));
    EXPECT_EQ(Phrase::piece(QStringLiteral("Open")), Phrase::piece(QStringLiteral("Open")));
    // An extra argument counts even though the key has no placeholder for it and the text would be
    // the same.
    EXPECT_FALSE(Phrase::piece(QStringLiteral("Open")) ==
                 Phrase::piece(QStringLiteral("Open"), {{QStringLiteral("x"), Phrase::said({})}}));
}

// Said text is for words from outside, such as a host name. "Open" is in the German table, so only
// the difference between said and piece can explain the two results.
TEST_F(PhraseTest, saidTextIsNeverTranslated)
{
    Language::swap(germanTable());
    EXPECT_EQ(Phrase::said(QStringLiteral("Open")).text(), QStringLiteral("Open"));
    EXPECT_EQ(Phrase::piece(QStringLiteral("Open")).text(), QStringLiteral("Öffnen"));
}

TEST_F(PhraseTest, missingArgumentLeavesItsPlaceholder)
{
    // No table is current here, so text() and english() both work from the key itself.
    const Phrase p = Phrase::piece(QStringLiteral("{server} refused the key on {port}."),
                                   {{QStringLiteral("server"), Phrase::said(QStringLiteral("h"))}});
    EXPECT_EQ(p.text(), QStringLiteral("h refused the key on {port}."));
    EXPECT_EQ(p.english(), QStringLiteral("h refused the key on {port}."));
}

TEST_F(PhraseTest, nestedPieceIsRenderedBeforeItsParent)
{
    Language::swap(germanTable());
    // The inner piece becomes "10 Sekunden" first, and that result then fills the outer {wait}. In
    // English the same steps give "10 seconds", so english() has to reach the nested pieces as
    // well.
    const Phrase p = Phrase::piece(
        QStringLiteral("Retrying in {wait}"),
        {{QStringLiteral("wait"),
          Phrase::piece(QStringLiteral("{wait} seconds"),
                        {{QStringLiteral("wait"), Phrase::said(QStringLiteral("10"))}})}});
    EXPECT_EQ(p.text(), QStringLiteral("Neuer Versuch in 10 Sekunden"));
    EXPECT_EQ(p.english(), QStringLiteral("Retrying in 10 seconds"));
}

TEST_F(PhraseTest, englishIgnoresTheCurrentTableAndItsMarks)
{
    Language::swap(hebrewTable());
    const Phrase p = Phrase::piece(QStringLiteral("Hello {server}"),
                                   {{QStringLiteral("server"), Phrase::said(QStringLiteral("h"))}});
    // The key is the English text, so no lookup is needed and no mark appears.
    EXPECT_EQ(p.english(), QStringLiteral("Hello h"));
    EXPECT_EQ(p.text(), kRLM + QStringLiteral("שלום h"));
    // description() follows the current language, not English.
    EXPECT_EQ(p.description(), p.text());
}

TEST_F(PhraseTest, rightToLeftMarksFollowTheTableNotTheSource)
{
    Language::swap(hebrewTable());
    // Missing from the table: English text, still run through flow. Latin
    // text has nothing to mark.
    EXPECT_EQ(Language::say(QStringLiteral("Missing")), QStringLiteral("Missing"));
    // The sentence is English, but the argument brings in Hebrew letters, and one such letter is
    // enough for the whole line to get its mark.
    EXPECT_EQ(Language::say(QStringLiteral("Missing {x}"),
                            {{QStringLiteral("x"), QStringLiteral("שלום")}}),
              kRLM + QStringLiteral("Missing שלום"));
    // sayCounted falls back to English without marks.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("Missing {x} {count}"), 3,
                                   {{QStringLiteral("x"), QStringLiteral("שלום")}}),
              QStringLiteral("Missing שלום 3"));
}

TEST_F(PhraseTest, countedFormsUseTheTablesRuleOnTheMagnitude)
{
    Language::swap(hebrewTable());
    const QString key = QStringLiteral("{count} tunnels");
    EXPECT_EQ(Language::sayCounted(key, 1), kRLM + QStringLiteral("מנהרה אחת"));
    // The sign is dropped before the rule is applied: -2 counts as 2 and picks "two".
    EXPECT_EQ(Language::sayCounted(key, -2), kRLM + QStringLiteral("שתי מנהרות"));
    // The hebrew rule has no category of its own for 7, so "other" is used and {count} shows the
    // digits.
    EXPECT_EQ(Language::sayCounted(key, 7), kRLM + QStringLiteral("7 מנהרות"));

    Language::swap(germanTable());
    // -1 picks "one" by its magnitude. That form has no {count}, so the sign doesn't show.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} drops"), -1),
              QStringLiteral("ein Abbruch"));
    // Under the rule "one", zero is not singular.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} drops"), 0),
              QStringLiteral("0 Abbrüche"));
    // The caller's own "count" is replaced by the count.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} drops"), 5,
                                   {{QStringLiteral("count"), QStringLiteral("x")}}),
              QStringLiteral("5 Abbrüche"));
}

TEST_F(PhraseTest, countedKeyWithoutUsableFormsFallsBackToEnglish)
{
    Language::swap(germanTable());
    // Table has the key only as text: counted lookups do not use texts.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("Only text {count}"), 4),
              QStringLiteral("Only text 4"));
    // Neither the category nor "other" is there.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} files"), 2), QStringLiteral("2 files"));
    // The same incomplete entry still serves a count whose category it does have.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} files"), 1),
              QStringLiteral("eine Datei"));
    // Forms are looked up under the whole key, suffix included, so "eine Datei" is not found here
    // although -1 is in category "one". The English fallback drops "|3" and keeps the sign of the
    // count.
    EXPECT_EQ(Language::sayCounted(QStringLiteral("{count} files|3"), -1),
              QStringLiteral("-1 files"));
}

TEST(PhraseOf, takesAPhrasedFailuresPhraseAndSaysAnyOtherError)
{
    // Overrides phrase() alone; what() and description() have to be derived from it.
    struct Refused : Phrased {
        Phrase phrase() const override
        {
            return Phrase::piece(QStringLiteral("{server} refused the key."),
                                 {{QStringLiteral("server"), Phrase::said(QStringLiteral("h"))}});
        }
    };
    const Refused refused;
    EXPECT_EQ(Phrase::of(refused), refused.phrase());
    // what() gives a C string, so this also checks that the rendered text is still held when it is
    // read.
    EXPECT_STREQ(refused.what(), "h refused the key.");
    EXPECT_EQ(refused.description(), QStringLiteral("h refused the key."));
    // An ordinary exception has only finished text, so it becomes a said phrase, which no table
    // translates.
    EXPECT_EQ(Phrase::of(std::runtime_error("disk on fire")),
              Phrase::said(QStringLiteral("disk on fire")));
}

struct CategoryCase {
    const char* rule;
    qint64 count;
    const char* category;
};

class CategoryTest : public ::testing::TestWithParam<CategoryCase> {};

// The rule and count go into the failure message, since the categories alone wouldn't tell which
// row failed.
TEST_P(CategoryTest, pluralRules)
{
    EXPECT_EQ(Language::category(QLatin1String(GetParam().rule), GetParam().count),
              QLatin1String(GetParam().category))
        << GetParam().rule << " " << GetParam().count;
}

// Rows sit at the edges of each rule. Polish 22 is "few" by its last digit, but 12 is "many"
// because the teens are excepted; Czech looks at the whole number, so 22 is "other". Romanian 101
// and Arabic 103 and 111 go by the last two digits. An unknown rule name gives "other". The
// smallest qint64 has a magnitude that doesn't fit in qint64, so simply negating it would
// overflow.
INSTANTIATE_TEST_SUITE_P(
    Rules, CategoryTest,
    ::testing::Values(CategoryCase{"none", 1, "other"}, CategoryCase{"one", 1, "one"},
                      CategoryCase{"one", -1, "one"}, CategoryCase{"one", 0, "other"},
                      CategoryCase{"zero-one", 0, "one"}, CategoryCase{"zero-one", 2, "other"},
                      CategoryCase{"czech", 1, "one"}, CategoryCase{"czech", 4, "few"},
                      CategoryCase{"czech", 5, "other"}, CategoryCase{"czech", 22, "other"},
                      CategoryCase{"polish", 22, "few"}, CategoryCase{"polish", 25, "many"},
                      CategoryCase{"polish", 12, "many"}, CategoryCase{"polish", 1, "one"},
                      CategoryCase{"polish", 0, "many"}, CategoryCase{"east-slavic", 21, "one"},
                      CategoryCase{"east-slavic", 11, "many"},
                      CategoryCase{"east-slavic", 3, "few"},
                      CategoryCase{"east-slavic", 113, "many"}, CategoryCase{"romanian", 0, "few"},
                      CategoryCase{"romanian", 20, "other"}, CategoryCase{"romanian", 101, "few"},
                      CategoryCase{"romanian", 1, "one"}, CategoryCase{"hebrew", 2, "two"},
                      CategoryCase{"hebrew", 3, "other"}, CategoryCase{"arabic", 0, "zero"},
                      CategoryCase{"arabic", 2, "two"}, CategoryCase{"arabic", 103, "few"},
                      CategoryCase{"arabic", 100, "other"}, CategoryCase{"arabic", 111, "many"},
                      CategoryCase{"klingon", 1, "other"},
                      CategoryCase{"one", std::numeric_limits<qint64>::min(), "other"}));

TEST(Flow, marksEveryLineOnlyForRightToLeftText)
{
    const QString hebrew = QStringLiteral("שורה\n\nשנייה");
    // The empty middle line gets a mark too, so three lines give three marks.
    EXPECT_EQ(Language::flow(hebrew, true), kRLM + QStringLiteral("שורה\n") + kRLM +
                                                QStringLiteral("\n") + kRLM +
                                                QStringLiteral("שנייה"));
    EXPECT_EQ(Language::flow(hebrew, false), hebrew);
    // The language runs right to left, but no letter here does, so the text stays as it was.
    EXPECT_EQ(Language::flow(QStringLiteral("Latin only\nline"), true),
              QStringLiteral("Latin only\nline"));
    // Arabic presentation forms count too.
    EXPECT_EQ(Language::flow(QString(QChar(0xFEFB)), true), QString(kRLM) + QChar(0xFEFB));
}

// Each answer depends on what the call before left current, so the order of these lines matters.
TEST_F(PhraseTest, swapAnswersWhetherTheLanguageChanged)
{
    // English is already current, so asking for it changes nothing.
    EXPECT_FALSE(Language::swap(std::nullopt));
    EXPECT_TRUE(Language::swap(germanTable()));
    // A second table with equal content is no change, even though it was built anew.
    EXPECT_FALSE(Language::swap(germanTable()));
    EXPECT_TRUE(Language::swap(hebrewTable()));
    EXPECT_TRUE(Language::swap(std::nullopt));
    EXPECT_FALSE(Language::current().has_value());
}

} // namespace
